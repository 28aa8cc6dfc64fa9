// Reading a byte from an address on POSIX: a plain memory copy.
#include "platform/memory.h"

#include <cstring>

namespace platform {

uint8_t readByte(std::uintptr_t address) {
    uint8_t byte = 0;
    std::memcpy(&byte, reinterpret_cast<const void *>(address), 1);
    return byte;
}

} // namespace platform
