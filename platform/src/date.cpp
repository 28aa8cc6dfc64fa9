// The date recognizer, the same on every platform: day, month and year in this
// order (see platform/date.h for what is accepted). The regional settings of a
// POSIX system name no date order that hosts of this driver use, and the
// system's own recognizer on Windows reads more than dates (it takes 32-13-09
// for a day), so the one order the driver's date texts use is read here.
#include "platform/date.h"

#include <array>

namespace platform {
namespace {

bool readNumber(std::u16string_view text, size_t &pos, int &value, size_t &digits) {
    value = 0;
    digits = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && digits < 5) {
        value = value * 10 + (text[pos] - u'0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

bool isDate(std::u16string_view text) {
    size_t pos = 0;
    int day = 0, month = 0, year = 0;
    size_t digits = 0;
    if (!readNumber(text, pos, day, digits) || digits > 2 || pos >= text.size()) {
        return false;
    }
    char16_t separator = text[pos];
    if (separator != u'-' && separator != u'.' && separator != u'/') {
        return false;
    }
    ++pos;
    if (!readNumber(text, pos, month, digits) || digits > 2 || pos >= text.size() ||
        text[pos] != separator) {
        return false;
    }
    ++pos;
    if (!readNumber(text, pos, year, digits) || pos != text.size()) {
        return false;
    }
    if (digits == 1 || digits == 2) {
        year += year < 30 ? 2000 : 1900;
    } else if (digits != 4) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int length = lengths[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
    return day <= length;
}

} // namespace platform
