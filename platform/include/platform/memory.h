// Reading memory given by its address as an integer (the driver reads the
// answer buffers it handed to the serial library this way, one byte at a time).
#pragma once

#include <cstdint>

namespace platform {

// The byte at `address`. The caller guarantees that the address is readable.
uint8_t readByte(std::uintptr_t address);

// The address of a buffer as the integer that readByte takes.
inline std::uintptr_t addressOf(const void *p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

} // namespace platform
