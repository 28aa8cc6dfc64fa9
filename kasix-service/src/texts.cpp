/*
 * Converts between the texts exchanged with the printer or clients and typed values: money in
 * hundredths, quantities in thousandths, answer fields and status bytes. The answer readers share
 * one path: splitFields cuts at the commas, the field count is checked, then parseUnsignedInt and
 * parseMoney read the numbers, and one bad field discards the whole answer. No function here keeps
 * state, but statusBytes depends on the active code page.
 */
#include "texts.h"

#include "codepage/codepage.h"
#include "platform/utf.h"

#include <cmath>
#include <cstdio>

namespace service {

std::u16string toUtf16(std::string_view utf8) {
    return platform::utf::toUtf16(utf8);
}
std::string toUtf8(std::u16string_view text) {
    return platform::utf::toUtf8(text);
}

namespace {

// Accepts digits only, so a sign, a space or an empty text gives nothing. At most 18 digits keeps
// the value below the int64_t maximum, so the loop needs no overflow check.
std::optional<int64_t> parseUnsignedInt(std::string_view s) {
    if (s.empty() || s.size() > 18) {
        return std::nullopt;
    }
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

// The fraction may be absent but otherwise needs exactly two digits: "12" gives 1200, "12.5" gives
// nothing.
std::optional<int64_t> parseMoney(std::string_view s) {
    bool negative = !s.empty() && s[0] == '-';
    if (negative) {
        s.remove_prefix(1);
    }
    size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    if (dot != std::string_view::npos && frac.size() != 2) {
        return std::nullopt;
    }
    // An empty whole part counts as zero only before a fraction: ".50" gives 50, while "" and "-"
    // give nothing.
    auto w = whole.empty() && !frac.empty() ? std::optional<int64_t>(0) : parseUnsignedInt(whole);
    auto f = frac.empty() ? std::optional<int64_t>(0) : parseUnsignedInt(frac);
    if (!w || !f || *w > 1'000'000'000'000'000) {
        return std::nullopt;
    }
    int64_t v = *w * 100 + *f;
    return negative ? -v : v;
}

std::string formatMoney(int64_t cents) {
    char buf[40];
    // The sign is printed apart because -5 / 100 is 0 and would lose it; -5 becomes "-0.05".
    int64_t a = cents < 0 ? -cents : cents;
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "",
                  static_cast<long long>(a / 100), static_cast<long long>(a % 100));
    return buf;
}

int64_t toCents(double value) {
    // 19.99 * 100 lands just below 1999 in binary floating point, so plain truncation would lose a
    // cent.
    return static_cast<int64_t>(std::llround(value * 100));
}
int64_t toMilli(double value) {
    return static_cast<int64_t>(std::llround(value * 1000));
}

int64_t lineAmount(int64_t priceCents, int64_t qtyMilli) {
    // The product may need more than 64 bits. Division truncates, so half the divisor is added
    // away from zero first: 333 x 1500 = 499500, plus 500, over 1000 gives 500.
    __int128 raw = static_cast<__int128>(priceCents) * qtyMilli;
    __int128 r = raw >= 0 ? (raw + 500) / 1000 : (raw - 500) / 1000;
    return static_cast<int64_t>(r);
}

std::optional<std::array<uint8_t, 6>> statusBytes(std::u16string_view text) {
    if (text.size() < 6) {
        return std::nullopt;
    }
    const codepage::CodePage &cp = codepage::activeCodePage();
    std::array<uint8_t, 6> out{};
    for (size_t i = 0; i < 6; ++i) {
        auto b = cp.toByte(text[i]);
        if (!b) {
            return std::nullopt;
        }
        out[i] = *b;
    }
    return out;
}

std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // Without a further comma the oversized count makes substr stop at the end. Empty fields
        // are kept: "" gives one field, "5," gives two.
        out.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

std::optional<PrinterReceiptState> parseStatusAnswer(std::u16string_view text) {
    if (text.size() < 7) {
        return std::nullopt;
    }
    // The status characters are cut off before splitting, so one that is itself a comma cannot
    // shift the fields. ",1,42,3,15.00,0.00" gives an empty field and five values.
    auto f = splitFields(toUtf8(text.substr(6)));
    // f[0] is the empty text before the first comma.
    if (f.size() != 6 || !f[0].empty()) {
        return std::nullopt;
    }
    auto mode = parseUnsignedInt(f[1]);
    auto receipt = parseUnsignedInt(f[2]);
    auto lines = parseUnsignedInt(f[3]);
    auto total = parseMoney(f[4]);
    auto paid = parseMoney(f[5]);
    if (!mode || *mode > 2 || !receipt || !lines || !total || !paid) {
        return std::nullopt;
    }
    return PrinterReceiptState{static_cast<int>(*mode), *receipt, static_cast<int>(*lines), *total,
                               *paid};
}

std::optional<std::pair<int64_t, int>> parseReceiptNumbers(std::string_view text) {
    auto f = splitFields(text);
    if (f.size() != 2) {
        return std::nullopt;
    }
    auto n = parseUnsignedInt(f[0]);
    auto today = parseUnsignedInt(f[1]);
    if (!n || !today) {
        return std::nullopt;
    }
    return std::make_pair(*n, static_cast<int>(*today));
}

std::optional<std::pair<int, int64_t>> parseLineAnswer(std::string_view text) {
    auto f = splitFields(text);
    if (f.size() != 2) {
        return std::nullopt;
    }
    auto lines = parseUnsignedInt(f[0]);
    auto total = parseMoney(f[1]);
    if (!lines || !total) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<int>(*lines), *total);
}

std::optional<PaymentAnswer> parsePaymentAnswer(std::string_view text) {
    auto f = splitFields(text);
    if (f.size() != 2 || (f[0] != "D" && f[0] != "R")) {
        return std::nullopt;
    }
    auto amount = parseMoney(f[1]);
    if (!amount) {
        return std::nullopt;
    }
    return PaymentAnswer{f[0] == "R", *amount};
}

// "01,1234,5" becomes "01,****,5". Without a second comma everything after the first is masked;
// without any comma, everything after the command letter.
std::string maskCommand(std::string_view command) {
    if (command.empty() || (command[0] != '0' && command[0] != 'U')) {
        return std::string(command);
    }
    size_t first = command.find(',');
    if (first == std::string_view::npos) {
        return command.size() == 1 ? std::string(command)
                                   : std::string(command.substr(0, 1)) + "****";
    }
    size_t second = command.find(',', first + 1);
    std::string out(command.substr(0, first + 1));
    out += "****";
    if (second != std::string_view::npos) {
        out += command.substr(second);
    }
    return out;
}

std::string bodyHash(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (char c : text) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would change the hash between platforms.
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

} // namespace service
