// Exact decimals at the printer's scale, and the rate-to-group rule.
#include "kasix/decimal.h"
#include "kasix/printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kasix::DecimalError;
using kasix::Money;
using kasix::Percent;
using kasix::Quantity;
using kasix::Rounding;
using kasix::TaxGroup;

// Pins down the exact decimal arithmetic for money, quantities and tax rates. Values are whole
// numbers of minor units, cents for money and thousandths for quantities, so no binary fraction
// enters a sum. Texts are parsed under a chosen rounding, written back in two forms, multiplied
// into line amounts, and rates are sorted into tax groups. Most tests walk a table and name the
// failing row's input; they share no state and can run in any order.
struct ParseCase {
    const char *text;
    Rounding rounding;
    std::optional<int64_t> minor; // nothing: refused
    // Compared only when minor is empty, so accepted rows leave it out.
    DecimalError error = DecimalError::NotANumber;
};

TEST(Money, TextsAreReadDigitByDigit) {
    const ParseCase cases[] = {
        {"150000.01", Rounding::Exact, 15000001},
        {"1234567.89", Rounding::Exact, 123456789},
        {"99999999.99", Rounding::Exact, 9999999999},
        {"999999999.99", Rounding::Exact, 99999999999},
        {"0000000150.25", Rounding::Exact, 15025},
        {"-000000005.00", Rounding::Exact, -500},
        {".5", Rounding::Exact, 50},
        {"5.", Rounding::Exact, 500},
        {"+7", Rounding::Exact, 700},
        {"-0", Rounding::Exact, 0},
        {"1.5e2", Rounding::Exact, 15000},
        {"15E-1", Rounding::Exact, 150},
        {"0.00000000000000000000001e22", Rounding::Exact, 10},
        {"1e-400", Rounding::HalfAwayFromZero, 0},
        // half a cent goes away from zero, on the exact decimal value
        {"0.125", Rounding::HalfAwayFromZero, 13},
        {"-0.125", Rounding::HalfAwayFromZero, -13},
        {"0.005", Rounding::HalfAwayFromZero, 1},
        {"0.00499999999999999999", Rounding::HalfAwayFromZero, 0},
        {"1.005", Rounding::HalfAwayFromZero, 101},
        {"45.505", Rounding::HalfAwayFromZero, 4551},
        {"0.0049", Rounding::HalfAwayFromZero, 0},
        {"0.0005", Rounding::HalfAwayFromZero, 0},
        {"150000.014999", Rounding::HalfAwayFromZero, 15000001},
        // refused
        {"0.125", Rounding::Exact, std::nullopt, DecimalError::TooPrecise},
        {"1e-3", Rounding::Exact, std::nullopt, DecimalError::TooPrecise},
        {"1e400", Rounding::HalfAwayFromZero, std::nullopt, DecimalError::OutOfRange},
        {"92233720368547758.08", Rounding::Exact, std::nullopt, DecimalError::OutOfRange},
        {"1e99999999999999999999", Rounding::Exact, std::nullopt, DecimalError::OutOfRange},
        {"", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
        {"-", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
        {".", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
        {"1.2.3", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
        {"1,50", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
        {" 1", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
        {"1e", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
        {"NaN", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
        {"inf", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
        {"0x10", Rounding::Exact, std::nullopt, DecimalError::NotANumber},
    };
    for (const ParseCase &c : cases) {
        DecimalError error = DecimalError::NotANumber;
        const auto v = Money::parse(c.text, c.rounding, &error);
        // Asks whether a value is there, not whether it is nonzero: rows that expect 0 are
        // accepted rows.
        if (c.minor) {
            // ASSERT and not EXPECT, because the next line dereferences v.
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(v->minor(), *c.minor) << c.text;
        } else {
            EXPECT_FALSE(v) << c.text;
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

TEST(Decimal, TextsAtTheScale) {
    EXPECT_EQ(Money::fromMinor(15000001).text(), "150000.01");
    EXPECT_EQ(Money::fromMinor(50).text(), "0.50");
    EXPECT_EQ(Money::fromMinor(-5).text(), "-0.05");
    EXPECT_EQ(Money().text(), "0.00");
    EXPECT_EQ(Quantity::fromMinor(2000).text(), "2.000");
    // The lowest int64_t has no positive counterpart, so writing the sign and then negating the
    // number would overflow.
    EXPECT_EQ(Money::fromMinor(std::numeric_limits<int64_t>::min()).text(),
              "-92233720368547758.08");
    // the printer's form: no digit before the point when the whole part is 0
    EXPECT_EQ(Money::fromMinor(50).printerText(), ".50");
    EXPECT_EQ(Money().printerText(), ".00");
    EXPECT_EQ(Money::fromMinor(-50).printerText(), "-.50");
    // Only a whole part of 0 loses its digit; -5.00 keeps it, while -0.50 becomes -.50.
    EXPECT_EQ(Money::fromMinor(-500).printerText(), "-5.00");
    EXPECT_EQ(Money::fromMinor(150000).printerText(), "1500.00");
    EXPECT_EQ(Quantity().printerText(), ".000");
    EXPECT_EQ(Quantity::fromMinor(2500).printerText(), "2.500");
}

// Cents times thousandths gives thousandths of a cent, which are then rounded once: 333 x 1500 =
// 499500, that is 499.5 cents, goes to 500, and 333 x 1499 = 499167 goes to 499. Below zero the
// half goes to -500, not -499.
TEST(LineAmount, PriceTimesQuantityRoundsHalfAwayFromZeroToTheCent) {
    const struct {
        int64_t price, quantity, amount;
    } cases[] = {
        {4550, 2000, 9100},                      // 45.50 x 2
        {333, 1500, 500},                        // 3.33 x 1.5 = 4.995 -> 5.00
        {333, 1499, 499},                        // 4.99167 -> 4.99
        {1, 500, 1},                             // 0.005 -> 0.01
        {1, 499, 0},                             // 0.00499 -> 0.00
        {-333, 1500, -500},                      // away from zero below zero too
        {99999999999, 1000, 99999999999},        // the largest amount, once
        {9999999999, 99999999, 999999989900000}, // far beyond any field, still exact
    };
    for (const auto &c : cases) {
        const auto a =
            kasix::lineAmount(Money::fromMinor(c.price), Quantity::fromMinor(c.quantity));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->minor(), c.amount) << c.price << " x " << c.quantity;
    }
    // Twice the largest amount does not fit in int64_t; the result has to be empty, not a wrapped
    // number.
    EXPECT_FALSE(kasix::lineAmount(Money::fromMinor(std::numeric_limits<int64_t>::max()),
                                   Quantity::fromMinor(2000)));
}

// Each lower bound belongs to its group: A starts at 15, B at 0.001, and anything below that, zero
// and negative rates included, is V.
TEST(TaxGroup, TheRateDecidesTheGroupAtTheBounds) {
    const struct {
        const char *rate;
        TaxGroup group;
    } cases[] = {
        {"18", TaxGroup::A},      {"15", TaxGroup::A},    {"14.999", TaxGroup::B},
        {"5", TaxGroup::B},       {"0.001", TaxGroup::B}, {"0.0009", TaxGroup::V},
        {"0", TaxGroup::V},       {"-1", TaxGroup::V},    {"-0.0001", TaxGroup::V},
        {"1000000", TaxGroup::A},
    };
    for (const auto &c : cases) {
        // Rounding down keeps a rate under a bound from being lifted onto it: to the nearest
        // thousandth, 0.0009 would become 0.001 and move from V to B.
        const auto rate = Percent::parse(c.rate, Rounding::TowardNegative);
        ASSERT_TRUE(rate) << c.rate;
        EXPECT_EQ(kasix::taxGroupForRate(*rate), c.group) << c.rate;
    }
}

// nextafter gives the closest float below each bound, the tightest case there is. 0.001f is really
// a little above 0.001 and its lower neighbour a little below, so the exact value and the float
// comparison put both in the same group. Infinities and the smallest denormal have to find a group
// too.
TEST(TaxGroup, AFloatRateFollowsTheSameRuleOnItsExactValue) {
    // The automation object's floats compare with the bounds as floats do.
    const struct {
        float rate;
        TaxGroup group;
    } cases[] = {
        {15.0f, TaxGroup::A},
        {std::nextafter(15.0f, 0.0f), TaxGroup::B},
        {0.001f, TaxGroup::B},
        {std::nextafter(0.001f, 0.0f), TaxGroup::V},
        {-0.0f, TaxGroup::V},
        {INFINITY, TaxGroup::A},
        {-INFINITY, TaxGroup::V},
        {std::numeric_limits<float>::max(), TaxGroup::A},
        {std::numeric_limits<float>::denorm_min(), TaxGroup::V},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kasix::taxGroupForRate(c.rate), c.group) << c.rate;
    }
    // Every float between the bounds' neighbours agrees with the float comparison.
    for (float f = 0.0009f; f < 0.0011f; f = std::nextafter(f, 1.0f)) {
        const TaxGroup expected = f < 0.001f ? TaxGroup::V : TaxGroup::B;
        // ASSERT stops at the first mismatch; EXPECT could report one for each of the floats that
        // follow.
        ASSERT_EQ(kasix::taxGroupForRate(f), expected) << f;
    }
}

} // namespace
