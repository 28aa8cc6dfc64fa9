// The serial library's result codes and what each one means, in one table
// for everyone who reports them: the library's own trace and the driver's
// log and last-code report. Header-only: the driver reads the table without
// linking the library.
//
// A new code is one more #define in korvan.h and one more row here.
#pragma once

#include "korvan/korvan.h"

#include <cstdint>

namespace korvan {

struct CodeMeaning {
    int32_t code;
    const char *name;    // the #define, "KORVAN_E_TIMEOUT"
    const char *meaning; // what happened and, where it helps, what to check
};

inline constexpr CodeMeaning kCodeMeanings[] = {
    {KORVAN_OK, "KORVAN_OK", "completed"},
    // WriteCommand
    {KORVAN_E_TIMEOUT, "KORVAN_E_TIMEOUT",
     "time-out: no answer from the printer, after every resend"},
    {KORVAN_E_LINE, "KORVAN_E_LINE",
     "line failure: the device failed to read or write (adapter unplugged, line hung up, write "
     "not taken in time)"},
    {KORVAN_E_FRAMING, "KORVAN_E_FRAMING",
     "framing error: answers arrived, but none was the valid answer to the packet"},
    {KORVAN_E_TOO_LONG, "KORVAN_E_TOO_LONG", "command too long for a packet: nothing sent"},
    {KORVAN_E_BAD_HANDLE, "KORVAN_E_BAD_HANDLE", "unknown or closed handle: nothing sent"},
    {KORVAN_E_BAD_ARGUMENT, "KORVAN_E_BAD_ARGUMENT",
     "bad argument (no buffer, an empty command or a sequence number outside 32..127): nothing "
     "sent"},
    {KORVAN_E_NOT_ACKNOWLEDGED, "KORVAN_E_NOT_ACKNOWLEDGED",
     "not acknowledged: the printer refused the packet and every resend"},
    {KORVAN_E_BUSY_LIMIT, "KORVAN_E_BUSY_LIMIT",
     "busy too long: the printer was still busy when the exchange's overall limit ran out"},
    {KORVAN_E_INTERNAL, "KORVAN_E_INTERNAL",
     "internal failure of the serial library (out of memory)"},
    {KORVAN_E_CONNECTION_LOST, "KORVAN_E_CONNECTION_LOST",
     "connection lost: the network device closed or reset the connection during the exchange "
     "(the command may or may not have been executed; the next one connects again and asks the "
     "printer's status first)"},
    // InitComm
    {KORVAN_E_NO_DEVICE, "KORVAN_E_NO_DEVICE",
     "no device: port 0, or no device under the port's name (check KORVAN_PORT<N> and that the "
     "adapter is plugged in); for tcp:// a name that does not resolve or a port where nothing "
     "listens"},
    {KORVAN_E_NO_PERMISSION, "KORVAN_E_NO_PERMISSION",
     "no permission: the user may not open the device (it needs access to it, e.g. membership of "
     "the group that owns it)"},
    {KORVAN_E_PORT_BUSY, "KORVAN_E_PORT_BUSY",
     "port busy: the device is in use by another handle or another program"},
    {KORVAN_E_BAD_SETTINGS, "KORVAN_E_BAD_SETTINGS",
     "bad settings: a KORVAN_* setting is invalid (a tcp:// name must be tcp://HOST:PORT), or "
     "the device is not a serial device"},
    {KORVAN_E_CONNECT_TIMEOUT, "KORVAN_E_CONNECT_TIMEOUT",
     "connect time-out: the network connection was not set up within KORVAN_CONNECT_TIMEOUT_MS "
     "(host down, or a firewall drops the packets)"},
    {KORVAN_E_DEVICE_REFUSED, "KORVAN_E_DEVICE_REFUSED",
     "refused by the device: it took the connection and closed it at once (it serves another "
     "client)"},
};

inline constexpr CodeMeaning kUnknownCode = {0, "unknown",
                                             "a code the serial library does not document"};

// The row of `code`. Every value of 0 or more is KORVAN_OK's row (a handle
// from InitComm, a completed exchange); a negative value the table lacks is
// kUnknownCode.
constexpr const CodeMeaning &codeMeaning(int32_t code) {
    if (code >= 0) {
        return kCodeMeanings[0];
    }
    for (const CodeMeaning &row : kCodeMeanings) {
        if (row.code == code) {
            return row;
        }
    }
    return kUnknownCode;
}

} // namespace korvan
