// The message lines of the printer's six status bytes.
#pragma once

#include <cstdint>
#include <span>

namespace kasix {

struct StatusPoraka {
    uint8_t bajt; // 0 to 5
    uint8_t bit;  // 0 (value 1) to 7 (value 128)
    const char16_t *tekst;
};

// Every flag that has a line, byte by byte, in ascending bit order within a
// byte (the order of the lines in a translation).
std::span<const StatusPoraka> statusPoraki();

} // namespace kasix
