/*
 * Turns a result code of the korvan library into a message for the user. The switch picks a fixed
 * text, and the number is appended to it whichever case was chosen, so a message can be traced
 * back to its exact code.
 */
#include "codes.h"

#include "korvan/korvan.h"

namespace tool {

std::string codeMeaning(int code) {
    // Stays in place for a code without a case below, so a newly added library code still gives a
    // usable message until it has its own text.
    const char *text = "unknown code";
    switch (code) {
    case KORVAN_OK:
        text = "done";
        break;
    case KORVAN_E_TIMEOUT:
        text = "no answer";
        break;
    case KORVAN_E_LINE:
        text = "the line failed";
        break;
    case KORVAN_E_FRAMING:
        text = "answers that were not valid packets (wrong speed?)";
        break;
    case KORVAN_E_TOO_LONG:
        text = "command too long";
        break;
    case KORVAN_E_BAD_HANDLE:
        text = "bad handle";
        break;
    case KORVAN_E_BAD_ARGUMENT:
        text = "bad argument";
        break;
    case KORVAN_E_NOT_ACKNOWLEDGED:
        text = "the printer did not acknowledge the packet";
        break;
    case KORVAN_E_BUSY_LIMIT:
        text = "the printer stayed busy";
        break;
    case KORVAN_E_INTERNAL:
        text = "internal failure of the serial library";
        break;
    case KORVAN_E_CONNECTION_LOST:
        text = "the network connection was lost";
        break;
    case KORVAN_E_NO_DEVICE:
        text = "no device under that name, or nothing listens there";
        break;
    case KORVAN_E_NO_PERMISSION:
        // Logging in again is needed because a session takes its group memberships at login.
        text = "no permission to open the device (on Debian: usermod -aG dialout USER, then "
               "log in again)";
        break;
    case KORVAN_E_PORT_BUSY:
        text = "the device is in use by another program";
        break;
    // One code covers two causes here, so the text has to name both.
    case KORVAN_E_BAD_SETTINGS:
        text = "invalid KORVAN_* setting, or not a serial device";
        break;
    case KORVAN_E_CONNECT_TIMEOUT:
        text = "the network connection could not be set up in time";
        break;
    case KORVAN_E_DEVICE_REFUSED:
        text = "the device refused the connection (it serves another client)";
        break;
    default:
        break;
    }
    return std::string(text) + " (code " + std::to_string(code) + ")";
}

} // namespace tool
