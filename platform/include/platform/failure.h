/**
 * @file
 * @brief Run-time failures of the components' methods.
 *
 * A method of Kasix or Listar that cannot finish throws platform::Failure. The
 * automation layer catches it at the interface boundary and turns it into the
 * method's failure code (an HRESULT) with the description; nothing else may
 * cross that boundary. The object stays usable after every failure.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace platform {

/// @brief The closed set of failure codes of the driver, as the automation host
/// sees them (HRESULTs).
enum class FailureCode : uint32_t {
    InvalidArgument = 0x800A0005u,    ///< An argument the method cannot take.
    Overflow = 0x800A0006u,           ///< A number outside the range of its target.
    LibraryNotFound = 0x800A0035u,    ///< The serial library could not be loaded.
    EntryPointNotFound = 0x800A01C5u, ///< The serial library lacks a function.
};

/// @brief A method that cannot finish: the failure code the host receives and
/// a description of what was wrong.
class Failure : public std::exception {
public:
    /// @brief A failure with any code.
    /// @param code the HRESULT the host receives; the printer service uses
    ///     codes of its own (platform::printer::PrinterCode), the driver only
    ///     those of FailureCode.
    /// @param description what went wrong, UTF-8, in English.
    Failure(uint32_t code, std::string description)
        : code_(code), description_(std::move(description)) {}
    /// @brief A failure of the driver.
    /// @param code one of the driver's codes.
    /// @param description what went wrong, UTF-8, in English.
    Failure(FailureCode code, std::string description)
        : Failure(static_cast<uint32_t>(code), std::move(description)) {}

    /// @brief The failure code.
    /// @return the HRESULT the host receives.
    uint32_t code() const noexcept { return code_; }
    /// @brief The description, for EXCEPINFO; never contains a setting's value.
    /// @return the UTF-8 text given to the constructor.
    const std::string &description() const noexcept { return description_; }
    /// @brief The description as a C string.
    /// @return description().c_str(), valid as long as the object.
    const char *what() const noexcept override { return description_.c_str(); }

private:
    uint32_t code_;
    std::string description_;
};

} // namespace platform
