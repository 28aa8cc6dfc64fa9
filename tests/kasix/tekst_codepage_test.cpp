// The number reader, field cutting and the code pages.
#include "Tekst.h"
#include "codepage/codepage.h"
#include "fixture.h"

#include <cmath>
#include <limits>

using kasix_test::expectFailure;
using kasix_test::SettingGuard;
using platform::FailureCode;

namespace {

struct NumberCase {
    std::u16string text;
    double expected;
};

TEST(ProcitajBroj, ReadsTheLeadingNumberLocaleIndependently) {
    const NumberCase cases[] = {
        {u"", 0},
        {u"abc", 0},
        {u"-", 0},
        {u".", 0},
        {u"E5", 0},
        {u"--5", 0},
        {u"42", 42},
        {u"+5", 5},
        {u"-5.5", -5.5},
        {u".5", 0.5},
        {u"5.", 5},
        {u"5-", 5},
        {u"  1 2 3", 123}, // blanks are skipped wherever they stand
        {u"\t\n42\n", 42}, // so are tabs and line feeds
        {u"- 1 . 5", -1.5},
        {u"1.2.3", 1.2},         // a second point ends the number
        {u"0000000150,25", 150}, // a comma ends the number
        {u"0000001000.00", 1000},
        {u"0000000000042", 42},
        {u"1E3", 1000},
        {u"1e3", 1}, // only the capital E starts an exponent
        {u"2.5e-2", 2.5},
        {u"2.5E-2", 0.025},
        {u"1E+2", 100},
        {u"1 E 2", 100},
        {u"1E", 1}, // an exponent without digits is not read
        {u"1E+", 1},
        {u"1E-400", 0}, // too small for a double
        {u"1234567890.12", 1234567890.12},
        {u"\x0661\x0662", 0}, // other digits are not decimal digits here
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(kasix::tekst::ProcitajBroj(c.text), c.expected)
            << std::string(c.text.begin(), c.text.end());
    }
}

TEST(ProcitajBroj, TextsWithoutANumberGivePlusZero) {
    for (const std::u16string text : {u"-", u"-abc", u" - ", u"-.", u"-E5", u"+"}) {
        double v = kasix::tekst::ProcitajBroj(text);
        EXPECT_EQ(v, 0.0) << std::string(text.begin(), text.end());
        EXPECT_FALSE(std::signbit(v)) << std::string(text.begin(), text.end());
    }
}

TEST(ProcitajBroj, LongMantissasMeetLongExponentsExactly) {
    // A megabyte of digits balanced by an exponent of seven digits is still 1.
    const std::u16string zeros(1000000, u'0');
    EXPECT_EQ(kasix::tekst::ProcitajBroj(u"1" + zeros + u"E-1000000"), 1.0);
    EXPECT_EQ(kasix::tekst::ProcitajBroj(u"0." + zeros + u"1E1000001"), 1.0);
    EXPECT_EQ(kasix::tekst::ProcitajBroj(u"25" + zeros + u"E-1000001"), 2.5);
    expectFailure([&] { kasix::tekst::ProcitajBroj(u"1" + zeros + u"E-999000"); },
                  FailureCode::Overflow);
    EXPECT_EQ(kasix::tekst::ProcitajBroj(u"1E-" + zeros + u"1"),
              0.1); // leading zeros of an exponent
    EXPECT_EQ(kasix::tekst::ProcitajBroj(u"1E-" + std::u16string(1000000, u'9')), 0.0);
}

TEST(ProcitajBroj, NumbersBeyondTheDoubleRangeOverflow) {
    expectFailure([] { kasix::tekst::ProcitajBroj(u"1E400"); }, FailureCode::Overflow);
    expectFailure([] { kasix::tekst::ProcitajBroj(u"-9E99999999999999999999"); },
                  FailureCode::Overflow);
    std::u16string digits(400, u'9');
    expectFailure([&] { kasix::tekst::ProcitajBroj(digits); }, FailureCode::Overflow);
    std::u16string tiny = u"0." + std::u16string(400, u'0') + u"1";
    EXPECT_EQ(kasix::tekst::ProcitajBroj(tiny), 0.0);
}

TEST(ToSingle, RoundsToNearestFloatAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(kasix::tekst::toSingle(1234567890.12), 1234567936.0f);
    EXPECT_EQ(kasix::tekst::toSingle(150.25), 150.25f);
    EXPECT_EQ(kasix::tekst::toSingle(std::numeric_limits<float>::max()),
              std::numeric_limits<float>::max());
    // Just above the largest float, but nearer to it than to the float range's end.
    EXPECT_EQ(kasix::tekst::toSingle(3.4028235e38), std::numeric_limits<float>::max());
    EXPECT_EQ(kasix::tekst::toSingle(-3.4028235e38), -std::numeric_limits<float>::max());
    EXPECT_EQ(kasix::tekst::toSingle(0x1.fffffefffffffp+127), std::numeric_limits<float>::max());
    expectFailure([] { kasix::tekst::toSingle(0x1.ffffffp+127); }, FailureCode::Overflow);
    expectFailure([] { kasix::tekst::toSingle(-0x1.ffffffp+127); }, FailureCode::Overflow);
    expectFailure([] { kasix::tekst::toSingle(1e39); }, FailureCode::Overflow);
    expectFailure([] { kasix::tekst::toSingle(-1e39); }, FailureCode::Overflow);
}

TEST(CutField, PiecesAreShorterOrEmptyWhereTheTextEnds) {
    const std::u16string text = u"0123456789ABCDE";
    EXPECT_EQ(kasix::tekst::cutField(text, 1, 13), u"0123456789ABC");
    EXPECT_EQ(kasix::tekst::cutField(text, 14, 13), u"DE");
    EXPECT_EQ(kasix::tekst::cutField(text, 15, 13), u"E");
    EXPECT_EQ(kasix::tekst::cutField(text, 16, 13), u"");
    EXPECT_EQ(kasix::tekst::cutField(text, 1000, 13), u"");
    EXPECT_EQ(kasix::tekst::cutField(u"", 1, 13), u"");
    expectFailure([&] { kasix::tekst::cutField(text, 0, 1); }, FailureCode::InvalidArgument);
}

TEST(CodePage, EveryByteSurvivesTheRoundTripInEveryCodePage) {
    for (int number : {1250, 1251, 1252}) {
        const codepage::CodePage *page = codepage::CodePage::byNumber(number);
        ASSERT_NE(page, nullptr);
        std::string all;
        for (int b = 0; b < 256; ++b) {
            all.push_back(static_cast<char>(b));
        }
        std::u16string text = page->decode(all);
        ASSERT_EQ(text.size(), 256u);
        EXPECT_EQ(page->encode(text), all) << number;
    }
}

TEST(CodePage, KnownCharactersAndUndefinedBytes) {
    const codepage::CodePage &cp1251 = *codepage::CodePage::byNumber(1251);
    EXPECT_EQ(cp1251.toChar(0xC0), u'\x0410'); // А
    EXPECT_EQ(cp1251.toChar(0xC1), u'\x0411'); // Б
    EXPECT_EQ(cp1251.toChar(0xC2), u'\x0412'); // В
    EXPECT_EQ(cp1251.toChar(0x88), u'\x20AC'); // €
    EXPECT_EQ(cp1251.toChar(0x98), u'\x0098'); // undefined: the same number
    EXPECT_EQ(cp1251.toByte(u'\x0098'), 0x98);
    EXPECT_EQ(cp1251.toByte(u'\x0410'), 0xC0);
    EXPECT_FALSE(cp1251.toByte(u'\x00C0').has_value()); // À is not in 1251
    const codepage::CodePage &cp1252 = *codepage::CodePage::byNumber(1252);
    EXPECT_EQ(cp1252.toChar(0xC0), u'\x00C0');
    EXPECT_EQ(cp1252.toChar(0x81), u'\x0081');
    EXPECT_EQ(codepage::CodePage::byNumber(437), nullptr);
}

TEST(CodePage, UnrepresentableCharactersBecomeQuestionMarks) {
    const codepage::CodePage &cp1251 = *codepage::CodePage::byNumber(1251);
    EXPECT_EQ(cp1251.encode(u"A\x00E7"
                            u"B"),
              "A?B");                                      // ç
    EXPECT_EQ(cp1251.encode(u"\xD83D\xDE00"), "?");        // one character, one "?"
    EXPECT_EQ(cp1251.encode(u"x\xD83Dy"), "x?y");          // lone high surrogate
    EXPECT_EQ(cp1251.encode(u"x\xDE00"), "x?");            // lone low surrogate at the end
    EXPECT_EQ(cp1251.encode(u"\xD83D\xD83D\xDE00"), "??"); // lone high, then a pair
    EXPECT_EQ(cp1251.encode(u"\x0410\x0411\x0412"), "\xC0\xC1\xC2");
}

TEST(CodePage, TheSettingChoosesTheCodePage) {
    struct Case {
        const char *value;
        int expected;
    };
    const Case cases[] = {
        {nullptr, 1251},  {"", 1251},       {"1250", 1250},         {"1252", 1252},
        {"cp1250", 1250}, {"CP1252", 1252}, {"windows-1251", 1251}, {"Windows-1250", 1250}};
    for (const auto &c : cases) {
        SettingGuard guard("KASIX_CODEPAGE", c.value);
        EXPECT_EQ(codepage::activeCodePage().number(), c.expected) << (c.value ? c.value : "unset");
    }
}

// The page is remembered by the setting's text: each change, also back to an
// earlier text and after a failing one, counts at the very next call.
TEST(CodePage, AChangedSettingTakesEffectAtTheNextCall) {
    const char *steps[] = {"1250", "1250", "437", "437", "1250", "1252", nullptr, "cp1250", ""};
    const int expected[] = {1250, 1250, -1, -1, 1250, 1252, 1251, 1250, 1251};
    for (size_t i = 0; i < std::size(steps); ++i) {
        SettingGuard guard("KASIX_CODEPAGE", steps[i]);
        int got = -1;
        try {
            got = codepage::activeCodePage().number();
        } catch (const platform::Failure &) {
        }
        EXPECT_EQ(got, expected[i]) << "step " << i;
    }
}

TEST(CodePage, AnUnsupportedSettingFailsWithoutRepeatingTheValue) {
    for (const char *value : {"437", "65001", "utf-8", "12511", "-1251", " 1251", "99999999999"}) {
        SettingGuard guard("KASIX_CODEPAGE", value);
        try {
            codepage::activeCodePage();
            ADD_FAILURE() << value;
        } catch (const platform::Failure &f) {
            EXPECT_EQ(f.code(), static_cast<uint32_t>(FailureCode::InvalidArgument));
            EXPECT_EQ(f.description().find(value), std::string::npos);
        }
    }
}

} // namespace
