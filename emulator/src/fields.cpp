#include "fields.h"

#include "codepage/codepage.h"
#include "platform/utf.h"

#include <charconv>
#include <cstdio>

namespace emu {
namespace {

// The printer's character set is code page 1251, whatever the host's setting.
const codepage::CodePage &page1251() {
    static const codepage::CodePage &page = *codepage::CodePage::byNumber(1251);
    return page;
}

uint32_t codePoint(uint8_t b) {
    return page1251().toChar(b);
}

int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}

const int64_t kEpochDays = daysFromCivil(2000, 1, 1);

bool digits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

int num(std::string_view s) {
    int v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

std::string cp1251ToUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        platform::utf::appendUtf8(out, codePoint(b));
    }
    return out;
}

Bytes utf8ToCp1251(std::string_view s) {
    Bytes out;
    for (size_t i = 0; i < s.size();) {
        const platform::utf::Decoded d = platform::utf::decodeUtf8(s, i);
        i += d.length;
        uint8_t mapped = '?'; // also for a broken sequence (U+FFFD is not in the code page)
        if (d.value <= 0xFFFF) {
            mapped = page1251().toByte(static_cast<char16_t>(d.value)).value_or('?');
        }
        out.push_back(mapped);
    }
    return out;
}

std::optional<int64_t> parseUnsigned(std::string_view s, int decimals) {
    size_t dot = s.find('.');
    std::string_view ip = s.substr(0, dot);
    std::string_view fp = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    if (ip.empty() && fp.empty()) {
        return std::nullopt;
    }
    if ((!ip.empty() && !digits(ip)) || (!fp.empty() && !digits(fp)) || ip.size() > 12 ||
        fp.size() > static_cast<size_t>(decimals)) {
        return std::nullopt;
    }
    if (dot != std::string_view::npos && fp.empty() && ip.empty()) {
        return std::nullopt;
    }
    int64_t v = 0;
    for (char c : ip) {
        v = v * 10 + (c - '0');
    }
    for (int k = 0; k < decimals; ++k) {
        v = v * 10 + (static_cast<size_t>(k) < fp.size() ? fp[k] - '0' : 0);
    }
    return v;
}

std::string moneyText(Money m) {
    uint64_t v = m < 0 ? static_cast<uint64_t>(-(m + 1)) + 1 : static_cast<uint64_t>(m);
    char buf[32];
    char *p = std::to_chars(buf, buf + sizeof buf, v / 100).ptr;
    *p++ = '.';
    *p++ = static_cast<char>('0' + v % 100 / 10);
    *p++ = static_cast<char>('0' + v % 10);
    std::string out;
    out.reserve(static_cast<size_t>(p - buf) + 1);
    if (m < 0) {
        out += '-';
    }
    out.append(buf, p);
    return out;
}

std::string formatMoney(Money m, size_t width) {
    std::string t = moneyText(m < 0 ? -m : m);
    if (t.size() >= width) {
        return m < 0 ? "-" + t : t;
    }
    std::string out(width - t.size(), '0');
    if (m < 0) {
        out[0] = '-';
    }
    out += t;
    return out;
}

std::string quantityText(int64_t milli) {
    char buf[32];
    char *p = std::to_chars(buf, buf + sizeof buf, milli / 1000).ptr;
    *p++ = '.';
    int64_t f = milli % 1000;
    *p++ = static_cast<char>('0' + f / 100);
    *p++ = static_cast<char>('0' + f / 10 % 10);
    *p++ = static_cast<char>('0' + f % 10);
    return std::string(buf, p);
}

std::string zeroPadded(uint64_t v, size_t width) {
    char buf[24];
    char *p = std::to_chars(buf, buf + sizeof buf, v).ptr;
    size_t n = static_cast<size_t>(p - buf);
    std::string out(n < width ? width - n : 0, '0');
    out.append(buf, p);
    return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string_view::npos ? p : p - start));
        if (p == std::string_view::npos) {
            return out;
        }
        start = p + 1;
    }
}

bool validDate(int y, int m, int d) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) {
        return false;
    }
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int max = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    return d <= max;
}

int64_t toSeconds(const DateTime &t) {
    int64_t days =
        daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) -
        kEpochDays;
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

DateTime fromSeconds(int64_t s) {
    int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
    int64_t rem = s - days * 86400;
    int64_t z = days + kEpochDays + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    DateTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>(rem / 60 % 60);
    t.second = static_cast<int>(rem % 60);
    return t;
}

std::string formatDateTime(const DateTime &t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d %02d:%02d:%02d", t.day, t.month, t.year % 100,
                  t.hour, t.minute, t.second);
    return buf;
}

std::optional<DateTime> parseDdMMyy(std::string_view s) {
    if (s.size() != 6 || !digits(s)) {
        return std::nullopt;
    }
    DateTime t;
    t.day = num(s.substr(0, 2));
    t.month = num(s.substr(2, 2));
    t.year = 2000 + num(s.substr(4, 2));
    if (!validDate(t.year, t.month, t.day)) {
        return std::nullopt;
    }
    return t;
}

std::optional<DateTime> parseClockSetting(std::string_view s) {
    if (s.size() < 8 || s[2] != '-' || s[5] != '-') {
        return std::nullopt;
    }
    std::string_view dd = s.substr(0, 2), mm = s.substr(3, 2), yy = s.substr(6, 2);
    if (!digits(dd) || !digits(mm) || !digits(yy)) {
        return std::nullopt;
    }
    std::string_view rest = s.substr(8);
    size_t blanks = 0;
    while (blanks < rest.size() && rest[blanks] == ' ') {
        ++blanks;
    }
    if (blanks == 0) {
        return std::nullopt;
    }
    rest = rest.substr(blanks);
    // H:MM, HH:MM, optionally :SS
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2) {
        return std::nullopt;
    }
    std::string_view hh = rest.substr(0, colon);
    std::string_view after = rest.substr(colon + 1);
    std::string_view mi = after.substr(0, 2);
    std::string_view ss;
    if (after.size() > 2) {
        if (after[2] != ':' || after.size() != 5) {
            return std::nullopt;
        }
        ss = after.substr(3, 2);
    }
    if (!digits(hh) || mi.size() != 2 || !digits(mi) || (!ss.empty() && !digits(ss))) {
        return std::nullopt;
    }
    DateTime t;
    t.day = num(dd);
    t.month = num(mm);
    t.year = 2000 + num(yy);
    t.hour = num(hh);
    t.minute = num(mi);
    t.second = ss.empty() ? 0 : num(ss);
    if (!validDate(t.year, t.month, t.day) || t.hour > 23 || t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    return t;
}

} // namespace emu
