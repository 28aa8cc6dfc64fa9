// Text helpers of the printer: its 8-bit character set (code page 1251) to
// UTF-8 for the paper roll, money and quantity fields in the printer's number
// form, and the printer's calendar clock. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

using Bytes = std::vector<uint8_t>;
using Money = int64_t; // hundredths

// One byte of code page 1251 as UTF-8; a byte the code page leaves undefined
// stands for the character with the same number.
std::string cp1251ToUtf8(std::span<const uint8_t> bytes);
inline std::string cp1251ToUtf8(std::string_view s) {
    return cp1251ToUtf8(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(s.data()), s.size()));
}
// UTF-8 to code page 1251; characters outside it become '?'.
Bytes utf8ToCp1251(std::string_view utf8);

// "[digits][.d[d]]": at least one digit, at most `decimals` after the point,
// no sign, at most 12 integer digits. Returns the value scaled by 10^decimals.
std::optional<int64_t> parseUnsigned(std::string_view s, int decimals);
// "0000000150.25": the value in hundredths, zero-padded to `width` characters
// (a minus sign takes the first place).
std::string formatMoney(Money m, size_t width = 13);
// "150.25", no padding.
std::string moneyText(Money m);
// "2.000"
std::string quantityText(int64_t milli);
// Zero-padded decimal.
std::string zeroPadded(uint64_t v, size_t width);

// The parts of `s` between the separators (one more than there are separators).
std::vector<std::string_view> split(std::string_view s, char sep);

// A civil date and time.
struct DateTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// Seconds since 2000-01-01 00:00:00 of the civil calendar (no time zone).
int64_t toSeconds(const DateTime &t);
DateTime fromSeconds(int64_t s);
bool validDate(int year, int month, int day);
// "dd-MM-yy HH:MM:SS"
std::string formatDateTime(const DateTime &t);
// "ddMMyy" (years 2000..2099); nullopt when not a real day.
std::optional<DateTime> parseDdMMyy(std::string_view s);
// "dd-MM-yy" then blanks, then "HH:MM" with optional ":SS"; nullopt otherwise.
std::optional<DateTime> parseClockSetting(std::string_view s);

} // namespace emu
