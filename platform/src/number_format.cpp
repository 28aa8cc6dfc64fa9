// Picture formatting of numbers (see platform/regional.h). Pure: the
// separators come from the caller.
#include "platform/regional.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace platform {

// Turns a double into text by a picture such as #,##0.00. The picture is cut into prefix, number
// body and suffix, and the body is reduced to digit counts and flags. The value is then expanded
// to exact decimal digits, rounded on that text and reassembled with the caller's separators. A
// value that is not finite gives an empty text.
std::u16string formatPicture(double value, std::u16string_view picture,
                             const RegionalSeparators &separators) {
    if (!std::isfinite(value)) {
        return {};
    }

    // Split the picture into its literal prefix, the placeholders and the
    // literal suffix.
    auto isPlaceholder = [](char16_t c) {
        return c == u'0' || c == u'#' || c == u'.' || c == u',';
    };
    size_t first = 0;
    while (first < picture.size() && !isPlaceholder(picture[first])) {
        ++first;
    }
    // Stopping at first keeps prefix and suffix from overlapping: a picture without placeholders
    // is all prefix.
    size_t last = picture.size();
    while (last > first && !isPlaceholder(picture[last - 1])) {
        --last;
    }
    std::u16string_view prefix = picture.substr(0, first);
    std::u16string_view suffix = picture.substr(last);
    std::u16string_view body = picture.substr(first, last - first);

    size_t point = body.find(u'.');
    std::u16string_view intPart = body.substr(0, point);
    std::u16string_view fracPart =
        point == std::u16string_view::npos ? std::u16string_view{} : body.substr(point + 1);

    size_t minIntDigits = 0;
    bool grouping = false;
    for (char16_t c : intPart) {
        if (c == u'0') {
            ++minIntDigits;
        } else if (c == u',') {
            // Only the presence of a comma counts, not its place: groups are always three digits.
            grouping = true;
        }
    }
    size_t decimals = 0;
    size_t mandatoryDecimals = 0;
    for (char16_t c : fracPart) {
        if (c == u'0' || c == u'#') {
            ++decimals;
            if (c == u'0') {
                // The position of the last 0 counts, so a # before it is mandatory too: .0## gives
                // 1, .#0 gives 2.
                mandatoryDecimals = decimals;
            }
        }
    }

    // The exact decimal expansion of the double: 1074 places hold every
    // fraction a double can have, so the digit after the last kept place
    // decides the halfway case exactly.
    bool negative = std::signbit(value);
    double magnitude = std::fabs(value);
    // The largest double has 309 integer digits; with the point and 1074 places that is 1384
    // characters.
    std::vector<char> buffer(1100 + 400);
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                   std::chars_format::fixed, 1074);
    if (ec != std::errc{}) {
        return {};
    }
    std::string exact(buffer.data(), end);
    size_t dot = exact.find('.');
    std::string intDigits = exact.substr(0, dot);
    std::string fracDigits = exact.substr(dot + 1);

    std::string digits = intDigits + fracDigits.substr(0, decimals);
    if (fracDigits[decimals] >= '5') {
        // Away from zero: add one unit in the last kept place.
        size_t i = digits.size();
        // With one decimal, 9.99 starts as digits 99, turns to 00 and gains a leading 1: 10.0.
        bool carry = true;
        while (carry && i > 0) {
            --i;
            carry = digits[i] == '9';
            digits[i] = carry ? '0' : static_cast<char>(digits[i] + 1);
        }
        if (carry) {
            digits.insert(digits.begin(), '1');
        }
    }
    // Split from the end, because a carry may have lengthened the integer part.
    std::string integer = digits.substr(0, digits.size() - decimals);
    std::string fraction = digits.substr(digits.size() - decimals);

    // Tested after rounding, so -0.004 with two decimals prints no minus sign.
    bool allZero = digits.find_first_not_of('0') == std::string::npos;
    size_t nonzero = integer.find_first_not_of('0');
    // Zero leaves no integer digits unless the picture asks for them: 0.5 under #.## becomes .5.
    integer = nonzero == std::string::npos ? std::string{} : integer.substr(nonzero);
    if (integer.size() < minIntDigits) {
        integer.insert(0, minIntDigits - integer.size(), '0');
    }
    while (fraction.size() > mandatoryDecimals && fraction.back() == '0') {
        fraction.pop_back();
    }

    std::u16string out(prefix);
    if (negative && !allZero) {
        out.push_back(u'-');
    }
    for (size_t i = 0; i < integer.size(); ++i) {
        // True when a multiple of three digits remains: 1234567 is split before 2 and 5. Padding
        // zeros are grouped too.
        if (grouping && i > 0 && (integer.size() - i) % 3 == 0) {
            out += separators.thousands;
        }
        out.push_back(static_cast<char16_t>(integer[i]));
    }
    // The picture's point is kept even when no decimals remain: 3 under 0.## ends with the
    // separator.
    if (point != std::u16string_view::npos) {
        out += separators.decimal;
        for (char c : fraction) {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    out += suffix;
    return out;
}

} // namespace platform
