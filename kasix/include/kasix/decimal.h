/**
 * @file
 * @brief Exact decimals at the printer's scale: money (2 places), quantities
 * and tax rates (3 places).
 *
 * A Decimal is a whole number of minor units (hundredths of money,
 * thousandths of a quantity): no floating point anywhere between a caller's
 * text and the printer's command. Texts are read exactly, digit by digit;
 * rounding, where a caller asks for it, is half away from zero on the exact
 * decimal value, as the printer rounds.
 */
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kasix {

/// @brief How a text with more decimal places than the scale is read.
enum class Rounding {
    Exact,            ///< refused: the value must stand at the scale
    HalfAwayFromZero, ///< rounded to the scale, a half away from zero (0.125 -> 0.13)
    TowardNegative,   ///< rounded down to the scale (0.0009 -> 0.000, -0.0001 -> -0.001)
};

/// @brief Why a text is not a decimal of the scale.
enum class DecimalError {
    NotANumber, ///< not [sign] digits [. digits] [e [sign] digits]
    TooPrecise, ///< more decimal places than the scale, with Rounding::Exact
    OutOfRange, ///< beyond what 64-bit minor units hold
};

/**
 * @brief A decimal with @p Scale places after the point, held as a 64-bit
 * count of minor units (10^-Scale).
 * @tparam Scale the places after the point: 2 for money, 3 for quantities.
 */
template <int Scale>
class Decimal {
    static_assert(Scale >= 0 && Scale <= 6, "a scale of 0 to 6 places");

public:
    /// @brief Minor units in one whole unit (100 for money).
    static constexpr int64_t kUnit = [] {
        int64_t u = 1;
        for (int i = 0; i < Scale; ++i) {
            u *= 10;
        }
        return u;
    }();

    /// @brief Zero.
    constexpr Decimal() = default;
    /// @brief The value of @p minor minor units (15001 hundredths: 150.01).
    /// @param minor the count of minor units.
    /// @return the decimal.
    static constexpr Decimal fromMinor(int64_t minor) { return Decimal(minor); }
    /// @brief A whole number of units.
    /// @param units the whole units; must fit (|units| * kUnit within 64 bits).
    /// @return the decimal.
    static constexpr Decimal fromUnits(int64_t units) { return Decimal(units * kUnit); }

    /// @brief The count of minor units.
    /// @return the value times 10^Scale.
    constexpr int64_t minor() const { return minor_; }

    /**
     * @brief Reads a decimal text exactly: an optional sign, digits with at
     * most one point (".5" and "5." are numbers), an optional exponent
     * ("1.5e2", "15E-1"). Nothing else, not even blanks.
     * @param text the text.
     * @param rounding what to do with more places than the scale.
     * @param error receives why the text was refused (may be null).
     * @return the value, or nothing when refused.
     */
    static std::optional<Decimal> parse(std::string_view text, Rounding rounding = Rounding::Exact,
                                        DecimalError *error = nullptr);

    /// @brief The plain decimal text: "-150000.01", "0.50", "2.000"; no
    /// exponent, no thousands separator, exactly Scale places.
    /// @return the text.
    std::string text() const;
    /**
     * @brief The printer's number form: as text() but with no digit before
     * the point when the whole part is 0 (".50", ".000", "-5.00"), and no
     * sign for zero.
     * @return the text as it goes into a command.
     */
    std::string printerText() const;

    /// @brief Compares two values.
    /// @return their order.
    constexpr auto operator<=>(const Decimal &) const = default;
    /// @brief The sum (the caller keeps it within range).
    /// @param o the other value.
    /// @return this plus @p o.
    constexpr Decimal operator+(Decimal o) const { return Decimal(minor_ + o.minor_); }
    /// @brief The difference (the caller keeps it within range).
    /// @param o the other value.
    /// @return this minus @p o.
    constexpr Decimal operator-(Decimal o) const { return Decimal(minor_ - o.minor_); }
    /// @brief Adds another value (the caller keeps the sum within range).
    /// @param o the other value.
    /// @return this object.
    constexpr Decimal &operator+=(Decimal o) {
        minor_ += o.minor_;
        return *this;
    }
    /// @brief The negated value.
    /// @return minus this.
    constexpr Decimal operator-() const { return Decimal(-minor_); }
    /// @brief The value without its sign.
    /// @return |this|.
    constexpr Decimal abs() const { return Decimal(minor_ < 0 ? -minor_ : minor_); }

private:
    constexpr explicit Decimal(int64_t minor) : minor_(minor) {}
    int64_t minor_ = 0;
};

/// @brief Money: hundredths.
using Money = Decimal<2>;
/// @brief Quantities: thousandths.
using Quantity = Decimal<3>;
/// @brief Percentages (tax rates): thousandths of a per cent.
using Percent = Decimal<3>;

/**
 * @brief What an article line comes to as the printer computes it: price
 * times quantity, rounded half away from zero to the cent.
 * @param price the unit price.
 * @param quantity the quantity.
 * @return the amount; nothing when it leaves the 64-bit range.
 */
std::optional<Money> lineAmount(Money price, Quantity quantity);

extern template class Decimal<2>;
extern template class Decimal<3>;

} // namespace kasix
