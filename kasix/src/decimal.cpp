#include "kasix/decimal.h"

#include <cstdlib>
#include <limits>

namespace kasix {

namespace {

// Exponents beyond this are not added up further: no text holds that many
// digits, so any such exponent already puts the value out of range or to
// zero.
constexpr int64_t kExponentCap = 1'000'000;

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The text as sign, significant digits and a power of ten:
// value = (negative ? -1 : 1) * digits * 10^exponent.
struct Parts {
    bool negative = false;
    std::string digits; // no leading zeros; empty for zero
    int64_t exponent = 0;
};

std::optional<Parts> split(std::string_view t) {
    Parts p;
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        p.negative = t[i] == '-';
        ++i;
    }
    bool any = false;
    bool point = false;
    int64_t fraction = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (digit(c)) {
            any = true;
            if (!(p.digits.empty() && c == '0')) {
                p.digits += c;
            }
            if (point) {
                ++fraction;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) {
        return std::nullopt;
    }
    int64_t exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            negativeExponent = t[i] == '-';
            ++i;
        }
        if (i == t.size()) {
            return std::nullopt;
        }
        for (; i < t.size() && digit(t[i]); ++i) {
            if (exponent < kExponentCap) {
                exponent = exponent * 10 + (t[i] - '0');
            }
        }
        if (negativeExponent) {
            exponent = -exponent;
        }
    }
    if (i != t.size()) {
        return std::nullopt;
    }
    // Zeros at the end of the fraction that were counted as digits: the
    // digits keep them, the exponent follows the point.
    p.exponent = exponent - fraction;
    return p;
}

} // namespace

template <int Scale>
std::optional<Decimal<Scale>> Decimal<Scale>::parse(std::string_view text, Rounding rounding,
                                                    DecimalError *error) {
    auto fail = [error](DecimalError e) -> std::optional<Decimal> {
        if (error != nullptr) {
            *error = e;
        }
        return std::nullopt;
    };
    const std::optional<Parts> parts = split(text);
    if (!parts) {
        return fail(DecimalError::NotANumber);
    }
    if (parts->digits.empty()) {
        return Decimal();
    }
    // minor units = digits * 10^shift
    const int64_t shift = parts->exponent + Scale;
    std::string whole = parts->digits;
    bool dropped = false; // a nonzero digit fell off
    bool upHalf = false;  // the first digit that fell off is 5 or more
    if (shift >= 0) {
        if (shift > 19) {
            return fail(DecimalError::OutOfRange);
        }
        whole.append(static_cast<size_t>(shift), '0');
    } else {
        const auto drop = static_cast<size_t>(-shift);
        if (drop >= whole.size()) {
            // Every digit falls off; the first one off is a leading zero
            // unless exactly all digits go.
            upHalf = drop == whole.size() && whole[0] >= '5';
            dropped = true;
            whole.clear();
        } else {
            const std::string_view off(whole.data() + whole.size() - drop, drop);
            upHalf = off[0] >= '5';
            dropped = off.find_first_not_of('0') != std::string_view::npos;
            whole.resize(whole.size() - drop);
        }
    }
    if (dropped && rounding == Rounding::Exact) {
        return fail(DecimalError::TooPrecise);
    }
    if (whole.size() > 19) {
        return fail(DecimalError::OutOfRange);
    }
    uint64_t magnitude = 0;
    for (char c : whole) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    }
    const bool up = (rounding == Rounding::HalfAwayFromZero && upHalf) ||
                    (rounding == Rounding::TowardNegative && dropped && parts->negative);
    if (up) {
        ++magnitude;
    }
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail(DecimalError::OutOfRange);
    }
    const auto m = static_cast<int64_t>(magnitude);
    return Decimal(parts->negative ? -m : m);
}

template <int Scale>
std::string Decimal<Scale>::text() const {
    const uint64_t magnitude =
        minor_ < 0 ? 0 - static_cast<uint64_t>(minor_) : static_cast<uint64_t>(minor_);
    std::string digits = std::to_string(magnitude);
    if (digits.size() <= static_cast<size_t>(Scale)) {
        digits.insert(0, static_cast<size_t>(Scale) + 1 - digits.size(), '0');
    }
    std::string out = minor_ < 0 ? "-" : "";
    out += digits.substr(0, digits.size() - Scale);
    if (Scale > 0) {
        out += '.';
        out += digits.substr(digits.size() - Scale);
    }
    return out;
}

template <int Scale>
std::string Decimal<Scale>::printerText() const {
    std::string t = text();
    // "0.50" -> ".50", "-0.50" -> "-.50": the printer's form has no digit
    // before the point when the whole part is 0.
    const size_t zero = t[0] == '-' ? 1 : 0;
    if (Scale > 0 && t.compare(zero, 2, "0.") == 0) {
        t.erase(zero, 1);
    }
    return t;
}

std::optional<Money> lineAmount(Money price, Quantity quantity) {
    // In unsigned 64 bits with the sign apart (no 128-bit integers on every
    // compiler): |price| x |quantity| of the printer's fields is below 10^19.
    auto magnitude = [](int64_t v) {
        return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    };
    uint64_t raw = 0;
    if (__builtin_mul_overflow(magnitude(price.minor()), magnitude(quantity.minor()), &raw)) {
        return std::nullopt;
    }
    constexpr uint64_t unit = Quantity::kUnit;
    const uint64_t rounded = raw / unit + (raw % unit >= unit / 2 ? 1 : 0);
    if (rounded > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
    }
    const bool negative = (price.minor() < 0) != (quantity.minor() < 0) && rounded != 0;
    const auto m = static_cast<int64_t>(rounded);
    return Money::fromMinor(negative ? -m : m);
}

template class Decimal<2>;
template class Decimal<3>;

} // namespace kasix
