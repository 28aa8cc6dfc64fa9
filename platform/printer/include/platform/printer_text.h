// Text and format helpers of the printer service: pure functions over texts
// and bytes, shared by the backends and tested on their own. (UTF-8 and UTF-16
// are platform/utf.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::printer {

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
