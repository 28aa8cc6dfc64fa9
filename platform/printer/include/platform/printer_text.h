// Text and format helpers of the printer service: pure functions over texts
// and bytes, shared by the backends and tested on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::printer {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string toUtf16(std::string_view text);

// The pitch of a draft font name "Draft <N>cpi" (N a whole number from 1 to
// 99), or nothing when the name is not a draft font's.
std::optional<int> draftPitch(std::u16string_view fontName);

// The resolution a Windows bitmap file declares in its header (pixels per
// metre, turned into pixels per inch), or nothing when the header is not a
// bitmap header or declares no resolution.
struct Resolution {
    double xDpi;
    double yDpi;
};
std::optional<Resolution> bitmapResolution(const uint8_t *bytes, size_t size);

} // namespace platform::printer
