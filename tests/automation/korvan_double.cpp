// A stand-in for the serial library, for the host-side tests of the
// automation interface: no device, fixed answers.
//
//   InitComm(port)  -> port + 40 (a positive handle); port 0 or above 199 -> -1
//   CloseComm(h)    -> 0 for a handle it gave out, -1 otherwise
//   WriteCommand    -> answers by the command code:
//     'J'  the six status bytes 83 80 81 80 80 80 (syntax error, invalid
//          command code, no paper)
//     'A'  the day's totals 279.70, 146.70, 133.00 in 13-character fields
//     's'  totals of a date range by the selector (4, 11, 14)
//     '!'  a failed exchange (-1)
//     else the command text itself, so a test sees what the driver sent
//   Status part: six bytes 0x80 (no flag set). A bad handle gives -5.
// Built without WriteCommand (KORVAN_DOUBLE_NO_WRITE) it stands for a library
// that lacks an entry point.
#include <cstdint>
#include <cstring>

namespace {

[[maybe_unused]] void put(char *buffer, const char *text) {
    std::size_t n = std::strlen(text);
    if (n > 511)
        n = 511;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

bool validHandle(int32_t h) {
    return h > 40 && h < 240;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t InitComm(uint8_t port) {
    if (port == 0 || port > 199)
        return -1;
    return int32_t(port) + 40;
}

#ifndef KORVAN_DOUBLE_NO_WRITE
__attribute__((visibility("default"))) int16_t
WriteCommand(int32_t handle, uint8_t seq, char *command, char *data, char *status) {
    (void)seq;
    if (!validHandle(handle) || command == nullptr || data == nullptr || status == nullptr)
        return -5;
    put(status, "\x80\x80\x80\x80\x80\x80");
    switch (command[0]) {
    case 'J':
        put(data, "\x83\x80\x81\x80\x80\x80");
        break;
    case 'A':
        put(data, "0000000279.70,0000000146.70,0000000133.00");
        break;
    case 's':
        if (std::strstr(command, ",4,") != nullptr)
            put(data, "0000000100.50,0000000200.25");
        else if (std::strstr(command, ",11,") != nullptr)
            put(data, "0000000010.00,0000000020.00");
        else
            put(data, "0000000000042");
        break;
    case '!':
        return -1;
    default:
        put(data, command);
        break;
    }
    return 0;
}
#endif

__attribute__((visibility("default"))) int16_t CloseComm(int32_t handle) {
    return validHandle(handle) ? 0 : -1;
}

} // extern "C"
