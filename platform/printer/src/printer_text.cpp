#include "platform/printer_text.h"

namespace platform::printer {

std::optional<int> draftPitch(std::u16string_view fontName) {
    constexpr std::u16string_view prefix = u"Draft ";
    constexpr std::u16string_view suffix = u"cpi";
    if (fontName.size() <= prefix.size() + suffix.size() ||
        fontName.substr(0, prefix.size()) != prefix ||
        fontName.substr(fontName.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    const std::u16string_view digits =
        fontName.substr(prefix.size(), fontName.size() - prefix.size() - suffix.size());
    if (digits.size() > 2 || digits.front() == u'0') {
        return std::nullopt;
    }
    int pitch = 0;
    for (char16_t d : digits) {
        if (d < u'0' || d > u'9') {
            return std::nullopt;
        }
        pitch = pitch * 10 + (d - u'0');
    }
    return pitch;
}

std::optional<Resolution> bitmapResolution(const uint8_t *bytes, size_t size) {
    // File header (14 bytes) then an information header whose first field is
    // its own size; the pixels-per-metre fields sit at offsets 38 and 42 in
    // every header of 40 bytes or more (the 12-byte core header has none).
    if (size < 14 + 4 || bytes[0] != 'B' || bytes[1] != 'M') {
        return std::nullopt;
    }
    auto le32 = [bytes](size_t at) {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) |
               (static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    const uint32_t headerSize = le32(14);
    if (headerSize < 40 || size < 14 + 40) {
        return std::nullopt;
    }
    const auto xPpm = static_cast<int32_t>(le32(38));
    const auto yPpm = static_cast<int32_t>(le32(42));
    if (xPpm <= 0 || yPpm <= 0) {
        return std::nullopt;
    }
    return Resolution{xPpm * 0.0254, yPpm * 0.0254};
}

} // namespace platform::printer
