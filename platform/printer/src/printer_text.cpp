/*
 * Converts text between UTF-16 and UTF-8 and parses two small formats, draft font names and BMP
 * headers. Each converter decodes one code point at a time and passes it to an append helper for
 * the other encoding. Malformed input never fails a conversion: U+FFFD stands in for it and
 * decoding goes on. The two parsers return nullopt for input they do not accept. Nothing here
 * keeps state between calls.
 */
#include "platform/printer_text.h"

namespace platform::printer {

namespace {

// Expects a code point already checked by toUtf8: no surrogate, nothing above 0x10FFFF.
void appendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(std::u16string &out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // The 20 bits left after the subtraction are split in two halves: 0x1F600 becomes 0xF600,
        // then D83D and DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra increment keeps the low half from being read again as a lone
                // surrogate.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t len = 0;
        char32_t c = 0;
        // The smallest code point that needs this sequence length; anything below it is an
        // overlong form. C0 80 decodes to 0, under 0x80, and is replaced.
        char32_t min = 0;
        if (b < 0x80) {
            len = 1;
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
            min = 0x10000;
        } else {
            // A stray continuation byte or an impossible lead byte costs one replacement and one
            // byte.
            appendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < len && i + k < text.size(); ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) {
                break;
            }
            c = (c << 6) | (cont & 0x3F);
        }
        // k counts the bytes that fitted the sequence. It is at least 1, so the loop moves on, and
        // a byte that broke the sequence is read again as a possible start. The cut-off pair E2 82
        // gives one U+FFFD.
        if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            appendUtf16(out, kReplacement);
            i += k;
            continue;
        }
        appendUtf16(out, c);
        i += len;
    }
    return out;
}

// Gives the N of a name like "Draft 10cpi", from 1 to 99. The match is exact, including case and
// the single space.
std::optional<int> draftPitch(std::u16string_view fontName) {
    constexpr std::u16string_view prefix = u"Draft ";
    constexpr std::u16string_view suffix = u"cpi";
    // Demanding more than prefix plus suffix leaves at least one digit, which digits.front()
    // relies on. A leading zero is refused, so the pitch is never 0 and can be divided by.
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
    // Size is checked up to byte 54, so both reads below stay inside the buffer.
    if (headerSize < 40 || size < 14 + 40) {
        return std::nullopt;
    }
    const auto xPpm = static_cast<int32_t>(le32(38));
    const auto yPpm = static_cast<int32_t>(le32(42));
    // The fields are signed; zero or a negative value in either one counts as no declared
    // resolution.
    if (xPpm <= 0 || yPpm <= 0) {
        return std::nullopt;
    }
    // One inch is 0.0254 m, so 3780 pixels per metre come to about 96 dpi.
    return Resolution{xPpm * 0.0254, yPpm * 0.0254};
}

} // namespace platform::printer
