// Written by hand: the standard library's converters (codecvt) are deprecated,
// and Debian's header-only utfcpp throws on a lone surrogate and folds an
// overlong sequence with its continuation bytes into one replacement, where
// the rule of utf.h replaces each byte that can begin nothing. The code is the
// same in the Windows DLLs, which use no system converter for this.
#include "platform/utf.h"

namespace platform::utf {
namespace {

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

bool isScalarValue(char32_t c) {
    return c <= 0x10FFFF && !isSurrogate(c);
}

// Every character of `text`, read by `decode` and written by `append`.
template <class Out, class In>
Out transcode(In text, Decoded (*decode)(In, std::size_t), void (*append)(Out &, char32_t)) {
    Out out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode(text, i);
        append(out, d.value);
        i += d.length;
    }
    return out;
}

} // namespace

Decoded decodeUtf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The length of the sequence the lead byte begins, its payload bits and
    // the range of the second byte, which rules out the overlong forms, the
    // surrogates and the values above U+10FFFF.
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {kReplacement, 1, false}; // 80..C1, F5..FF begin nothing
    }
    std::size_t k = 1;
    for (; k < length; ++k) {
        if (at + k >= text.size()) {
            break;
        }
        const unsigned char next = byte(k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
            break;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (k < length) {
        return {kReplacement, k, false};
    }
    return {value, length, true};
}

Decoded decodeUtf16(std::u16string_view text, std::size_t at) {
    const char32_t unit = text[at];
    if (!isSurrogate(unit)) {
        return {unit, 1, true};
    }
    if (unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
        text[at + 1] <= 0xDFFF) {
        return {0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00), 2, true};
    }
    return {kReplacement, 1, false};
}

void appendUtf8(std::string &out, char32_t c) {
    if (!isScalarValue(c)) {
        c = kReplacement;
    }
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
    if (!isScalarValue(c)) {
        c = kReplacement;
    }
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

std::string toUtf8(std::u16string_view text) {
    return transcode<std::string>(text, decodeUtf16, appendUtf8);
}

std::u16string toUtf16(std::string_view text) {
    return transcode<std::u16string>(text, decodeUtf8, appendUtf16);
}

} // namespace platform::utf
