/*
 * Turns the host's values into the text fields that printer commands carry, and cuts or trims
 * texts to fit them. The functions keep no state of their own. Number formatting and tax groups
 * each come as a pair, where the simpler function works out one input (the regional separators,
 * the group) and calls the other. Input that cannot be expressed as a field is reported by
 * throwing platform::Failure, so callers get either a finished field or an exception.
 */
#include "Polinja.h"

#include "Dnevnik.h"
#include "codepage/codepage.h"
#include "platform/failure.h"
#include "platform/regional.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kasix::polinja {

namespace {

// Puts one character in place of each occurrence of `from`, which may be several characters long.
// The search goes on behind the inserted character, so it ends even when `to` itself matches
// `from`.
void zameni(Text &text, std::u16string_view from, char16_t to) {
    // An empty pattern is found at every position, so the loop would insert characters without
    // end.
    if (from.empty()) {
        return;
    }
    for (size_t pos = text.find(from); pos != Text::npos; pos = text.find(from, pos + 1)) {
        text.replace(pos, from.size(), 1, to);
    }
}

} // namespace

Text FormatirajBroj(float value, std::u16string_view pattern,
                    const platform::RegionalSeparators &separators) {
    if (std::isnan(value)) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The number is not a number (NaN)");
    }
    if (std::isinf(value)) {
        throw platform::Failure(platform::FailureCode::Overflow, "The number is infinite");
    }
    Text text = platform::formatPicture(static_cast<double>(value), pattern, separators);
    // The printer wants a point: every "," becomes "."; so does the regional
    // decimal separator when it is neither "," nor ".".
    zameni(text, u",", u'.');
    if (separators.decimal != u"," && separators.decimal != u".") {
        zameni(text, separators.decimal, u'.');
    }
    return text;
}

Text FormatirajBroj(float value, std::u16string_view pattern) {
    return FormatirajBroj(value, pattern, platform::regionalSeparators());
}

// The byte is the first group's byte plus the enumerator's number, so the order of TaxGroup's
// enumerators is part of the protocol: A gives 192, B 193 and V 194.
char16_t ZnakNaGrupa(TaxGroup grupa, const codepage::CodePage &page) {
    return page.toChar(
        static_cast<uint8_t>(protocol::kFirstTaxGroupByte + static_cast<int>(grupa)));
}

char16_t DanocnaGrupa(float procent, const codepage::CodePage &page) {
    // This test has to come before taxGroupForRate: std::fmin and std::fmax drop a NaN operand, so
    // NaN would be clamped to 1e12 and come out as group A.
    if (std::isnan(procent)) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The tax percentage is not a number (NaN)");
    }
    return ZnakNaGrupa(taxGroupForRate(procent), page);
}

bool ValidnaLozinka(std::string_view lozinka) {
    return lozinka.size() == 4 &&
           std::all_of(lozinka.begin(), lozinka.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Text TrimLevo(const Text &t) {
    size_t start = t.find_first_not_of(u' ');
    return start == Text::npos ? Text{} : t.substr(start);
}

Text Trim(const Text &t) {
    size_t start = t.find_first_not_of(u' ');
    if (start == Text::npos) {
        return {};
    }
    // A character other than a blank exists at this point, so the search cannot fail. For "  ab "
    // start is 2 and end is 3, which gives a length of 2.
    size_t end = t.find_last_not_of(u' ');
    return t.substr(start, end - start + 1);
}

void PodeliTekst(const Text &tekst, Text &prv, Text &vtor, int16_t sirina) {
    Text t = Trim(tekst);
    if (t.size() > 32767) {
        throw platform::Failure(platform::FailureCode::Overflow,
                                "The text is longer than 32767 characters");
    }
    if (t.empty()) {
        prv.clear();
        vtor.clear();
        return;
    }
    if (sirina < 0) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The width of a text piece cannot be negative");
    }
    auto w = static_cast<size_t>(sirina);
    if (t.size() <= w) {
        prv = t;
        vtor.clear();
        return;
    }
    // The rightmost blank within the first w characters (positions w .. 1).
    // Without one the text is cut after w characters.
    const size_t p = w == 0 ? Text::npos : t.rfind(u' ', w - 1);
    // With "abc def" and width 5 the blank at 3 is the cut and is dropped, giving "abc" and "def".
    // With width 3 that blank lies outside the searched part, so the cut is at 3 and the second
    // piece keeps it: " def".
    const size_t cut = p != Text::npos ? p : w;
    const size_t rest = p != Text::npos ? p + 1 : w;
    // `t` is a copy of its own, so prv and vtor may be any texts, even tekst.
    prv = t.substr(0, cut);
    vtor = t.substr(rest);
}

Text LNStr(int32_t iW, int16_t wdolz) {
    std::string digits = std::to_string(iW);
    Text s(digits.begin(), digits.end());
    // Digits are never cut off: with width 4, 7 becomes "0007" while 12345 stays as it is. A width
    // of zero or less adds nothing.
    if (wdolz > 0 && s.size() < static_cast<size_t>(wdolz)) {
        s.insert(0, static_cast<size_t>(wdolz) - s.size(), u'0');
    }
    return s;
}

} // namespace kasix::polinja

namespace kasix {

Text Kasix::LNStr(const int32_t &iW, const int16_t &wdolz) {
    return Povik(
        "LNStr",
        [&](supportlog::Line &l) { l.number("iW", int64_t{iW}).number("wdolz", int64_t{wdolz}); },
        [&] { return polinja::LNStr(iW, wdolz); });
}

} // namespace kasix
