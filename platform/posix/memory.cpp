// Reading a byte from an address on POSIX: a plain memory copy.
#include "platform/memory.h"

#include <cstring>

namespace platform {

uint8_t readByte(std::uintptr_t address) {
    uint8_t byte = 0;
    std::memcpy(&byte, reinterpret_cast<const void *>(address), 1);
    return byte;
}

std::size_t readText(std::uintptr_t address, std::uint8_t *out, std::size_t limit) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(address);
    std::size_t n = 0;
    while (n < limit && p[n] != 0) {
        out[n] = p[n];
        ++n;
    }
    return n;
}

} // namespace platform
