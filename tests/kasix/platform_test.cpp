// The platform services the driver uses: date recognizer, picture formatting,
// memory read, settings, clock.
#include "fixture.h"
#include "platform/date.h"
#include "platform/memory.h"
#include "platform/regional.h"
#include "platform/settings.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

std::u16string ascii(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

// The month must be 1 to 12, since it indexes the table unchecked. 2000 is divisible by 400 and
// gives February 29 days; 1900 gives 28.
int daysIn(int month, int year) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

TEST(DateRecognizer, EveryRealDayInDdMmYyIsAcceptedAndNoOther) {
    for (int yy = 0; yy < 100; ++yy) {
        // Two-digit years below 30 belong to 2000, the rest to 1900. The century matters here for
        // 00 alone: 2000 is a leap year and 1900 is not, while for 01 to 99 both centuries agree.
        int year = yy < 30 ? 2000 + yy : 1900 + yy;
        // Months and days run one step past both ends of their ranges, so 00, 13 and 32 are tried
        // too.
        for (int month = 0; month <= 13; ++month) {
            for (int day = 0; day <= 32; ++day) {
                char text[16];
                std::snprintf(text, sizeof text, "%02d-%02d-%02d", day, month, yy);
                // The month test has to stay first: it keeps months 0 and 13 away from the table
                // in daysIn.
                bool real = month >= 1 && month <= 12 && day >= 1 && day <= daysIn(month, year);
                ASSERT_EQ(platform::isDate(ascii(text)), real) << text;
            }
        }
    }
}

TEST(DateRecognizer, TextsThatAreNoDate) {
    for (const char16_t *text :
         {u"", u"ab-cd-ef", u"05-03-", u"05-03", u"--", u"05-03-09x", u"05-03-09 ", u" 05-03-09",
          u"05-03/09", u"05-03-123", u"005-03-09", u"05-003-09", u"+5-03-09", u"05-03--9",
          u"31-04-09", u"29-02-09", u"30-02-00", u"00-01-09", u"\xFF10\xFF15-03-09"}) {
        EXPECT_FALSE(platform::isDate(text)) << std::u16string(text).size();
    }
}

TEST(DateRecognizer, OtherAcceptedForms) {
    // Day, month and year in this order only: "." and "/" as separators, one-digit
    // day, month or year, four-digit years.
    for (const char16_t *text : {u"5-3-9", u"05.03.09", u"05/03/2009", u"29-02-2000", u"29-02-00",
                                 u"29-02-08", u"31-12-99"}) {
        EXPECT_TRUE(platform::isDate(text));
    }
    // A four-digit year is taken as written, so 1900 is no leap year here although 29-02-00 above
    // passes as 2000.
    EXPECT_FALSE(platform::isDate(u"29-02-1900"));
    EXPECT_FALSE(platform::isDate(u"12-31-09")); // month-day order is not read
}

struct PictureCase {
    double value;
    const char16_t *picture;
    const char16_t *expected;
};

TEST(PictureFormat, RoundsHalfAwayFromZeroOnTheExactValue) {
    const platform::RegionalSeparators point{u".", u","};
    // # writes a digit where the number has one and 0 writes it regardless: 0.5 gives .50 with
    // #########.00 and 0.50 with 0.00. Rounding looks at the stored double: 0.125 is stored
    // exactly, a true half, and becomes .13.
    const PictureCase cases[] = {
        {1500, u"#########.00", u"1500.00"},
        {45.5, u"#########.00", u"45.50"},
        {0.5, u"#########.00", u".50"},
        {0, u"#########.00", u".00"},
        {-5, u"#########.00", u"-5.00"},
        {2, u"#########.000", u"2.000"},
        {0.125, u"#########.00", u".13"},
        {-0.125, u"#########.00", u"-.13"},
        {0.375, u"#########.00", u".38"},
        {0.995, u"#########.00", u".99"},  // the double lies below .995
        {9.995, u"#########.00", u"9.99"}, // likewise
        {0.005, u"#########.00", u".01"},  // the double lies above .005
        {99.995000000000005, u"0.00", u"100.00"},
        {-0.001, u"#########.00", u".00"}, // rounds to zero: no minus sign
        {-0.0, u"#########.00", u".00"},
        {1e10, u"#########.00", u"10000000000.00"},
        {123456789012345678.0, u"0.0", u"123456789012345680.0"},
        {0.5, u"0.00", u"0.50"},
        {7, u"000", u"007"},
        {1234567.891, u"#,##0.00", u"1,234,567.89"},
        {1.5, u"#.##", u"1.5"},
        {2, u"#.##", u"2."},
        {2.5, u"#", u"3"},
        {-2.5, u"#", u"-3"},
        {12.5, u"Iznos: #.00 den", u"Iznos: 12.50 den"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::formatPicture(c.value, c.picture, point), c.expected) << c.value;
    }
}

TEST(PictureFormat, UsesTheGivenSeparatorsAndWritesNoNonFiniteValue) {
    // The decimal separator comes first, the grouping one second. Pictures keep "." and "," in any
    // region; the output swaps them.
    const platform::RegionalSeparators comma{u",", u"."};
    EXPECT_EQ(platform::formatPicture(12.5, u"#########.00", comma), u"12,50");
    EXPECT_EQ(platform::formatPicture(1234567.5, u"#,##0.00", comma), u"1.234.567,50");
    const platform::RegionalSeparators point{u".", u","};
    // Non-finite values give an empty text, not a failure, so a caller that must not lose the
    // number has to check first.
    EXPECT_EQ(platform::formatPicture(std::nan(""), u"0.00", point), u"");
    EXPECT_EQ(platform::formatPicture(INFINITY, u"0.00", point), u"");
    EXPECT_EQ(platform::formatPicture(-INFINITY, u"0.00", point), u"");
    // The largest double, about 1.8e308, has 309 digits before the point.
    EXPECT_EQ(platform::formatPicture(std::numeric_limits<double>::max(), u"0", point).size(),
              309u);
    EXPECT_EQ(platform::formatPicture(std::numeric_limits<double>::denorm_min(), u"0.00", point),
              u"0.00");
}

TEST(RegionalSeparators, CLocaleUsesAPoint) {
    // The locale is set here because the machine running the test may use another one.
    kasix_test::SettingGuard all("LC_ALL", "C");
    EXPECT_EQ(platform::regionalSeparators().decimal, u".");
}

TEST(Memory, ReadsTheBytesAtAnAddress) {
    const unsigned char bytes[] = {0x00, 0x7F, 0x80, 0xFF};
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Bytes from 0x80 up must come back as 128 to 255; a signed result would turn 0x80 into
        // -128 and fail the comparison.
        EXPECT_EQ(platform::readByte(platform::addressOf(bytes) + i), bytes[i]);
    }
}

TEST(Settings, ReadsTheEnvironment) {
    kasix_test::SettingGuard guard("KASIX_TEST_SETTING", "value");
    EXPECT_EQ(platform::readSetting("KASIX_TEST_SETTING"), std::optional<std::string>("value"));
    // A null value stands for a variable that is not set, which must read as no value rather than
    // as an empty text.
    kasix_test::SettingGuard none("KASIX_TEST_SETTING_UNSET", nullptr);
    EXPECT_FALSE(platform::readSetting("KASIX_TEST_SETTING_UNSET").has_value());
}

TEST(SystemClock, SecondsOfTheMinute) {
    int s = platform::systemClock().localSeconds();
    EXPECT_GE(s, 0);
    // 60 is allowed because the C library counts a leap second as second 60.
    EXPECT_LE(s, 60);
}

} // namespace
