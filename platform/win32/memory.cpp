// Reading a byte from an address on Windows: the system's memory copy
// RtlMoveMemory (exported by kernel32; <winnt.h> only has a macro for it).
#include "platform/memory.h"

#include <windows.h>

#undef RtlMoveMemory
extern "C" __declspec(dllimport) void WINAPI
    RtlMoveMemory(void *destination, const void *source, SIZE_T length);

namespace platform {

uint8_t readByte(std::uintptr_t address) {
    uint8_t byte = 0;
    RtlMoveMemory(&byte, reinterpret_cast<const void *>(address), 1);
    return byte;
}

std::size_t readText(std::uintptr_t address, std::uint8_t *out, std::size_t limit) {
    std::size_t n = 0;
    for (; n < limit; ++n) {
        std::uint8_t byte = readByte(address + n);
        if (byte == 0) {
            break;
        }
        out[n] = byte;
    }
    return n;
}

} // namespace platform
