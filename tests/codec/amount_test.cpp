/*
 * Checks fixed-point amounts, each an integer count of units at a scale (12345 at scale 1000 is
 * 12.345), together with line totals, VAT shares and VAT rate lookups built on them. Most tests
 * run a table of cases through one function and compare exact integers. Rounding depends on a
 * process-wide provider, so the rounding tests steer it through one shared variable and a fixture
 * that installs and removes the hook. Tests of comparison, addition, formatting and rate names
 * leave the provider alone.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "base/cp866.h"
#include "codec/amount.h"
#include "codec/rounding_mode.h"

using namespace cp866::literals;

namespace {

// Shared by the whole program because the provider is a plain function pointer and cannot carry
// state of its own. Tests change it between two calls without reinstalling the provider, so they
// rely on the mode being asked for again at each rounding.
std::uint8_t gMode = rounding::kHalfUp;
std::uint8_t testMode() { return gMode; }

// Installs a provider whose answer each test chooses; removes it afterwards so
// the default is back for everything else in this program.
class WithRoundingMode : public ::testing::Test {
protected:
    void SetUp() override { rounding::setProvider(&testMode); }
    // The variable outlives the fixture object, so it is reset along with the provider; otherwise
    // the next test would start in whichever mode the last one chose.
    void TearDown() override {
        rounding::setProvider(nullptr);
        gMode = rounding::kHalfUp;
    }
};

// Uses no fixture, because the first checks need the state with no provider installed. That also
// makes it depend on earlier tests having removed theirs.
TEST(RoundingMode, DefaultsToHalfUpUntilAProviderIsInstalled) {
    EXPECT_EQ(rounding::mode(), rounding::kHalfUp);
    // 12.345 is a tie above the even 1234, so half up gives 1235 and half even would give 1234:
    // the value itself shows which mode was used.
    EXPECT_EQ(Amount(1000, 12345).rescaled(100).value(), 1235);
    // Set to the mode that is not the default, so the next check can pass only if the answer comes
    // from the provider.
    gMode = rounding::kHalfEven;
    rounding::setProvider(&testMode);
    EXPECT_EQ(rounding::mode(), rounding::kHalfEven);
    rounding::setProvider(nullptr);
    EXPECT_EQ(rounding::mode(), rounding::kHalfUp);
    gMode = rounding::kHalfUp;
}

using AmountRescale = WithRoundingMode;

// Each row is rescaled three times from the same constant amount. For 122451 at scale 10000 going
// to 100, the quotient is 1224 and the dropped part 51; its first digit 5 counts as a tie, so half
// even keeps 1224 even though 51 is more than half.
TEST_F(AmountRescale, OnlyTheFirstDroppedDigitCounts) {
    struct Case {
        std::uint32_t scale;
        std::int64_t value;
        std::uint32_t target;
        std::int64_t halfUp;
        std::int64_t halfEven;
    } cases[] = {
        {1000, 12345, 100, 1235, 1234},        // 12.345: tie, 1234 even
        {1000, 12355, 100, 1236, 1236},        // 12.355: tie, 1235 odd
        {10000, 122451, 100, 1225, 1224},      // 12.2451: the 1 behind the 5 is not looked at
        {10000, 122461, 100, 1225, 1225},
        {1000, 12344, 100, 1234, 1234},
        {1000, 12349, 100, 1235, 1235},
        {100000, 149999, 100, 150, 150},       // 1.49999: first dropped digit 9
        {100000, 100499, 100, 100, 100},       // 1.00499: first dropped digit 4
        {100, 1250, 1, 13, 12},
        {100, 1350, 1, 14, 14},
        {1000, 12345, 1000, 12345, 12345},     // same scale copies
        {10, 15, 1000, 1500, 1500},            // finer scale multiplies
        {100, 15, 100000, 15000, 15000},
        {1000, -12345, 100, -1235, -1234},     // negatives mirror positives
        {1000, -12346, 100, -1235, -1235},
        {1000, -12344, 100, -1234, -1234},
    };
    for (const auto& c : cases) {
        const Amount a(c.scale, c.value);
        gMode = rounding::kHalfUp;
        Amount r = a.rescaled(c.target);
        EXPECT_EQ(r.scale(), c.target);
        EXPECT_EQ(r.value(), c.halfUp) << c.value << "/" << c.scale << " half up";
        gMode = rounding::kHalfEven;
        EXPECT_EQ(a.rescaled(c.target).value(), c.halfEven) << c.value << "/" << c.scale << " half even";
        gMode = 7;  // any other setting means half up
        EXPECT_EQ(a.rescaled(c.target).value(), c.halfUp) << c.value << "/" << c.scale << " mode 7";
    }
}

TEST_F(AmountRescale, ScaleZeroDoesNotTrap) {
    EXPECT_EQ(Amount(0, 5).rescaled(100).value(), 500);
    EXPECT_EQ(Amount(100, 550).rescaled(0).value(), 6);
    EXPECT_EQ(Amount(100, 550).rescaled(50).scale(), 50u);  // not a power of ten: no rounding digit
}

// Price is at scale 100 and quantity at 100000, so their raw product carries 100000 times more
// precision than the total. 3 * 50000 = 150000 stands for 1.5 kopecks and becomes 2 in both modes,
// while 1 * 50000 is 0.5 and becomes 1 or 0.
TEST_F(AmountRescale, LineTotal) {
    struct Case {
        Amount price, qty;
        std::int64_t halfUp, halfEven;
    } cases[] = {
        {Amount::money(10000), Amount::quantity(150000), 15000, 15000},  // 100.00 x 1.5
        {Amount::money(1), Amount::quantity(33333), 0, 0},                // 0.01 x 0.33333
        {Amount::money(1), Amount::quantity(50000), 1, 0},                // 0.01 x 0.5: tie, 0 even
        {Amount::money(3), Amount::quantity(50000), 2, 2},                // 0.03 x 0.5: tie, 1 odd
        {Amount::money(999), Amount::quantity(333), 3, 3},                // 9.99 x 0.00333 = 0.0332667
        {Amount::money(1000), Amount::quantity(300000), 3000, 3000},
    };
    for (const auto& c : cases) {
        gMode = rounding::kHalfUp;
        const Amount t = lineTotal(c.price, c.qty);
        EXPECT_EQ(t.scale(), 100u);
        EXPECT_EQ(t.value(), c.halfUp) << formatAmount(c.price) << " x " << formatAmount(c.qty);
        gMode = rounding::kHalfEven;
        EXPECT_EQ(lineTotal(c.price, c.qty).value(), c.halfEven)
            << formatAmount(c.price) << " x " << formatAmount(c.qty);
    }
}

TEST_F(WithRoundingMode, FromDoubleAlwaysRoundsHalfToEven) {
    struct Case {
        double x;
        std::uint32_t scale;
        std::int64_t value;
    } cases[] = {
        {0.125, 100, 12}, {0.135, 100, 14}, {0.1251, 100, 12}, {0.126, 100, 13},
        {19.999999999999996, 100, 2000}, {1.5, 1, 2}, {2.5, 1, 2}, {0.0, 100, 0},
        {-0.135, 100, -14}, {-0.126, 100, -13},
    };
    // One expected value serves both modes, which shows that the conversion ignores the provider.
    // 0.125 at scale 100 is 12.5 and gives 12 even while half up is set.
    for (const auto mode : {rounding::kHalfUp, rounding::kHalfEven}) {
        gMode = mode;
        for (const auto& c : cases) {
            // Starts from 99, a value no row expects, so a conversion that left the old value in
            // place would fail. The scale given here must survive the call.
            Amount a(c.scale, 99);
            a.fromDouble(c.x);
            EXPECT_EQ(a.scale(), c.scale);
            EXPECT_EQ(a.value(), c.value) << c.x << " mode " << int(mode);
        }
    }
    Amount huge;
    // At scale 100 this is far outside the 64-bit range, and converting such a double straight to
    // an integer is undefined behaviour in C++.
    huge.fromDouble(1e300);
    EXPECT_EQ(huge.value(), 0) << "out of range does not wrap into garbage";
}

TEST(AmountCompare, EqualityOrderAndMixedScales) {
    EXPECT_EQ(Amount(100, 100), Amount(100000, 100000));
    // The two differ by 0.00001, which would vanish if the finer side were rounded to scale 100
    // before comparing.
    EXPECT_NE(Amount(100, 100), Amount(100000, 100001));
    EXPECT_LT(Amount(100, 100), Amount(100000, 100001));
    EXPECT_GT(Amount(1000, 1001), Amount(100, 100));
    EXPECT_LE(Amount(100, 100), Amount(100000, 100000));
    EXPECT_GE(Amount(100, 100), Amount(100000, 100000));
    EXPECT_FALSE(Amount(100, 100) < Amount(100000, 100000));
    EXPECT_LT(Amount(100, -5), Amount(100, 0));
    // Scale 0 orders below every non-zero scale, whatever the values.
    EXPECT_LT(Amount(0, 1000), Amount(100, -1000));
    EXPECT_FALSE(Amount(100, -1000) < Amount(0, 1000));
}

TEST(AmountArithmetic, MixedScalesTakeTheFinerOne) {
    const Amount sum = Amount(100, 150) + Amount(100000, 25000);  // 1.50 + 0.25
    EXPECT_EQ(sum.scale(), 100000u);
    EXPECT_EQ(sum.value(), 175000);
    // The coarser operand is scaled up, so nothing is rounded: 150 becomes 1500, and 1500 - 2001 =
    // -501.
    const Amount diff = Amount(100, 150) - Amount(1000, 2001);  // 1.50 - 2.001
    EXPECT_EQ(diff.scale(), 1000u);
    EXPECT_EQ(diff.value(), -501);
    Amount acc = Amount::money(1);
    acc += Amount::money(2);
    acc -= Amount::money(10);
    EXPECT_EQ(acc, Amount::money(-7));
    // 3 at scale 0 is worth three whole units, so it becomes 30 at scale 10, and 30 + 4 = 34.
    EXPECT_EQ((Amount(0, 3) + Amount(10, 4)).value(), 34) << "scale 0 counts as 1";
}

// -5 at scale 100 has a whole part of 0, so the minus must come from the value and not from the
// quotient. INT64_MIN is listed because its magnitude does not fit in a signed 64-bit integer, so
// plain negation would overflow.
TEST(AmountFormat, DecimalsFollowTheScale) {
    struct Case {
        Amount a;
        const char* text;
    } cases[] = {
        {Amount(100, 15000), "150.00"},
        {Amount(100000, 100000), "1.00000"},
        {Amount(100, -5), "-0.05"},
        {Amount(100, -150), "-1.50"},
        {Amount(100, 0), "0.00"},
        {Amount(10, 7), "0.7"},
        {Amount(10, -17), "-1.7"},
        {Amount(1, 42), "42"},
        {Amount(1, -42), "-42"},
        {Amount(0, -3), "-3"},
        {Amount(100, 123456789012), "1234567890.12"},
        {Amount(100, INT64_MIN), "-92233720368547758.08"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatAmount(c.a), c.text);
}

TEST(AmountDecimals, CountsPowersOfTen) {
    EXPECT_EQ(Amount(1).decimals(), 0u);
    EXPECT_EQ(Amount(100).decimals(), 2u);
    EXPECT_EQ(Amount(100000).decimals(), 5u);
    EXPECT_EQ(Amount(0).decimals(), 0u);
    EXPECT_EQ(Amount().scale(), 100u);
    EXPECT_EQ(Amount().value(), 0);
}

// The tax is taken as a share already inside the sum: 20% of 12000 is 12000 * 20 / 120 = 2000,
// which is why a rate and its fraction form give equal results. Ties go to even whichever mode is
// set, so each row has a single expected value. For the zero and without-VAT rates the result is
// the sum itself.
TEST_F(WithRoundingMode, VatTable) {
    struct Case {
        VatRate rate;
        Amount sum;
        Amount vat;
    } cases[] = {
        {vat::k20, Amount::money(12000), Amount::money(2000)},
        {vat::k10, Amount::money(11000), Amount::money(1000)},
        {vat::k20of120, Amount::money(12000), Amount::money(2000)},
        {vat::k10of110, Amount::money(11000), Amount::money(1000)},
        {vat::k20, Amount::money(100), Amount::money(17)},     // 16.67 kopecks
        {vat::k10, Amount::money(100), Amount::money(9)},      // 9.09
        {vat::k20of120, Amount::money(3), Amount::money(0)},   // 0.5 kopeck, 0 is even
        {vat::k20of120, Amount::money(9), Amount::money(2)},   // 1.5 kopecks, 1 is odd
        // Rounded once from the exact share: 20.4545... is 20.45, 2.7272... is
        // 2.73, 16.6666... is 16.67; a first rounding to tenths of a kopeck
        // would have made the first 20.46.
        {vat::k10, Amount::money(22500), Amount::money(2045)},
        {vat::k10of110, Amount::money(3000), Amount::money(273)},
        {vat::k20, Amount::money(10000), Amount::money(1667)},
        {vat::k20, Amount::money(5), Amount::money(1)},        // 0.8333 kopeck
        {vat::k10, Amount(1000, 225000), Amount::money(2045)},  // a sum at a finer scale
        {vat::k0, Amount::money(5000), Amount::money(5000)},
        {vat::kWithout, Amount::money(5000), Amount::money(5000)},
        {vat::k20, Amount::money(0), Amount::money(0)},
        {vat::k20, Amount::money(-100), Amount::money(kVatUnknown)},
        // The rates since 2026: 22/122, 5/105, 7/107 of the sum, rounded the same.
        {vat::k22, Amount::money(12200), Amount::money(2200)},
        {vat::k22of122, Amount::money(10000), Amount::money(1803)},  // 18.0327...
        {vat::k22, Amount::money(61), Amount::money(11)},             // exactly 11
        {vat::k5, Amount::money(10500), Amount::money(500)},
        {vat::k5of105, Amount::money(1000), Amount::money(48)},      // 47.619...
        {vat::k7, Amount::money(10700), Amount::money(700)},
        {vat::k7of107, Amount::money(1000), Amount::money(65)},      // 65.42...
        {13, Amount::money(1000), Amount::money(kVatUnknown)},
        {vat::kNone, Amount::money(1000), Amount::money(kVatUnknown)},
        {13, Amount::money(0), Amount::money(0)},  // zero wins over the unknown rate
    };
    for (const auto mode : {rounding::kHalfUp, rounding::kHalfEven}) {
        gMode = mode;
        for (const auto& c : cases) {
            const Amount v = computeVat(c.rate, c.sum);
            // Scale and value are compared separately because == treats equal worth at different
            // scales as equal, and would miss a result returned at the wrong scale.
            EXPECT_EQ(v.scale(), c.vat.scale()) << int(c.rate) << " " << formatAmount(c.sum);
            EXPECT_EQ(v.value(), c.vat.value()) << int(c.rate) << " " << formatAmount(c.sum);
        }
    }
    // A turnover keeps the sum's own scale.
    EXPECT_EQ(computeVat(vat::kWithout, Amount(1000, 5)).scale(), 1000u);
}

// Raw codes 1 to 12 each have a rate; 0 and codes above 12 fall back to none, with empty names and
// tag 0. The tags do not follow the raw order: code 3 gives 1106 but code 5 gives 1104, so they
// cannot be computed from the code by adding an offset.
TEST(VatRates, CodesNamesAndTotals) {
    struct Case {
        std::uint8_t raw;
        VatRate rate;
        std::string_view name, total;
        std::uint16_t tag;
    } cases[] = {
        {0, vat::kNone, "", "", 0},
        {1, vat::k20, "НДС 20%"_cp866, "СУММА НДС 20%"_cp866, 1102},
        {2, vat::k10, "НДС 10%"_cp866, "СУММА НДС 10%"_cp866, 1103},
        {3, vat::k20of120, "НДС 20/120"_cp866, "СУММА НДС 20/120"_cp866, 1106},
        {4, vat::k10of110, "НДС 10/110"_cp866, "СУММА НДС 10/110"_cp866, 1107},
        {5, vat::k0, "НДС 0%"_cp866, "СУММА НДС 0%"_cp866, 1104},
        {6, vat::kWithout, "БЕЗ НДС"_cp866, "СУММА БЕЗ НДС"_cp866, 1105},
        {7, vat::k5, "НДС 5%"_cp866, "СУММА НДС 5%"_cp866, 0},
        {8, vat::k7, "НДС 7%"_cp866, "СУММА НДС 7%"_cp866, 0},
        {9, vat::k5of105, "НДС 5/105"_cp866, "СУММА НДС 5/105"_cp866, 0},
        {10, vat::k7of107, "НДС 7/107"_cp866, "СУММА НДС 7/107"_cp866, 0},
        {11, vat::k22, "НДС 22%"_cp866, "СУММА НДС 22%"_cp866, 0},
        {12, vat::k22of122, "НДС 22/122"_cp866, "СУММА НДС 22/122"_cp866, 0},
        {13, vat::kNone, "", "", 0},
        {255, vat::kNone, "", "", 0},
    };
    for (const auto& c : cases) {
        // The cast makes a failure message show the number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(toVatRate(c.raw), c.rate) << int(c.raw);
        EXPECT_EQ(vatRateName(c.raw), c.name) << int(c.raw);
        EXPECT_EQ(vatTotalName(c.raw), c.total) << int(c.raw);
        EXPECT_EQ(vatTotalTag(c.raw), c.tag) << int(c.raw);
    }
}

}  // namespace
