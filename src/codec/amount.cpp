/*
 * Does fixed-point decimal arithmetic for money and quantities and derives VAT from it. An amount
 * is an integer over a scale, so sums of mixed scales first widen both sides to the larger one,
 * and a line total multiplies values and scales before rescaling to money. VAT finds the rate's
 * row in one table and takes its share as an integer fraction. Rescaling follows rounding::mode(),
 * while fromDouble and the VAT share round half to even whatever it says.
 */
#include "codec/amount.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/cp866.h"
#include "codec/tlv_tags.h"
#include "codec/rounding_mode.h"

using namespace cp866::literals;

namespace {

// 64-bit arithmetic that wraps instead of being undefined on overflow.
std::int64_t wrapMul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapSub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// A scale of 0 counts as 1 wherever it would divide, so no amount read from
// outside can make the arithmetic trap.
std::int64_t divisorOf(std::uint32_t scale) { return scale == 0 ? 1 : static_cast<std::int64_t>(scale); }

bool isOdd(std::int64_t v) { return v % 2 != 0; }

}  // namespace

unsigned Amount::decimals() const {
    unsigned n = 0;
    for (std::uint32_t s = scale_; s >= 10; s /= 10) ++n;
    return n;
}

double Amount::toDouble() const {
    if (scale_ == 0) return static_cast<double>(value_);
    return static_cast<double>(value_) / static_cast<double>(scale_);
}

void Amount::fromDouble(double x) {
    // Rounded on the magnitude so that a negative number mirrors its positive.
    const bool negative = x < 0;
    const double y = static_cast<double>(scale_) * std::fabs(x);
    // Snapping to tenths first absorbs binary noise: 0.29 at scale 100 gives y just under 29, but
    // tenth is 29.0, so b is 29 and c is 0.
    const double tenth = std::round(10.0 * y) / 10.0;
    // Out of the 64-bit range (or NaN): nothing sensible to hold.
    if (!(tenth < 9.2e18)) {
        value_ = 0;
        return;
    }
    auto b = static_cast<std::int64_t>(tenth);
    const auto c = static_cast<std::int64_t>(std::round((y - static_cast<double>(b)) * 10.0));
    // Ties go to the even neighbour: 0.125 at scale 100 has b 12 and c 5 and stays 12, while 0.375
    // has b 37 and becomes 38.
    if (c > 5 || (c == 5 && isOdd(b))) ++b;
    value_ = negative ? -b : b;
}

Amount Amount::rescaled(std::uint32_t target) const {
    const std::int64_t from = divisorOf(scale_);
    const std::int64_t to = divisorOf(target);
    if (to == from) return Amount(target, value_);
    // Multiplying before dividing keeps the step exact: 150 at scale 100 becomes 150 * 100000 /
    // 100 = 150000 at scale 100000. The product wraps if it leaves 64 bits.
    if (to > from) return Amount(target, wrapMul(value_, to) / from);

    // Value 12501 going from scale 100000 to 100 has ratio 1000, q 12, r 501 and e 5. Half-even
    // keeps 12 because q is even, and the other mode gives 13; the trailing 01 has no say.
    const std::int64_t ratio = from / to;
    std::int64_t q = value_ / ratio;
    const std::int64_t r = value_ % ratio;
    const std::int64_t digitUnit = ratio / 10;
    // First dropped digit only; negative values round symmetrically to positive ones.
    const std::int64_t e = digitUnit == 0 ? 0 : std::llabs(r / digitUnit);
    // The sign comes from value_ and not from q, since q is already 0 for small negatives: -700
    // with ratio 1000 has to become -1.
    const std::int64_t away = value_ < 0 ? -1 : 1;
    bool up = false;
    if (rounding::mode() == rounding::kHalfEven)
        up = e > 5 || (e == 5 && isOdd(q));
    else
        up = e >= 5;
    if (up) q += away;
    return Amount(target, q);
}

bool operator==(const Amount& a, const Amount& b) {
    if (a.scale_ == b.scale_ && a.value_ == b.value_) return true;
    return std::fabs(a.toDouble() - b.toDouble()) <= 2.220446049250313e-16;
}

bool operator<(const Amount& a, const Amount& b) {
    if (a.scale_ == b.scale_) return a.value_ < b.value_;
    // Zero scales are settled here because the divisions below would trap on them.
    if (a.scale_ == 0) return true;
    if (b.scale_ == 0) return false;
    const std::uint32_t larger = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
    return wrapMul(a.value_, larger / a.scale_) < wrapMul(b.value_, larger / b.scale_);
}

namespace {
// Widens both values to the larger scale and applies op there: 1.50 at scale 100 plus 0.50000 at
// scale 100000 is 150000 + 50000 = 200000. A zero scale takes part as whole units.
template <typename Op>
Amount combine(const Amount& a, const Amount& b, Op op) {
    if (a.scale() == b.scale()) return Amount(a.scale(), op(a.value(), b.value()));
    const std::uint32_t larger = a.scale() > b.scale() ? a.scale() : b.scale();
    const std::int64_t l = divisorOf(larger);
    return Amount(larger, op(wrapMul(a.value(), l / divisorOf(a.scale())),
                             wrapMul(b.value(), l / divisorOf(b.scale()))));
}
}  // namespace

Amount operator+(const Amount& a, const Amount& b) { return combine(a, b, wrapAdd); }
Amount operator-(const Amount& a, const Amount& b) { return combine(a, b, wrapSub); }

Amount lineTotal(const Amount& price, const Amount& quantity) {
    // The product of the scales has to fit 32 bits; money times quantity gives 10000000. A price
    // of 1050 times a quantity of 150000 is 157500000, which rescales to 1575, or 15.75.
    const Amount product(price.scale() * quantity.scale(), wrapMul(price.value(), quantity.value()));
    return product.rescaled(Amount::kMoneyScale);
}

std::string formatAmount(const Amount& a) {
    if (a.scale() <= 1) return std::to_string(a.value());
    // The magnitude is taken in unsigned arithmetic, so even the smallest 64-bit value can be
    // negated.
    const std::uint64_t m = a.value() < 0 ? 0 - static_cast<std::uint64_t>(a.value())
                                          : static_cast<std::uint64_t>(a.value());
    // Built in place: amounts are printed on every line of every receipt.
    char whole[24];
    char frac[24];
    const auto wholeEnd = std::to_chars(whole, whole + sizeof whole, m / a.scale()).ptr;
    const auto fracEnd = std::to_chars(frac, frac + sizeof frac, m % a.scale()).ptr;
    const auto wholeSize = static_cast<std::size_t>(wholeEnd - whole);
    const auto fracSize = static_cast<std::size_t>(fracEnd - frac);
    const unsigned places = a.decimals();
    // The remainder prints without leading zeros, so they are put back: 5 at scale 100 has one
    // digit but two places, giving 0.05.
    const std::size_t zeros = fracSize < places ? places - fracSize : 0;
    std::string text;
    text.reserve(1 + wholeSize + 1 + zeros + fracSize);
    if (a.value() < 0) text += '-';
    text.append(whole, wholeSize);
    text += '.';
    text.append(zeros, '0');
    text.append(frac, fracSize);
    return text;
}

namespace {
// Rows stand in code order from 1, since vatRateInfo uses the code minus one as the index; a row
// out of order would give another rate's names, tag and share.
constexpr VatRateInfo kVatRates[] = {
    {vat::k20, "НДС 20%"_cp866, "СУММА НДС 20%"_cp866, tag::kVat20Sum, 20, 120, "20%"},
    {vat::k10, "НДС 10%"_cp866, "СУММА НДС 10%"_cp866, tag::kVat10Sum, 10, 110, "10%"},
    {vat::k20of120, "НДС 20/120"_cp866, "СУММА НДС 20/120"_cp866, tag::kVat20of120Sum, 20, 120, "20/120"},
    {vat::k10of110, "НДС 10/110"_cp866, "СУММА НДС 10/110"_cp866, tag::kVat10of110Sum, 10, 110, "10/110"},
    {vat::k0, "НДС 0%"_cp866, "СУММА НДС 0%"_cp866, tag::kVat0Sum, 0, 0, "0%"},
    {vat::kWithout, "БЕЗ НДС"_cp866, "СУММА БЕЗ НДС"_cp866, tag::kNoVatSum, 0, 0, "none"},
    {vat::k5, "НДС 5%"_cp866, "СУММА НДС 5%"_cp866, 0, 5, 105, "5%"},
    {vat::k7, "НДС 7%"_cp866, "СУММА НДС 7%"_cp866, 0, 7, 107, "7%"},
    {vat::k5of105, "НДС 5/105"_cp866, "СУММА НДС 5/105"_cp866, 0, 5, 105, "5/105"},
    {vat::k7of107, "НДС 7/107"_cp866, "СУММА НДС 7/107"_cp866, 0, 7, 107, "7/107"},
    {vat::k22, "НДС 22%"_cp866, "СУММА НДС 22%"_cp866, 0, 22, 122, "22%"},
    {vat::k22of122, "НДС 22/122"_cp866, "СУММА НДС 22/122"_cp866, 0, 22, 122, "22/122"},
};
static_assert(std::size(kVatRates) == vat::kLast);
}  // namespace

std::span<const VatRateInfo> vatRates() { return kVatRates; }

const VatRateInfo* vatRateInfo(std::uint8_t raw) {
    if (raw < vat::k20 || raw > vat::kLast) return nullptr;
    return &kVatRates[raw - vat::k20];
}

VatRate toVatRate(std::uint8_t raw) { return vatRateInfo(raw) ? raw : vat::kNone; }

std::string_view vatRateName(VatRate rate) {
    const VatRateInfo* r = vatRateInfo(rate);
    return r ? r->name : std::string_view{};
}

std::string_view vatTotalName(VatRate rate) {
    const VatRateInfo* r = vatRateInfo(rate);
    return r ? r->totalName : std::string_view{};
}

std::uint16_t vatTotalTag(VatRate rate) {
    const VatRateInfo* r = vatRateInfo(rate);
    return r ? r->totalTag : 0;
}

bool vatIsTurnover(VatRate rate) {
    const VatRateInfo* r = vatRateInfo(rate);
    return r && r->whole == 0;
}

namespace {
// The VAT share of a money sum as the exact fraction num/den, rounded once to
// kopecks with ties to even. Going through a double and then judging one
// digit after a first rounding gave sums a kopeck off: 225.00 at 10/110 is
// 20.4545... and came out as 20.46.
Amount vatShare(const Amount& sum, std::int64_t num, std::int64_t den) {
    Amount vatSum(Amount::kMoneyScale, kVatUnknown);
    std::int64_t n = 0;
    std::int64_t d = 0;
    if (__builtin_mul_overflow(sum.value(), static_cast<std::int64_t>(Amount::kMoneyScale) * num, &n) ||
        __builtin_mul_overflow(divisorOf(sum.scale()), den, &d))
        return vatSum;  // far beyond any receipt: no VAT rather than a wrapped one
    std::int64_t q = n / d;
    const std::int64_t r = n % d;
    // For a positive sum r lies between 0 and d, so comparing 2r with d decides the half exactly:
    // 0.09 at 20/120 gives n 18000 and d 12000, a tie at q 1, which becomes 2.
    if (2 * r > d || (2 * r == d && isOdd(q))) ++q;
    vatSum.setValue(q);
    return vatSum;
}
}  // namespace

Amount computeVat(VatRate rate, const Amount& sum) {
    Amount vatSum(Amount::kMoneyScale, 0);
    // Zero is answered before the rate is looked up, so it gives 0 even for an unknown code.
    if (sum.value() == 0) return vatSum;
    if (sum.value() < 0) {
        vatSum.setValue(kVatUnknown);
        return vatSum;
    }
    const VatRateInfo* r = vatRateInfo(rate);
    if (!r) {
        vatSum.setValue(kVatUnknown);
        return vatSum;
    }
    // Turnover rates have a zero denominator and must leave before vatShare divides by it; the sum
    // keeps its own scale.
    if (r->whole == 0) return sum;
    return vatShare(sum, r->share, r->whole);
}
