/**
 * @file
 * @brief Korvan: serial communication with the fiscal printer.
 *
 * Four functions with C linkage (on Windows __stdcall, exported undecorated):
 *
 *   InitComm(port)        opens port N, configured by the environment, and
 *                         returns a handle (> 0) or a negative KORVAN_E_* code.
 *   InitCommWithSettings(settings)
 *                         the same for a port whose settings the caller gives
 *                         in a block of lines NAME=value; the environment is
 *                         not read.
 *   WriteCommand(h, seq, command, data, status)
 *                         one whole exchange: sends `command` (zero-terminated,
 *                         first byte the command code, at most
 *                         KORVAN_MAX_COMMAND bytes) under sequence number `seq`
 *                         (0x20..0x7F), waits for the printer's answer and
 *                         writes its data part into `data` and its six status
 *                         bytes into `status`, each zero-terminated and never
 *                         more than 511 bytes plus the zero (both buffers must
 *                         hold 512 bytes). Returns KORVAN_OK (0) when the
 *                         exchange completed, else a negative code; the buffers
 *                         are only written when it completed. `command` is not
 *                         modified.
 *   CloseComm(h)          closes the handle: KORVAN_OK, or KORVAN_E_BAD_HANDLE
 *                         for an unknown or already closed handle (closing
 *                         twice is harmless).
 *
 * Handles are small positive numbers and are never reused within a process, so
 * a stale handle can never reach a device opened later.
 *
 * Port mapping and line: port N (1..255) is the device named by the
 * environment variable `KORVAN_PORT<N>` (for example KORVAN_PORT1=/dev/ttyUSB0),
 * else `/dev/ttyS<N-1>` (`\\.\COM<N>` on Windows). Port 0 names no device. The line
 * runs 8 data bits, no parity, 1 stop bit, raw, no flow control, at the speed
 * `KORVAN_BAUD<N>` when that is set, else KORVAN_BAUD, else 9600 (1200, 2400,
 * 4800, 9600, 19200, 38400, 57600 or 115200; an unsupported value of the one
 * that applies fails InitComm with KORVAN_E_BAD_SETTINGS). A device is used
 * by one handle at a time: a second open from this or another process fails
 * with KORVAN_E_PORT_BUSY.
 *
 * Network printers: `KORVAN_PORT<N>=tcp://HOST:PORT` (HOST a name, an IPv4
 * address or an IPv6 address in brackets: tcp://[::1]:9100) reaches a printer
 * with a network port, or a serial device server in raw TCP mode, with the same
 * framing, time-outs, retries and guard as a serial line (the speed settings do
 * not apply). The connection is set up within KORVAN_CONNECT_TIMEOUT_MS, with
 * TCP_NODELAY and keep-alive. When the device closes or resets the connection
 * during an exchange, WriteCommand returns KORVAN_E_CONNECTION_LOST: the
 * printer may or may not have executed the command, so the next WriteCommand
 * connects again and sends a status request first, as after a line failure.
 * The trace names the peer's address.
 *
 * When it opens a device the library sends one status request ("J") so that
 * it knows the printer's last sequence number. The printer does not execute a
 * packet whose sequence number equals that of the last packet it executed (it
 * resends its last answer, which makes resending after a lost answer safe).
 * So when a command arrives under the number last used on the device, or after
 * an exchange whose outcome is unknown, the library first sends a status
 * request under another number, then the command under the number it was
 * given; a new command is never taken for a repetition of the previous one.
 *
 * Time-outs and retries, all settable by environment variables (read at each
 * InitComm; a value that is not a whole number in range makes InitComm fail
 * with KORVAN_E_BAD_SETTINGS; an empty value counts as not set):
 *
 *   KORVAN_ANSWER_TIMEOUT_MS  wait for the first byte of an answer; every
 *                             busy byte (0x16) the printer sends restarts it.
 *                             Default 500, 1..600000.
 *   KORVAN_OVERALL_LIMIT_MS   longest a single exchange may last, however long
 *                             the printer says it is busy; long enough for a
 *                             daily report. Default 300000 (5 minutes),
 *                             1..86400000.
 *   KORVAN_RETRIES            resends of the same packet after the answer wait
 *                             ran out, before KORVAN_E_TIMEOUT. Default 3, 0..100.
 *   KORVAN_NAK_RETRIES        resends of the same packet after a "not
 *                             acknowledged" byte (0x15), before
 *                             KORVAN_E_NOT_ACKNOWLEDGED. Default 3, 0..100.
 *   KORVAN_WRITE_TIMEOUT_MS   longest wait for the line to take a packet.
 *                             Default 2000, 1..600000.
 *   KORVAN_CONNECT_TIMEOUT_MS longest wait for a network connection (tcp://)
 *                             to be set up, beyond which InitComm fails with
 *                             KORVAN_E_CONNECT_TIMEOUT. Default 3000, 1..600000.
 *
 * Support trace: `KORVAN_TRACE=<file>` appends every packet sent and every byte
 * received, in hex and as text, to that file, and what each InitComm and
 * WriteCommand returned, with the code's name and meaning (korvan/codes.h),
 * failed opens included. The operator password field of the receipt-opening
 * commands ("0" and "U", see korvan/password_field.h) is masked in it,
 * together with those packets' checksum; no setting's value (device names
 * included) is written. Off by default; if the file cannot be opened the
 * library works without it.
 *
 * Every setting, with its default, its values and its unit, stands in one
 * table in the library's sources (korvan/settings_table.h) and in the
 * reference's settings page (docs/settings.md), which is checked against it.
 *
 * Explicit settings: InitCommWithSettings(settings) takes the settings of one
 * port as a zero-terminated block of lines NAME=value separated by "\\n" (a
 * trailing "\\n" allowed, "\\r\\n" accepted), at most 4096 bytes. The names
 * are the environment's without a port number: KORVAN_PORT (required: the
 * device name, a stable name or tcp://HOST:PORT), KORVAN_BAUD,
 * KORVAN_ANSWER_TIMEOUT_MS, KORVAN_OVERALL_LIMIT_MS, KORVAN_RETRIES,
 * KORVAN_NAK_RETRIES, KORVAN_WRITE_TIMEOUT_MS, KORVAN_CONNECT_TIMEOUT_MS,
 * KORVAN_TRACE, each taking the values of its variable. A setting the block
 * does not name (or names with an empty value) takes its default: the
 * environment is not read. Programs that configure the library themselves
 * use it instead of changing their environment.
 *
 * Frames that stop arriving: a packet that has started but gets no byte for
 * 200 ms (longer than any pause inside a frame on a real line, shorter than
 * the default answer wait) is dropped as broken, and what
 * came after its start byte is looked at again, so line noise that looks
 * like the start of a long packet cannot swallow the answer behind it.
 */
#ifndef KORVAN_KORVAN_H
#define KORVAN_KORVAN_H

#include <stdint.h>

#if defined(_WIN32)
#define KORVAN_CALL __stdcall
#if defined(KORVAN_BUILDING)
#define KORVAN_API __declspec(dllexport)
#else
#define KORVAN_API __declspec(dllimport)
#endif
#else
/** @brief The calling convention of the library's functions: __stdcall on Windows,
 * the platform's own elsewhere. */
#define KORVAN_CALL
/** @brief The linkage of the library's functions: exported from the library
 * (imported by its callers on Windows). */
#define KORVAN_API __attribute__((visibility("default")))
#endif

/** @brief Longest command text (command code plus data) that a packet can carry. */
#define KORVAN_MAX_COMMAND 220

/* Result codes. Every negative value means that the exchange (or the open)
 * did not complete. */
/** @brief The exchange completed (WriteCommand) or the handle was closed (CloseComm). */
#define KORVAN_OK 0

/* WriteCommand */

/** @brief No answer: the answer wait ran out after the packet and after every resend. */
#define KORVAN_E_TIMEOUT (-1)
/** @brief The device failed to read or write (adapter unplugged, line hung up, write
 * not taken in time); from InitComm: an operating-system failure opening the
 * device that no other code describes. */
#define KORVAN_E_LINE (-2)
/** @brief Answers arrived, but none was the valid answer to the packet (bad checksum,
 * length or layout, wrong sequence number or command), up to the last resend. */
#define KORVAN_E_FRAMING (-3)
/** @brief The command is longer than KORVAN_MAX_COMMAND: refused, nothing sent. */
#define KORVAN_E_TOO_LONG (-4)
/** @brief Unknown or closed handle: nothing read or written. */
#define KORVAN_E_BAD_HANDLE (-5)
/** @brief A null pointer, an empty command, or a sequence number outside 0x20..0x7F:
 * nothing sent. */
#define KORVAN_E_BAD_ARGUMENT (-6)
/** @brief The printer answered "not acknowledged" to the packet and to every resend. */
#define KORVAN_E_NOT_ACKNOWLEDGED (-7)
/** @brief The printer was still busy when the overall limit of the exchange ran out. */
#define KORVAN_E_BUSY_LIMIT (-8)
/** @brief Unexpected failure inside the library (out of memory). */
#define KORVAN_E_INTERNAL (-9)
/** @brief tcp:// ports: the device closed or reset the connection before the answer
 * was complete. The command may or may not have been executed; the next
 * WriteCommand connects again and asks the printer's status first. */
#define KORVAN_E_CONNECTION_LOST (-10)

/* InitComm */

/** @brief Port 0, or no device under the port's name (nothing there, or a
 * symbolic link that leads nowhere or in a loop): check KORVAN_PORT<N> and
 * that the adapter is plugged in. */
#define KORVAN_E_NO_DEVICE (-20)
/** @brief The user may not open the device. The user needs access to it, e.g.
 * membership of the group that owns it (dialout on Debian:
 * "usermod -aG dialout <user>", then log in again). */
#define KORVAN_E_NO_PERMISSION (-21)
/** @brief The device is in use by another handle of this process or by another
 * program. */
#define KORVAN_E_PORT_BUSY (-22)
/** @brief A KORVAN_* setting is invalid (unsupported KORVAN_BAUD or KORVAN_BAUD<N>, a
 * time-out or count that is not a whole number in range, an empty
 * KORVAN_PORT<N> or a tcp:// name that is not tcp://HOST:PORT, a device name
 * too long for a path), or the device does not take serial line settings
 * (not a serial device: a plain file, a folder); from InitCommWithSettings
 * also a block that is not as described there. */
#define KORVAN_E_BAD_SETTINGS (-23)
/** @brief tcp:// ports: the connection was not set up within
 * KORVAN_CONNECT_TIMEOUT_MS (the host is down or a firewall drops the
 * packets). A name that does not resolve or a refused connection (nothing
 * listens on that port) gives KORVAN_E_NO_DEVICE instead. */
#define KORVAN_E_CONNECT_TIMEOUT (-24)
/** @brief tcp:// ports: the device accepted the connection and closed it before
 * answering the first status request, as a device server does while it serves
 * another client. */
#define KORVAN_E_DEVICE_REFUSED (-25)

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Opens port @p port and sends one status request to learn the printer's
 * last sequence number.
 *
 * Reads the settings (device, speed, time-outs, retries) at each call.
 * @param port the port number N, 1 to 255: the device of `KORVAN_PORT<N>`, else
 *     `/dev/ttyS<N-1>` (`\\.\COM<N>` on Windows).
 * @return a handle greater than 0, never reused within the process; or
 *     KORVAN_E_NO_DEVICE, KORVAN_E_NO_PERMISSION, KORVAN_E_PORT_BUSY,
 *     KORVAN_E_BAD_SETTINGS, KORVAN_E_CONNECT_TIMEOUT, KORVAN_E_DEVICE_REFUSED,
 *     KORVAN_E_LINE or KORVAN_E_INTERNAL.
 */
KORVAN_API int32_t KORVAN_CALL InitComm(uint8_t port);
/**
 * @brief Opens the port that @p settings describe and sends one status
 * request to learn the printer's last sequence number; the environment is
 * not read.
 *
 * Otherwise as InitComm(): the same handles, codes, exclusive use and trace
 * (whose lines name this function).
 * @param settings a zero-terminated block of at most 4096 bytes: lines
 *     NAME=value separated by "\\n" (a trailing "\\n" allowed, "\\r\\n"
 *     accepted), NAME one of KORVAN_PORT (required, not empty), KORVAN_BAUD,
 *     KORVAN_ANSWER_TIMEOUT_MS, KORVAN_OVERALL_LIMIT_MS, KORVAN_RETRIES,
 *     KORVAN_NAK_RETRIES, KORVAN_WRITE_TIMEOUT_MS, KORVAN_CONNECT_TIMEOUT_MS
 *     and KORVAN_TRACE, each at most once, with the values of the
 *     environment variable of that name; a setting not named, or named with
 *     an empty value, takes its default. Example:
 *     "KORVAN_PORT=/dev/ttyUSB0\\nKORVAN_BAUD=19200\\n".
 * @return a handle greater than 0, never reused within the process;
 *     KORVAN_E_BAD_SETTINGS, with nothing opened, for a null pointer, a
 *     longer block, an unknown name, a line without '=', a name given twice,
 *     a missing or empty KORVAN_PORT or an invalid value; or the other codes
 *     of InitComm().
 */
KORVAN_API int32_t KORVAN_CALL InitCommWithSettings(const char *settings);
/**
 * @brief Performs one whole exchange: sends @p command under @p seq, waits for
 * the printer's answer and writes its two parts.
 *
 * Resends after a lost answer or a "not acknowledged" byte as the settings
 * say; a command under the sequence number last used on the device is
 * preceded by a status request, so it is never taken for a repetition.
 * @param handle a handle from InitComm() or InitCommWithSettings().
 * @param seq the packet sequence number, 0x20 to 0x7F.
 * @param command the zero-terminated command text, first byte the command
 *     code, at most KORVAN_MAX_COMMAND bytes; not modified.
 * @param data a 512-byte buffer that receives the answer's data part,
 *     zero-terminated, at most 511 bytes; written only when the exchange
 *     completed.
 * @param status a 512-byte buffer that receives the answer's six status
 *     bytes, zero-terminated; written only when the exchange completed.
 * @return KORVAN_OK when the exchange completed; else KORVAN_E_TIMEOUT,
 *     KORVAN_E_LINE, KORVAN_E_FRAMING, KORVAN_E_TOO_LONG, KORVAN_E_BAD_HANDLE,
 *     KORVAN_E_BAD_ARGUMENT, KORVAN_E_NOT_ACKNOWLEDGED, KORVAN_E_BUSY_LIMIT,
 *     KORVAN_E_INTERNAL or KORVAN_E_CONNECTION_LOST.
 */
KORVAN_API int16_t KORVAN_CALL WriteCommand(int32_t handle, uint8_t seq, char *command, char *data,
                                            char *status);
/**
 * @brief Closes a handle; closing twice is harmless.
 * @param handle a handle from InitComm() or InitCommWithSettings().
 * @return KORVAN_OK, or KORVAN_E_BAD_HANDLE for an unknown or already closed handle.
 */
KORVAN_API int16_t KORVAN_CALL CloseComm(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif /* KORVAN_KORVAN_H */
