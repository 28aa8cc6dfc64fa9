// BSTR: UTF-16 code units preceded by their length in bytes (32 bits) and
// followed by a 16-bit zero. The pointer handed out points at the text.
#include "automation/com.h"

#include <cstdlib>
#include <cstring>

namespace {

// Largest length whose allocation (prefix + text + terminator) fits 32 bits.
constexpr UINT kMaxChars = (0xFFFFFFFFu - sizeof(uint32_t) - sizeof(OLECHAR)) / sizeof(OLECHAR);

BSTR allocate(const OLECHAR *text, UINT chars) {
    if (chars > kMaxChars)
        return nullptr;
    std::size_t bytes = std::size_t(chars) * sizeof(OLECHAR);
    auto *block =
        static_cast<unsigned char *>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    uint32_t prefix = uint32_t(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    BSTR s = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
    if (text != nullptr)
        std::memcpy(s, text, bytes);
    else
        std::memset(s, 0, bytes);
    s[chars] = 0;
    return s;
}

uint32_t prefixOf(BSTR s) {
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<unsigned char *>(s) - sizeof(uint32_t), sizeof prefix);
    return prefix;
}

} // namespace

BSTR SysAllocString(const OLECHAR *psz) {
    if (psz == nullptr)
        return nullptr;
    std::size_t n = 0;
    while (psz[n] != 0)
        ++n;
    if (n > kMaxChars)
        return nullptr;
    return allocate(psz, UINT(n));
}

BSTR SysAllocStringLen(const OLECHAR *strIn, UINT ui) {
    return allocate(strIn, ui);
}

void SysFreeString(BSTR bstrString) {
    if (bstrString == nullptr)
        return;
    std::free(reinterpret_cast<unsigned char *>(bstrString) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR pbstr) {
    return pbstr == nullptr ? 0 : prefixOf(pbstr) / sizeof(OLECHAR);
}

UINT SysStringByteLen(BSTR bstr) {
    return bstr == nullptr ? 0 : prefixOf(bstr);
}
