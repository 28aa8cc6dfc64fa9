// The serial-communication library (Korvan) as the driver calls it.
//
// The real library is never linked: systemSerialLibrary() loads it by name
// (serialLibraryName()) through the loader's normal search at the first call
// of one of its functions, and looks each function up by name at that
// function's own first call. The library then stays loaded for the process.
// Both steps can fail:
//   - the library cannot be loaded: platform::Failure LibraryNotFound;
//   - the library lacks the function: platform::Failure EntryPointNotFound.
// Nothing is cached after a failure, so a later call tries again; the caller
// stays usable. (The driver's native API reports these two as codes of its
// own in the place of the library's value; see kasix/Kasix.h.) Safe to call from several threads
// (no locks: the cached handle and entry points are atomics).
//
// The contract of the three functions (C linkage; __stdcall on Windows):
//   InitComm(port) opens port N and returns a positive handle, or a negative
//     value when the port cannot be opened.
//   WriteCommand(handle, seq, command, data, status) performs one whole
//     exchange: sends the zero-terminated 8-bit command under sequence number
//     seq and writes the answer's data and status parts, zero-terminated, into
//     the two 512-byte buffers. 0 or more = completed; negative = not.
//     The library may overwrite the command text.
//   CloseComm(handle) closes the port.
#pragma once

#include <cstdint>

namespace platform {

class SerialLibrary {
public:
    virtual ~SerialLibrary() = default;
    virtual int32_t InitComm(uint8_t port) = 0;
    virtual int16_t WriteCommand(int32_t handle, uint8_t seq, char *command, char *data,
                                 char *status) = 0;
    virtual int16_t CloseComm(int32_t handle) = 0;
};

// The file name the loader looks for: "libKorvan.so" on POSIX, "Korvan.dll"
// on Windows.
const char *serialLibraryName();

// The real library, loaded by name on first use. Lives for the whole process.
SerialLibrary &systemSerialLibrary();

} // namespace platform
