#include "Tekst.h"

#include "platform/failure.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kasix::tekst {

namespace {
// Exponent digits beyond this value are not added up (no text holds 10^15
// digits, so the exact value is never changed by the limit).
constexpr int64_t kExponentLimit = 1'000'000'000'000'000;
} // namespace

std::u16string_view cutField(std::u16string_view text, size_t position, size_t length) {
    if (position == 0) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "A field position is counted from 1");
    }
    if (position > text.size()) {
        return {};
    }
    return text.substr(position - 1, length);
}

double ProcitajBroj(std::u16string_view text) {
    // Gather the number's characters, skipping blanks, tabs and line feeds
    // wherever they stand.
    std::string mantissa; // digits and at most one point, without sign
    bool negative = false;
    bool seenSign = false, seenDigit = false, seenPoint = false;
    int64_t exponent = 0;
    bool exponentNegative = false;
    int64_t leadingIntDigits = 0; // significant digits before the point
    int64_t fractionZeros = 0;    // zeros after the point before the first significant digit
    bool significant = false;

    enum class Phase { Mantissa, ExponentStart, ExponentDigits } phase = Phase::Mantissa;
    bool seenExponentDigit = false;
    for (char16_t c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n') {
            continue;
        }
        if (phase == Phase::Mantissa) {
            if ((c == u'+' || c == u'-') && !seenSign && !seenDigit && !seenPoint) {
                seenSign = true;
                negative = c == u'-';
            } else if (c >= u'0' && c <= u'9') {
                seenDigit = true;
                mantissa.push_back(static_cast<char>(c));
                if (c != u'0') {
                    significant = true;
                }
                if (!seenPoint && significant) {
                    ++leadingIntDigits;
                } else if (seenPoint && !significant) {
                    ++fractionZeros;
                }
            } else if (c == u'.' && !seenPoint) {
                seenPoint = true;
                mantissa.push_back('.');
            } else if (c == u'E' && seenDigit) {
                phase = Phase::ExponentStart;
            } else {
                break;
            }
        } else {
            if (phase == Phase::ExponentStart && (c == u'+' || c == u'-')) {
                exponentNegative = c == u'-';
                phase = Phase::ExponentDigits;
            } else if (c >= u'0' && c <= u'9') {
                phase = Phase::ExponentDigits;
                // Stop growing far beyond any text's length, so that a long
                // mantissa and a long exponent still balance exactly.
                if (exponent < kExponentLimit) {
                    exponent = exponent * 10 + (c - u'0');
                }
                seenExponentDigit = true;
            } else {
                break;
            }
        }
    }
    if (!seenDigit) {
        return 0.0; // no number at all, whatever sign stood in front
    }
    if (!significant) {
        return negative ? -0.0 : 0.0;
    }
    std::string number = mantissa;
    if (seenExponentDigit) {
        number += exponentNegative ? "e-" : "e";
        number += std::to_string(exponent);
    }
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                     std::chars_format::general);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Decimal magnitude of the number: above the double range overflows,
        // below it the number is 0.
        int64_t signedExponent = exponentNegative ? -exponent : exponent;
        int64_t magnitude =
            signedExponent + (leadingIntDigits > 0 ? leadingIntDigits : -fractionZeros);
        if (magnitude > 0) {
            throw platform::Failure(platform::FailureCode::Overflow,
                                    "The number is too large for a double");
        }
        value = 0;
    } else if (ec != std::errc{}) {
        value = 0;
    }
    return negative ? -value : value;
}

float toSingle(double value) {
    if (std::isnan(value)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // Values up to half a unit above the largest float round to it; from
    // there on (2^128 - 2^103) the nearest float would be infinite.
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    if (std::fabs(value) >= 0x1.ffffffp+127) {
        throw platform::Failure(platform::FailureCode::Overflow,
                                "The number is too large for a 32-bit float");
    }
    if (std::fabs(value) > largest) {
        return static_cast<float>(std::copysign(largest, value));
    }
    return static_cast<float>(value);
}

} // namespace kasix::tekst
