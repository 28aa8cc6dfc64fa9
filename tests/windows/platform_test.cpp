// The platform/win32 backends under the system's own services: the ANSI code
// page and its override, the user's regional separators, the date recognizer,
// the clock, the memory read, and the wide-text helpers.
#include "codepage/codepage.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/date.h"
#include "platform/failure.h"
#include "platform/memory.h"
#include "platform/regional.h"
#include "platform/settings.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedSetting {
public:
    // The name is kept as a pointer, not copied, so it must outlive the object; the string
    // literals passed here do. The environment belongs to the whole process, so the change is
    // visible to all code run within the scope.
    ScopedSetting(const wchar_t *name, const wchar_t *value) : name_(name) {
        wchar_t old[256];
        DWORD n = GetEnvironmentVariableW(name, old, 256);
        // The call returns 0 for a variable that is not there, and the size it needs when 256
        // characters are too few. Only a count in between means that the buffer holds the value.
        had_ = n > 0 && n < 256;
        if (had_) {
            old_ = old;
        }
        SetEnvironmentVariableW(name, value);
    }
    // A null value deletes the variable, so one that was absent before is absent again.
    ~ScopedSetting() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

private:
    const wchar_t *name_;
    bool had_ = false;
    std::wstring old_;
};

TEST(Win32CodePage, DefaultIsTheAnsiCodePageAndTheSettingOverridesIt) {
    EXPECT_EQ(platform::defaultCodePage(), static_cast<int>(GetACP()));
    {
        // Each block ends its override before the next begins. The differing results within one
        // process need activeCodePage() to look at the setting again on later calls.
        ScopedSetting cp(L"KASIX_CODEPAGE", L"1251");
        EXPECT_EQ(codepage::activeCodePage().number(), 1251);
        // Tax group A is byte 0xC0 in 1251: CYRILLIC CAPITAL LETTER A.
        EXPECT_EQ(codepage::activeCodePage().toChar(0xC0), u'\u0410');
    }
    {
        ScopedSetting cp(L"KASIX_CODEPAGE", L"windows-1250");
        EXPECT_EQ(codepage::activeCodePage().number(), 1250);
    }
    {
        // Leading digits are not enough: trailing junk must fail, not select page 437.
        ScopedSetting cp(L"KASIX_CODEPAGE", L"437x");
        EXPECT_THROW(codepage::activeCodePage(), platform::Failure);
    }
}

TEST(Win32CodePage, EveryByteSurvivesTheRoundTrip) {
    ScopedSetting cp(L"KASIX_CODEPAGE", L"1251");
    const codepage::CodePage &page = codepage::activeCodePage();
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    // Byte 0x98 has no character assigned in 1251, yet it must come back too.
    for (int b = 0; b < 256; ++b) {
        auto back = page.toByte(page.toChar(static_cast<uint8_t>(b)));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b);
    }
}

TEST(Win32Settings, ReadsTheEnvironmentAsUtf8) {
    {
        ScopedSetting s(L"KL_TEST_SETTING", L"\u0410b");
        auto v = platform::readSetting("KL_TEST_SETTING");
        ASSERT_TRUE(v.has_value());
        // U+0410 is D0 90 in UTF-8. The literal is split because the b would otherwise be read as
        // another hex digit of \x90.
        EXPECT_EQ(*v, "\xD0\x90"
                      "b");
    }
    EXPECT_FALSE(platform::readSetting("KL_TEST_SETTING").has_value());
}

// The system's converter, for comparison.
std::wstring systemWide(const std::string &utf8) {
    // The first call only measures. Passing the size keeps embedded zeros, and empty input gives
    // 0, which leaves the result empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    }
    return out;
}

TEST(Win32WideText, AgreesWithTheSystemOnWellFormedTextAndKeepsTheCodecRuleOnBrokenText) {
    // The four-byte sequence is U+1F600, which takes two UTF-16 units. The last text needs its
    // explicit length 3, or it would end at the zero after x.
    const std::string texts[] = {"", "Kasix.dll", "\xD0\x9A\xD0\xB0\xD1\x81\xD0\xB0 \xE2\x82\xAC",
                                 "a\xF0\x9F\x98\x80"
                                 "b",
                                 std::string("x\0y", 3)};
    for (const std::string &t : texts) {
        const std::wstring w = platform::win::wide(t);
        EXPECT_EQ(w, systemWide(t)) << t;
        EXPECT_EQ(platform::win::utf8(w), t);
        EXPECT_EQ(platform::win::wide(platform::win::utf16(w)), w);
    }
    EXPECT_EQ(platform::win::wide(u"\u0416\U0001F600"), L"\u0416\U0001F600");
    EXPECT_EQ(platform::win::utf16(L"\u0416\U0001F600"), u"\u0416\U0001F600");
    // Broken input: one U+FFFD per ill-formed piece, as everywhere in the project.
    EXPECT_EQ(platform::win::wide(std::string("\xC0\x80"
                                              "a\xE2\x82")),
              L"\xFFFD\xFFFD"
              L"a\xFFFD");
    // A high surrogate without its partner has no UTF-8 form, so it becomes EF BF BD, which is
    // U+FFFD.
    const std::wstring lone = {L'a', wchar_t(0xD800), L'b'};
    EXPECT_EQ(platform::win::utf8(lone), "a\xEF\xBF\xBD"
                                         "b");
}

// The user's decimal and thousands separators, changed the way the control
// panel changes them, and restored afterwards.
class Win32Regional : public ::testing::Test {
protected:
    void SetUp() override {
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal_, 8);
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousands_, 8);
    }
    // GoogleTest runs this even after a failed ASSERT in the test body. That matters because
    // SetLocaleInfoW changes the user's own settings, not just this process.
    void TearDown() override {
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal_);
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousands_);
    }
    wchar_t decimal_[8] = {};
    wchar_t thousands_[8] = {};
};

TEST_F(Win32Regional, FollowsTheUserSeparators) {
    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, L","));
    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, L"."));
    platform::RegionalSeparators s = platform::regionalSeparators();
    EXPECT_EQ(s.decimal, u",");
    EXPECT_EQ(s.thousands, u".");
    EXPECT_EQ(platform::formatNumber(12.5, u"#########.00"), u"12,50");
    // The comma and point in the pattern are placeholders that the user's separators replace.
    // 1234567.125 is exact in binary, so this is a true tie: .13 shows halves rounding away from
    // zero, where half-to-even would give .12.
    EXPECT_EQ(platform::formatNumber(1234567.125, u"#,##0.00"), u"1.234.567,13");

    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, L"."));
    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, L","));
    // With only # before the point, a zero integer part is left out. The separators changed in
    // mid-test, so values kept from the first half would fail here.
    EXPECT_EQ(platform::formatNumber(-0.125, u"#########.00"), u"-.13");
    EXPECT_EQ(platform::formatNumber(1234567.125, u"#,##0.00"), u"1,234,567.13");
}

TEST(Win32Date, RecognizesDayMonthYearAndRefusesNonDates) {
    struct Case {
        const char16_t *text;
        bool date;
    };
    // 29-02-00 is a date only if year 00 means 2000, since 1900 was not a leap year. A time is
    // refused both alone and after a valid date.
    const Case cases[] = {
        {u"31-12-09", true},        {u"05-03-09", true},  {u"29-02-00", true},
        {u"01-01-30", true},        {u"28-02-09", true},  {u"31.12.2009", true},
        {u"ab-cd-ef", false},       {u"", false},         {u"32-13-09", false},
        {u"12:30", false},          {u"00-00-00", false}, {u"--", false},
        {u"31-12-09 10:00", false},
    };
    for (const Case &c : cases) {
        std::u16string t = c.text;
        EXPECT_EQ(platform::isDate(t), c.date) << std::string(t.begin(), t.end());
    }
}

TEST(Win32Clock, GivesTheSecondsOfTheLocalTime) {
    SYSTEMTIME before{};
    GetLocalTime(&before);
    // The reading is taken between two others, so a tick is harmless: with 59 before and 0 after,
    // either value passes.
    int s = platform::systemClock().localSeconds();
    SYSTEMTIME after{};
    GetLocalTime(&after);
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 60);
    EXPECT_TRUE(s == before.wSecond || s == after.wSecond) << s;
}

TEST(Win32Memory, ReadsEachByteOfABuffer) {
    // The values lie on both sides of 0x80: a sign-extended read would turn 0xFF into -1 instead
    // of 255.
    const unsigned char buffer[] = {0x00, 0x7F, 0x80, 0xC0, 0xFF};
    for (size_t i = 0; i < sizeof buffer; ++i) {
        EXPECT_EQ(platform::readByte(platform::addressOf(buffer + i)), buffer[i]);
    }
}

TEST(Win32Memory, ReadsATextUpToItsZeroOrTheLimit) {
    const unsigned char text[] = {'J', 0xC0, 0x80, 0x00, 'x'};
    uint8_t out[8] = {};
    // The count leaves out the zero, and the x behind it is not reached. C0 80 must arrive as raw
    // bytes, not decoded.
    EXPECT_EQ(platform::readText(platform::addressOf(text), out, 8), 3u);
    EXPECT_EQ(out[1], 0xC0);
    EXPECT_EQ(out[2], 0x80);
    // Here the limit ends the read before the zero does.
    EXPECT_EQ(platform::readText(platform::addressOf(text), out, 2), 2u);
    EXPECT_EQ(platform::readText(platform::addressOf(text + 3), out, 8), 0u);
}

} // namespace
