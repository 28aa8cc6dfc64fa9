// The UTF-8 / UTF-16 codec: exact bytes at every length boundary both ways,
// the rule for broken input in both directions, and round trips over the
// Basic Multilingual Plane and the astral planes.
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform::utf;

std::u16string repeat(size_t n, char16_t c) {
    return std::u16string(n, c);
}

constexpr char16_t kFFFD = u'\uFFFD';

TEST(Utf, EachLengthBoundaryEncodesAndDecodesToTheSameBytes) {
    struct Case {
        char32_t value;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0'), std::u16string(1, u'\0')},
        {0x7F, "\x7F", u"\u007F"},
        {0x80, "\xC2\x80", u"\u0080"},
        {0x416, "\xD0\x96", u"\u0416"}, // Cyrillic Zhe
        {0x7FF, "\xDF\xBF", u"\u07FF"},
        {0x800, "\xE0\xA0\x80", u"\u0800"},
        {0x20AC, "\xE2\x82\xAC", u"\u20AC"},
        {0xD7FF, "\xED\x9F\xBF", u"\uD7FF"},
        {0xE000, "\xEE\x80\x80", u"\uE000"},
        {0xFFFF, "\xEF\xBF\xBF", std::u16string(1, char16_t(0xFFFF))},
        {0x10000, "\xF0\x90\x80\x80", u"\U00010000"},
        {0x1F600, "\xF0\x9F\x98\x80", u"\U0001F600"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.value));
        std::string out8;
        appendUtf8(out8, c.value);
        EXPECT_EQ(out8, c.utf8);
        std::u16string out16;
        appendUtf16(out16, c.value);
        EXPECT_EQ(out16, c.utf16);
        EXPECT_EQ(toUtf16(c.utf8), c.utf16);
        EXPECT_EQ(toUtf8(c.utf16), c.utf8);
        const Decoded d8 = decodeUtf8(c.utf8, 0);
        EXPECT_EQ(d8.value, c.value);
        EXPECT_EQ(d8.length, c.utf8.size());
        EXPECT_TRUE(d8.wellFormed);
        const Decoded d16 = decodeUtf16(c.utf16, 0);
        EXPECT_EQ(d16.value, c.value);
        EXPECT_EQ(d16.length, c.utf16.size());
        EXPECT_TRUE(d16.wellFormed);
    }
    EXPECT_EQ(toUtf16("a\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80"), u"a\u0416\u20AC\U0001F600");
    EXPECT_EQ(toUtf8(u"Ѓ€"), "\xD0\x83\xE2\x82\xAC");
}

TEST(Utf, BrokenUtf8BecomesOneReplacementPerIllFormedPiece) {
    struct Case {
        const char *name;
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"byte that begins nothing",
         "\xFF"
         "b",
         u"\uFFFDb"},
        {"stray continuation bytes", "\x80\xBF", repeat(2, kFFFD)},
        {"cut short by the end", "\xD0", u"\uFFFD"},
        {"three-byte cut short", "\xE2\x82", u"\uFFFD"},
        {"four-byte cut short", "\xF0\x9F\x98", u"\uFFFD"},
        {"cut short before ASCII",
         "a\xC3"
         "b",
         u"a\uFFFDb"},
        {"three-byte cut short before ASCII",
         "\xE2\x82"
         "b",
         u"\uFFFDb"},
        {"cut short by a new sequence", "\xC3\xE2\x82\xAC", u"\uFFFD\u20AC"},
        {"cut short after a good one", "\xE2\x82\xAC\xE2", u"\u20AC\uFFFD"},
        {"continuation after a complete one", "\xF0\x9F\x98\x80\x80", u"\U0001F600\uFFFD"},
        {"overlong zero", "\xC0\x80", repeat(2, kFFFD)},
        {"overlong slash", "\xC0\xAF", repeat(2, kFFFD)},
        {"overlong two-byte lead C1", "\xC1\xBF", repeat(2, kFFFD)},
        {"overlong three-byte", "\xE0\x80\xAF", repeat(3, kFFFD)},
        {"overlong four-byte", "\xF0\x80\x80\xAF", repeat(4, kFFFD)},
        {"encoded high surrogate", "\xED\xA0\x80", repeat(3, kFFFD)},
        {"encoded low surrogate", "\xED\xBF\xBF", repeat(3, kFFFD)},
        {"above U+10FFFF", "\xF4\x90\x80\x80", repeat(4, kFFFD)},
        {"lead F5", "\xF5\x80", repeat(2, kFFFD)},
        {"five-byte form", "\xF8\x88\x80\x80\x80", repeat(5, kFFFD)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toUtf16(c.in), c.out) << c.name;
    }
    // A valid U+FFFD in the input is an ordinary character, not a broken one.
    const Decoded real = decodeUtf8("\xEF\xBF\xBD", 0);
    EXPECT_TRUE(real.wellFormed);
    const Decoded cut = decodeUtf8("x\xE2\x82", 1);
    EXPECT_EQ(cut.value, kReplacement);
    EXPECT_EQ(cut.length, 2u);
    EXPECT_FALSE(cut.wellFormed);
}

TEST(Utf, BrokenUtf16AndValuesThatAreNoCharactersBecomeReplacements) {
    struct Case {
        const char *name;
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {"lone high surrogate",
         {u'a', char16_t(0xD800), u'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low surrogate", {char16_t(0xDC00)}, "\xEF\xBF\xBD"},
        {"high surrogate at the end", {u'a', char16_t(0xD83D)}, "a\xEF\xBF\xBD"},
        {"pair in the wrong order",
         {char16_t(0xDC00), char16_t(0xD800)},
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high surrogate before a pair",
         {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toUtf8(c.in), c.out) << c.name;
    }
    const Decoded lone = decodeUtf16(std::u16string{char16_t(0xD800), u'x'}, 0);
    EXPECT_EQ(lone.value, kReplacement);
    EXPECT_EQ(lone.length, 1u);
    EXPECT_FALSE(lone.wellFormed);

    for (char32_t notACharacter :
         {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000), char32_t(0xFFFFFFFF)}) {
        std::string out8;
        appendUtf8(out8, notACharacter);
        EXPECT_EQ(out8, "\xEF\xBF\xBD") << static_cast<unsigned>(notACharacter);
        std::u16string out16;
        appendUtf16(out16, notACharacter);
        EXPECT_EQ(out16, u"\uFFFD") << static_cast<unsigned>(notACharacter);
    }
}

TEST(Utf, EveryCharacterOfTheBmpAndTheAstralPlanesComesBackUnchanged) {
    std::u16string all;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c < 0xD800 || c > 0xDFFF) {
            appendUtf16(all, c);
        }
    }
    for (char32_t c = 0x10000; c <= 0x10FFFF; c += 0xFF) {
        appendUtf16(all, c);
    }
    appendUtf16(all, 0x10FFFF);
    const std::string utf8 = toUtf8(all);
    EXPECT_EQ(toUtf16(utf8), all);
    EXPECT_EQ(toUtf8(toUtf16(utf8)), utf8);

    const std::u16string texts[] = {u"", u"Skopje", u"Скопје, ул. Македонија 12", u"a\U0001F600b",
                                    std::u16string(1, u'\0')};
    for (const auto &t : texts) {
        EXPECT_EQ(toUtf16(toUtf8(t)), t);
    }
}

} // namespace
