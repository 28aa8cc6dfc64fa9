/*
 * Decodes the printer's answer texts into typed values. Most decoders follow one path: the text is
 * narrowed to ASCII, split at commas into an exact number of fields, and each field is read as a
 * whole number or an amount. One unreadable field normally discards the whole answer, so callers
 * never get a half-filled result; Status is the exception and keeps its bytes when the receipt
 * part cannot be read. Answers with fixed positions, such as the day totals and the clock, are cut
 * by offset instead. Nothing is kept between calls.
 */
#include "Odgovori.h"

#include "codepage/codepage.h"
#include "platform/utf.h"

#include <string>
#include <vector>

namespace kasix::odgovori {

namespace {

// The answers are ASCII but for the status bytes; a character outside ASCII
// makes a field unreadable.
std::optional<std::string> ascii(std::u16string_view t) {
    std::string out;
    out.reserve(t.size());
    for (char16_t c : t) {
        if (c > 0x7F) {
            return std::nullopt;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Empty fields are kept: "a,,b" gives three fields, and an empty text gives one empty field rather
// than none.
std::vector<std::string> polinja(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // Without a further comma, the length computed from npos is still larger than what
        // remains, so substr stops at the end of the text.
        out.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return out;
        }
        start = comma + 1;
    }
}

// The count must match exactly. A missing or an extra comma rejects the answer, which also lets
// callers index the fields up to count without checking.
std::optional<std::vector<std::string>> polinja(std::u16string_view text, size_t count) {
    const auto a = ascii(text);
    if (!a) {
        return std::nullopt;
    }
    auto f = polinja(*a);
    if (f.size() != count) {
        return std::nullopt;
    }
    return f;
}

// Decimal digits only, at most 18 of them.
std::optional<int64_t> broj(const std::string &s) {
    // The largest 18-digit value, 999999999999999999, fits in int64_t, so the multiplication below
    // cannot overflow. Signs and blanks are refused as non-digits.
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

// An amount as the printer writes it: zero-padded, a point and two places,
// a minus sign in the first place of a negative one ("0000000150.25",
// "-000000005.00").
std::optional<Money> iznos(const std::string &s) {
    const size_t point = s.find('.');
    // The distance from the point to the end counts the point itself: "0000000150.25" has 13
    // characters with the point at index 10, leaving 3, hence exactly two places.
    if (point == std::string::npos || s.size() - point != 3) {
        return std::nullopt;
    }
    return Money::parse(s, Rounding::Exact);
}

// Reads N consecutive fields starting at `from`, all or nothing. The index is not checked, so the
// caller must have made sure that from + N fields exist.
template <typename T, size_t N, typename F>
std::optional<std::array<T, N>> site(const std::vector<std::string> &f, size_t from, F &&read) {
    std::array<T, N> out{};
    for (size_t i = 0; i < N; ++i) {
        auto v = read(f[from + i]);
        if (!v) {
            return std::nullopt;
        }
        out[i] = *v;
    }
    return out;
}

} // namespace

// Checked on the raw text, so only an exact "F" counts; "F" followed by anything else is not a
// refusal here.
bool Odbivanje(std::u16string_view text) {
    return text.empty() || text == u"F";
}

std::optional<protocol::StatusBytes> StatusniBajti(std::u16string_view text,
                                                   const codepage::CodePage &page) {
    if (text.size() < 6) {
        return std::nullopt;
    }
    protocol::StatusBytes s;
    for (size_t i = 0; i < 6; ++i) {
        // The channel turned each byte into a character through the code page; this reverses that
        // step, so the same page must be passed to get the original bytes back.
        const auto b = page.toByte(text[i]);
        if (!b) {
            return std::nullopt;
        }
        s.bytes[i] = *b;
    }
    return s;
}

std::optional<PrinterStatus> Status(std::u16string_view text, const codepage::CodePage &page) {
    const auto bytes = StatusniBajti(text, page);
    if (!bytes) {
        return std::nullopt;
    }
    PrinterStatus s;
    s.bytes = *bytes;
    // After the bytes the printer tells its open receipt; a printer that
    // does not is read as one that tells nothing of it.
    const auto f = polinja(text.substr(6), 6);
    // The part after the bytes starts with a comma, so splitting it gives an empty first field and
    // five values. Text between the bytes and that comma means another layout, and the receipt
    // stays unset.
    if (f && (*f)[0].empty()) {
        const auto mode = broj((*f)[1]);
        const auto number = broj((*f)[2]);
        const auto lines = broj((*f)[3]);
        const auto total = iznos((*f)[4]);
        const auto paid = iznos((*f)[5]);
        // The limit on mode guards the cast to the enumeration below. If any of the five values
        // fails, the status is still returned, only without a receipt.
        if (mode && *mode <= 2 && number && lines && total && paid) {
            OpenReceipt r;
            r.mode = static_cast<OpenReceipt::Mode>(*mode);
            r.number = *number;
            r.lines = *lines;
            r.total = *total;
            r.paid = *paid;
            s.receipt = r;
        }
    }
    return s;
}

std::optional<ReceiptNumbers> BroeviNaSmetka(std::u16string_view text) {
    const auto f = polinja(text, 2);
    if (!f) {
        return std::nullopt;
    }
    const auto n = broj((*f)[0]);
    const auto today = broj((*f)[1]);
    if (!n || !today) {
        return std::nullopt;
    }
    return ReceiptNumbers{*n, *today};
}

std::optional<LineRegistered> Red(std::u16string_view text) {
    const auto f = polinja(text, 2);
    if (!f) {
        return std::nullopt;
    }
    const auto lines = broj((*f)[0]);
    const auto total = iznos((*f)[1]);
    if (!lines || !total) {
        return std::nullopt;
    }
    return LineRegistered{*lines, *total};
}

std::optional<PaymentTaken> Plakanje(std::u16string_view text) {
    const auto f = polinja(text, 2);
    if (!f || ((*f)[0] != "D" && (*f)[0] != "R")) {
        return std::nullopt;
    }
    const auto amount = iznos((*f)[1]);
    if (!amount) {
        return std::nullopt;
    }
    PaymentTaken p;
    // "R" marks the payment as complete and the amount as change; "D" makes it the sum still due.
    // The other amount keeps its default.
    p.complete = (*f)[0] == "R";
    (p.complete ? p.change : p.due) = *amount;
    return p;
}

std::optional<CashMoved> Pari(std::u16string_view text) {
    const auto f = polinja(text, 4);
    if (!f || (*f)[0] != "P") {
        return std::nullopt;
    }
    const auto v = site<Money, 3>(*f, 1, iznos);
    if (!v) {
        return std::nullopt;
    }
    return CashMoved{(*v)[0], (*v)[1], (*v)[2]};
}

std::optional<Nothing> Potvrda(std::u16string_view text) {
    if (text != u"P") {
        return std::nullopt;
    }
    return Nothing{};
}

std::optional<DailyReport> DnevenIzvestaj(std::u16string_view text) {
    const auto f = polinja(text, 5);
    if (!f) {
        return std::nullopt;
    }
    const auto closure = broj((*f)[0]);
    const auto total = iznos((*f)[1]);
    const auto groups = site<Money, 3>(*f, 2, iznos);
    if (!closure || !total || !groups) {
        return std::nullopt;
    }
    return DailyReport{*closure, *total, *groups};
}

std::optional<DayTotals> DnevniVkupni(std::u16string_view text) {
    // Six fields of 13 characters, each followed by one separator.
    if (text.size() < 6 * 14 - 1) {
        return std::nullopt;
    }
    // The fields start at 0, 14, 28, 42, 56 and 70, and the last one ends at index 82, so 83
    // characters are enough and a final separator is optional. The separators themselves are not
    // examined, and any further text is ignored.
    std::vector<std::string> f;
    for (size_t i = 0; i < 6; ++i) {
        const auto field = ascii(text.substr(i * 14, 13));
        if (!field) {
            return std::nullopt;
        }
        f.push_back(*field);
    }
    const auto amounts = site<Money, 5>(f, 0, iznos);
    // The receipt count fills 13 characters like the amounts but has no point, so it goes through
    // the whole-number reader, where padding must be zeros.
    const auto receipts = broj(f[5]);
    if (!amounts || !receipts) {
        return std::nullopt;
    }
    DayTotals t;
    t.total = (*amounts)[0];
    t.groups = {(*amounts)[1], (*amounts)[2], (*amounts)[3]};
    t.refunds = (*amounts)[4];
    t.receipts = *receipts;
    return t;
}

std::optional<DateTime> Casovnik(std::u16string_view text) {
    const auto a = ascii(text);
    // dd-MM-yy HH:MM:SS
    if (!a || a->size() != 17 || (*a)[2] != '-' || (*a)[5] != '-' || (*a)[8] != ' ' ||
        (*a)[11] != ':' || (*a)[14] != ':') {
        return std::nullopt;
    }
    // Relies on the length check above, which keeps every offset inside the text. Both characters
    // must be digits, so a blank-padded hour such as " 9" is refused.
    auto two = [&a](size_t at) { return broj(a->substr(at, 2)); };
    const auto d = two(0), mo = two(3), y = two(6), h = two(9), mi = two(12), s = two(15);
    if (!d || !mo || !y || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59 || *mo < 1 ||
        *mo > 12 || *d < 1 || *d > 31) {
        return std::nullopt;
    }
    DateTime t;
    // The printer sends day first and a two-digit year; the date is stored year first, so
    // "05-03-24" becomes 2024, 3, 5.
    t.date = {2000 + static_cast<int>(*y), static_cast<int>(*mo), static_cast<int>(*d)};
    t.hour = static_cast<int>(*h);
    t.minute = static_cast<int>(*mi);
    t.second = static_cast<int>(*s);
    return t;
}

std::optional<MemoryReport> FiskalenIzvestaj(std::u16string_view text) {
    const auto f = polinja(text, 2);
    if (!f || (*f)[0] != "P") {
        return std::nullopt;
    }
    const auto n = broj((*f)[1]);
    if (!n) {
        return std::nullopt;
    }
    return MemoryReport{*n};
}

std::optional<std::array<Money, 3>> VkupniPoGrupi(std::u16string_view text) {
    const auto f = polinja(text, 3);
    if (!f) {
        return std::nullopt;
    }
    return site<Money, 3>(*f, 0, iznos);
}

// Both fields must be whole numbers, so an amount with its point is refused here, just as a plain
// count is refused by the amount reader in VkupniPoGrupi.
std::optional<std::pair<int64_t, int64_t>> SmetkiIZatvoranja(std::u16string_view text) {
    const auto f = polinja(text, 2);
    if (!f) {
        return std::nullopt;
    }
    const auto r = broj((*f)[0]);
    const auto c = broj((*f)[1]);
    if (!r || !c) {
        return std::nullopt;
    }
    return std::make_pair(*r, *c);
}

std::optional<Diagnostic> Dijagnostika(std::u16string_view text) {
    const auto f = polinja(text, 4);
    if (!f) {
        return std::nullopt;
    }
    const auto closures = broj((*f)[2]);
    const auto capacity = broj((*f)[3]);
    if (!closures || !capacity) {
        return std::nullopt;
    }
    // The first two fields are passed on as text without a check and may be empty; only the two
    // numbers can make the answer unreadable.
    return Diagnostic{(*f)[0], (*f)[1], *closures, *capacity};
}

} // namespace kasix::odgovori
