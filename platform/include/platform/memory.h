// Reading memory given by its address as an integer (the driver reads the
// answer buffers it handed to the serial library this way, one byte at a time).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The byte at `address`. The caller guarantees that the address is readable.
uint8_t readByte(std::uintptr_t address);

// Copies the bytes from `address` on into `out`, one byte at a time, up to and
// without the first zero byte or `limit` bytes, whichever comes first; returns
// how many bytes it copied. The caller guarantees that every byte up to the
// zero or the limit is readable. One call for a whole zero-terminated text.
std::size_t readText(std::uintptr_t address, std::uint8_t *out, std::size_t limit);

// The address of a buffer as the integer that readByte takes.
inline std::uintptr_t addressOf(const void *p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

} // namespace platform
