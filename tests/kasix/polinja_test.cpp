// Field formatting: the printer's number form, tax groups, text pieces, LNStr.
#include "Polinja.h"
#include "codepage/codepage.h"
#include "fixture.h"
#include "platform/regional.h"

#include <cmath>
#include <limits>

using kasix::Text;
using kasix_test::expectFailure;
using kasix_test::SettingGuard;
using platform::FailureCode;
namespace polinja = kasix::polinja;

namespace {

struct FormatCase {
    float value;
    const char16_t *pattern;
    const char16_t *expected;
};

TEST(FormatirajBroj, PrinterNumberFormAtItsBounds) {
    // kIznos writes two decimals, kKolicina three, and neither writes a zero before the point. The
    // float's exact value decides the rounding: 0.0625 is a true half at three decimals and
    // becomes .063, while 0.0005f is stored just above 0.0005 and becomes .001.
    const FormatCase cases[] = {
        {1500.0f, polinja::kIznos, u"1500.00"},
        {45.5f, polinja::kIznos, u"45.50"},
        {0.5f, polinja::kIznos, u".50"},
        {0.0f, polinja::kIznos, u".00"},
        {-0.0f, polinja::kIznos, u".00"},
        {-5.0f, polinja::kIznos, u"-5.00"},
        {2.0f, polinja::kKolicina, u"2.000"},
        {0.0f, polinja::kKolicina, u".000"},
        {0.125f, polinja::kIznos, u".13"}, // exactly halfway: away from zero
        {-0.125f, polinja::kIznos, u"-.13"},
        {2.5f, polinja::kKolicina, u"2.500"},
        {0.0625f, polinja::kKolicina, u".063"},
        {-0.0625f, polinja::kKolicina, u"-.063"},
        {1.005f, polinja::kIznos, u"1.00"}, // the float lies below 1.005
        {1.015f, polinja::kIznos, u"1.01"}, // the float lies below 1.015 too
        {1.125f, polinja::kIznos, u"1.13"}, // exactly halfway
        {0.0005f, polinja::kKolicina, u".001"},
        {-0.001f, polinja::kIznos, u".00"}, // rounds to zero: no minus sign
        {-0.004f, polinja::kIznos, u".00"},
        {-0.005f, polinja::kIznos, u".00"}, // the float lies just above -0.005
        {-0.375f, polinja::kIznos, u"-.38"},
        {0.999f, polinja::kIznos, u"1.00"},
        {9999999.0f, polinja::kIznos, u"9999999.00"},
        {16777215.0f, polinja::kIznos, u"16777215.00"}, // every digit of an exact float
        {1e10f, polinja::kIznos, u"10000000000.00"},    // more digits than the pattern's #
        {-1e10f, polinja::kIznos, u"-10000000000.00"},
        {std::numeric_limits<float>::max(), polinja::kIznos,
         u"340282346638528859811704183484516925440.00"},
        {std::numeric_limits<float>::denorm_min(), polinja::kIznos, u".00"},
        {std::numeric_limits<float>::min(), polinja::kKolicina, u".000"},
    };
    const platform::RegionalSeparators point{u".", u","};
    for (const auto &c : cases) {
        EXPECT_EQ(polinja::FormatirajBroj(c.value, c.pattern, point), c.expected) << c.value;
    }
}

TEST(FormatirajBroj, AlwaysAPointWhateverTheRegionalSeparators) {
    // The last region has a decimal separator of two characters, so replacing a single character
    // would not be enough. No grouping separator may show up either, which 1e10 checks.
    const platform::RegionalSeparators regions[] = {
        {u",", u"."}, {u".", u","}, {u",", u"\x00A0"}, {u"\x066B", u"\x066C"}, {u"::", u" "}};
    for (const auto &r : regions) {
        EXPECT_EQ(polinja::FormatirajBroj(12.5f, polinja::kIznos, r), u"12.50");
        EXPECT_EQ(polinja::FormatirajBroj(-0.5f, polinja::kKolicina, r), u"-.500");
        EXPECT_EQ(polinja::FormatirajBroj(1e10f, polinja::kIznos, r), u"10000000000.00");
    }
    SettingGuard locale("LC_ALL", "C");
    // The third argument is left out here; the locale is set first so that the default does not
    // depend on the machine.
    EXPECT_EQ(polinja::FormatirajBroj(12.5f, polinja::kIznos), u"12.50");
}

TEST(FormatirajBroj, NonFiniteValuesAreRefused) {
    // platform::formatPicture writes an empty text for such values; here they must fail, or a
    // command could go out with its number missing.
    expectFailure([] { polinja::FormatirajBroj(std::nanf(""), polinja::kIznos); },
                  FailureCode::InvalidArgument);
    expectFailure([] { polinja::FormatirajBroj(INFINITY, polinja::kIznos); },
                  FailureCode::Overflow);
    expectFailure([] { polinja::FormatirajBroj(-INFINITY, polinja::kKolicina); },
                  FailureCode::Overflow);
}

TEST(DanocnaGrupa, PercentagesToGroupsAtTheBounds) {
    struct Case {
        float procent;
        char16_t expected; // code page 1251: 192 А, 193 Б, 194 В
    };
    const Case cases[] = {
        {18.0f, u'\x0410'},
        {15.0f, u'\x0410'},
        {std::nextafter(15.0f, 0.0f), u'\x0411'},
        {14.99f, u'\x0411'},
        {5.0f, u'\x0411'},
        {0.001f, u'\x0411'},
        {std::nextafter(0.001f, 0.0f), u'\x0412'},
        {0.0f, u'\x0412'},
        {-0.0f, u'\x0412'},
        {-1.0f, u'\x0412'},
        {INFINITY, u'\x0410'},
        {-INFINITY, u'\x0412'},
        {std::numeric_limits<float>::max(), u'\x0410'},
    };
    SettingGuard cp("KASIX_CODEPAGE", nullptr);
    for (const auto &c : cases) {
        EXPECT_EQ(polinja::DanocnaGrupa(c.procent, codepage::activeCodePage()), c.expected)
            << c.procent;
    }
    expectFailure([] { polinja::DanocnaGrupa(std::nanf(""), codepage::activeCodePage()); },
                  FailureCode::InvalidArgument);
}

TEST(DanocnaGrupa, TheCodesAreThoseOfTheActiveCodePage) {
    const codepage::CodePage &page = *codepage::CodePage::byNumber(1252);
    EXPECT_EQ(polinja::DanocnaGrupa(18.0f, page), u'\x00C0');
    EXPECT_EQ(polinja::DanocnaGrupa(5.0f, page), u'\x00C1');
    EXPECT_EQ(polinja::DanocnaGrupa(0.0f, page), u'\x00C2');
}

struct SplitCase {
    Text text;
    int16_t width;
    Text first;
    Text second;
};

TEST(PodeliTekst, CutsAtTheRightmostBlankWithinTheWidth) {
    const Text letters25(25, u'A'), letters30(30, u'B');
    // Blanks at both ends are trimmed first. "Sok od portokal 1 litar" has blanks at 4, 7, 16 and
    // 18: width 19 cuts at 18 and drops that blank, and width 23 holds the whole text. With no
    // blank in reach the text is cut at the width and nothing is dropped, so a blank right behind
    // the cut stays in the second piece.
    const SplitCase cases[] = {
        {u"Sok od portokal 1 litar", 19, u"Sok od portokal 1", u"litar"},
        {u"Sok od portokal 1 litar", 25, u"Sok od portokal 1 litar", u""},
        {u"Sok od portokal 1 litar", 23, u"Sok od portokal 1 litar", u""},
        {u"Sok od portokal 1 litar", 22, u"Sok od portokal 1", u"litar"},
        {u"  ABC  ", 10, u"ABC", u""},
        {letters25 + u" XYZ", 25, letters25, u" XYZ"}, // blank at width + 1 is no cut point
        {letters30, 25, Text(25, u'B'), Text(5, u'B')},
        {u"AB  CDEFG", 4, u"AB ", u"CDEFG"}, // first piece keeps a blank
        {u"", 0, u"", u""},
        {u"", 25, u"", u""},
        {u"     ", 3, u"", u""},
        {u"ABC", 0, u"", u"ABC"},
        {u" A B", 1, u"A", u" B"},
        {u"A BC", 1, u"A", u" BC"},
        {u"AB CD", 3, u"AB", u"CD"},
        {u"AB C", 1, u"A", u"B C"},
        {u"\tA\t", 2, u"\tA", u"\t"}, // only code 32 is trimmed
        {u"A\nB C", 3, u"A\nB", u" C"},
    };
    for (const auto &c : cases) {
        // Old contents in both pieces show that they are overwritten, also when the result is
        // empty.
        Text first = u"old", second = u"old";
        polinja::PodeliTekst(c.text, first, second, c.width);
        EXPECT_EQ(first, c.first) << std::string(c.text.begin(), c.text.end()) << " / " << c.width;
        EXPECT_EQ(second, c.second)
            << std::string(c.text.begin(), c.text.end()) << " / " << c.width;
    }
}

TEST(PodeliTekst, NegativeWidthAndOverlongText) {
    Text a, b;
    expectFailure([&] { polinja::PodeliTekst(u"x", a, b, -1); }, FailureCode::InvalidArgument);
    // A text of blanks is empty once trimmed and needs no cut, so the same width of -1 does not
    // fail.
    polinja::PodeliTekst(u"   ", a, b, -1);
    EXPECT_EQ(a, u"");
    EXPECT_EQ(b, u"");
    Text longest(32767, u'x');
    // The limit of 32767 counts after trimming: four extra blanks are accepted, while 32768
    // letters overflow.
    polinja::PodeliTekst(u"  " + longest + u"  ", a, b, 25);
    EXPECT_EQ(a.size(), 25u);
    EXPECT_EQ(b.size(), 32767u - 25u);
    expectFailure([&] { polinja::PodeliTekst(Text(32768, u'x'), a, b, 25); },
                  FailureCode::Overflow);
}

TEST(LNStr, ZeroFilledToTheWidthAndNeverCut) {
    struct Case {
        int32_t iW;
        int16_t wdolz;
        Text expected;
    };
    // Zeros go in front of the finished text, sign included, so -5 at width 4 gives 00-5. A text
    // as long as the width or longer stays whole, and a width of zero or less adds nothing.
    const Case cases[] = {
        {7, 4, u"0007"},
        {12345, 4, u"12345"},
        {-5, 4, u"00-5"},
        {0, 3, u"000"},
        {5, 0, u"5"},
        {5, -3, u"5"},
        {5, std::numeric_limits<int16_t>::min(), u"5"},
        {9999, 4, u"9999"},
        {0, 1, u"0"},
        {std::numeric_limits<int32_t>::min(), 12, u"0-2147483648"},
        {std::numeric_limits<int32_t>::max(), 4, u"2147483647"},
    };
    kasix_test::FixedClock clock;
    kasix::Kasix k(&clock, nullptr);
    for (const auto &c : cases) {
        // The arguments are named variables so that they can be checked after the call, which must
        // leave them as they were.
        const int32_t iW = c.iW;
        const int16_t wdolz = c.wdolz;
        EXPECT_EQ(k.LNStr(iW, wdolz), c.expected) << c.iW << " " << c.wdolz;
        EXPECT_EQ(iW, c.iW);
        EXPECT_EQ(wdolz, c.wdolz);
    }
    // 32767 is the largest width an int16_t can hold: 32766 zeros and the digit.
    Text widest = polinja::LNStr(1, 32767);
    EXPECT_EQ(widest.size(), 32767u);
    EXPECT_EQ(widest.back(), u'1');
}

} // namespace
