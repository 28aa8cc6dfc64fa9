/**
 * @file
 * @brief The serial-communication library (Korvan) as the driver calls it.
 *
 * The real library is never linked: systemSerialLibrary() loads it by name
 * (serialLibraryName()) through the loader's normal search at the first call
 * of one of its functions, and looks each function up by name at that
 * function's own first call. The library then stays loaded for the process.
 * Both steps can fail:
 *   - the library cannot be loaded: platform::Failure LibraryNotFound;
 *   - the library lacks the function: platform::Failure EntryPointNotFound.
 * Nothing is cached after a failure, so a later call tries again; the caller
 * stays usable. (The driver's native API reports these two as codes of its
 * own in the place of the library's value; see kasix/Kasix.h.) Safe to call from several threads
 * (no locks: the cached handle and entry points are atomics).
 *
 * The contract of the four functions (C linkage; __stdcall on Windows; the
 * whole of it in korvan/korvan.h):
 *   InitComm(port) opens port N and returns a positive handle, or a negative
 *     value when the port cannot be opened.
 *   InitCommWithSettings(settings) opens the port that the zero-terminated
 *     block of lines NAME=value describes (KORVAN_PORT required; the other
 *     names of korvan/settings_table.h) and returns as InitComm does; the
 *     library does not read the environment for it.
 *   WriteCommand(handle, seq, command, data, status) performs one whole
 *     exchange: sends the zero-terminated 8-bit command under sequence number
 *     seq and writes the answer's data and status parts, zero-terminated, into
 *     the two 512-byte buffers. 0 or more = completed; negative = not.
 *     The library may overwrite the command text.
 *   CloseComm(handle) closes the port.
 */
#pragma once

#include <cstdint>

namespace platform {

/// @brief The functions of the serial library; tests derive their own.
class SerialLibrary {
public:
    /// @brief Destroys the library object.
    virtual ~SerialLibrary() = default;
    /// @brief Opens a port.
    /// @param port the port number N (1 to 255; 0 names no device).
    /// @return a positive handle, or a negative value when the port cannot be opened.
    /// @throws platform::Failure LibraryNotFound / EntryPointNotFound (the system library).
    virtual int32_t InitComm(uint8_t port) = 0;
    /**
     * @brief Opens the port that a settings block describes.
     * @param settings the zero-terminated block, at most 4096 bytes: lines
     *     NAME=value separated by "\\n", KORVAN_PORT (the device name, a stable
     *     name or tcp://HOST:PORT) required, the other names without a port
     *     number (KORVAN_BAUD, KORVAN_ANSWER_TIMEOUT_MS, ...); what it does not
     *     name takes its default.
     * @return a positive handle; KORVAN_E_BAD_SETTINGS (-23) for a block the
     *     library cannot take, with nothing opened; or another negative value
     *     of InitComm().
     * @throws platform::Failure LibraryNotFound / EntryPointNotFound (the system library).
     */
    virtual int32_t InitCommWithSettings(const char *settings) = 0;
    /**
     * @brief Performs one whole exchange with the printer.
     * @param handle a handle from InitComm().
     * @param seq the packet sequence number, 0x20 to 0x7F.
     * @param command the zero-terminated 8-bit command text (command code
     *     first); the library may overwrite it.
     * @param data a 512-byte buffer that receives the answer's data part, zero-terminated.
     * @param status a 512-byte buffer that receives the answer's status part, zero-terminated.
     * @return 0 or more when the exchange completed; negative when not.
     * @throws platform::Failure LibraryNotFound / EntryPointNotFound (the system library).
     */
    virtual int16_t WriteCommand(int32_t handle, uint8_t seq, char *command, char *data,
                                 char *status) = 0;
    /// @brief Closes a port.
    /// @param handle a handle from InitComm().
    /// @return the library's value: 0, or negative for an unknown or closed handle.
    /// @throws platform::Failure LibraryNotFound / EntryPointNotFound (the system library).
    virtual int16_t CloseComm(int32_t handle) = 0;
};

/// @brief The file name the loader looks for.
/// @return "libKorvan.so" on POSIX, "Korvan.dll" on Windows.
const char *serialLibraryName();

/// @brief The real library, loaded by name on first use.
/// @return the one object of the process; lives for the whole process.
SerialLibrary &systemSerialLibrary();

} // namespace platform
