/*
 * Converts class identifiers between binary GUIDs and braced hexadecimal text; the parser accepts
 * what the formatter emits, in either letter case.
 */
#include "automation/registration.h"

#include <cstdio>

namespace automation {

std::string guidToString(REFGUID g) {
    char buf[40];
    // The text is 38 characters long, so with its terminator it fits the 40-byte buffer.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// Returns false on malformed text and leaves `out` untouched, because the result is assembled in a
// local GUID first.
bool guidFromString(const std::string &s, GUID &out) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    static const char pattern[] = "{........-....-....-....-............}";
    if (s.size() != sizeof pattern - 1)
        return false;
    uint8_t bytes[16];
    int n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (pattern[i] != '.') {
            if (s[i] != pattern[i])
                return false;
            continue;
        }
        int hi = hexValue(s[i]);
        // Dots come in even runs and the length is already checked, so reading `s[i + 1]` stays
        // inside the string.
        int lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[n++] = uint8_t(hi << 4 | lo);
        ++i;
    }
    GUID g{};
    // Shifts make the result independent of host byte order: 12 34 56 78 gives 0x12345678.
    g.Data1 =
        uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    g.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    for (int k = 0; k < 8; ++k)
        g.Data4[k] = bytes[8 + k];
    out = g;
    return true;
}

} // namespace automation
