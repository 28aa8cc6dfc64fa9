// Run-time failures of the components' methods.
//
// A method of Kasix or Listar that cannot finish throws platform::Failure. The
// automation layer catches it at the interface boundary and turns it into the
// method's failure code (an HRESULT) with the description; nothing else may
// cross that boundary. The object stays usable after every failure.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace platform {

// The closed set of failure codes of the driver, as the automation host sees them.
enum class FailureCode : uint32_t {
    InvalidArgument = 0x800A0005u,    // an argument the method cannot take
    Overflow = 0x800A0006u,           // a number outside the range of its target
    LibraryNotFound = 0x800A0035u,    // the serial library could not be loaded
    EntryPointNotFound = 0x800A01C5u, // the serial library lacks a function
};

class Failure : public std::exception {
public:
    // `code` is the HRESULT the host receives; the printer service uses codes of
    // its own (see platform/printer), the driver only those of FailureCode.
    Failure(uint32_t code, std::string description)
        : code_(code), description_(std::move(description)) {}
    Failure(FailureCode code, std::string description)
        : Failure(static_cast<uint32_t>(code), std::move(description)) {}

    uint32_t code() const noexcept { return code_; }
    // UTF-8 text for EXCEPINFO; never contains a setting's value.
    const std::string &description() const noexcept { return description_; }
    const char *what() const noexcept override { return description_.c_str(); }

private:
    uint32_t code_;
    std::string description_;
};

} // namespace platform
