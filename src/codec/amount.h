#pragma once
// Exact fixed-point decimals for money, prices and quantities: a power-of-ten
// scale and a signed 64-bit value. Money lives at scale 100 (kopecks),
// quantities at scale 100000. Floating point appears only in fromDouble; the
// VAT computation is exact.

#include <cstdint>
#include <string>
#include <span>
#include <string_view>

class Amount {
public:
    static constexpr std::uint32_t kMoneyScale = 100;
    static constexpr std::uint32_t kQuantityScale = 100000;

    Amount() = default;
    explicit Amount(std::uint32_t scale) : scale_(scale) {}
    Amount(std::uint32_t scale, std::int64_t value) : scale_(scale), value_(value) {}

    static Amount money(std::int64_t kopecks) { return Amount(kMoneyScale, kopecks); }
    static Amount quantity(std::int64_t units) { return Amount(kQuantityScale, units); }

    std::int64_t value() const { return value_; }
    void setValue(std::int64_t v) { value_ = v; }
    std::uint32_t scale() const { return scale_; }
    void setScale(std::uint32_t s) { scale_ = s; }

    // Divisions by ten that bring the scale down to 1 (100 -> 2, 1 -> 0).
    unsigned decimals() const;

    // value / scale; the value itself when the scale is 0.
    double toDouble() const;
    // Replaces the value by x at the current scale, rounding half to even on
    // the first digit after the last kept one (independent of the setting).
    void fromDouble(double x);
    // This amount at another scale; losing digits rounds by rounding::mode(),
    // looking at the first dropped digit only.
    Amount rescaled(std::uint32_t target) const;

    friend bool operator==(const Amount& a, const Amount& b);
    friend bool operator<(const Amount& a, const Amount& b);
    friend bool operator>(const Amount& a, const Amount& b) { return b < a; }
    friend bool operator<=(const Amount& a, const Amount& b) { return a == b || a < b; }
    friend bool operator>=(const Amount& a, const Amount& b) { return a == b || a > b; }

    // Mixed scales give the finer scale. 64-bit overflow wraps.
    friend Amount operator+(const Amount& a, const Amount& b);
    friend Amount operator-(const Amount& a, const Amount& b);
    Amount& operator+=(const Amount& b) { return *this = *this + b; }
    Amount& operator-=(const Amount& b) { return *this = *this - b; }

private:
    std::uint32_t scale_ = kMoneyScale;
    std::int64_t value_ = 0;
};

// price x quantity as money (scale 100), rounded by rounding::mode().
Amount lineTotal(const Amount& price, const Amount& quantity);

// "150.00", "-0.05", "1.00000"; scale 0 or 1 prints a plain integer.
std::string formatAmount(const Amount& a);

// VAT rate codes (FFD tag 1199). 7 to 12 are the rates in force since 2026
// (the simplified system's 5% and 7%, and 22%); 1 to 6 stay valid for the
// returns and corrections of earlier sales. The host chooses the code: the
// register never changes a rate by the date.
using VatRate = std::uint8_t;
namespace vat {
inline constexpr VatRate kNone = 0;
inline constexpr VatRate k20 = 1;        // 20%
inline constexpr VatRate k10 = 2;        // 10%
inline constexpr VatRate k20of120 = 3;   // 20/120
inline constexpr VatRate k10of110 = 4;   // 10/110
inline constexpr VatRate k0 = 5;         // 0%
inline constexpr VatRate kWithout = 6;   // no VAT
inline constexpr VatRate k5 = 7;         // 5%
inline constexpr VatRate k7 = 8;         // 7%
inline constexpr VatRate k5of105 = 9;    // 5/105
inline constexpr VatRate k7of107 = 10;   // 7/107
inline constexpr VatRate k22 = 11;       // 22%
inline constexpr VatRate k22of122 = 12;  // 22/122
inline constexpr VatRate kLast = k22of122;
}  // namespace vat

// One row per rate: everything the register prints and sends for it.
struct VatRateInfo {
    VatRate code;
    std::string_view name;       // item line (CP866), "НДС 22%"
    std::string_view totalName;  // receipt total (CP866), "СУММА НДС 22%"
    std::uint16_t totalTag;      // flat receipt tag 1102..1107, or 0: the sum goes in 1115
    std::int64_t share;          // VAT = sum x share / whole (prices include VAT);
    std::int64_t whole;          // 0 / 0 for the turnover rates (0%, no VAT)
    std::string_view hostName;   // the name tools take ("22%", "22/122", "none")
};
// Every rate, by code.
std::span<const VatRateInfo> vatRates();
// The row of a code, or nullptr.
const VatRateInfo* vatRateInfo(std::uint8_t raw);

// A raw byte as a rate: 1..12 stay, anything else is vat::kNone.
VatRate toVatRate(std::uint8_t raw);
// Printed names (CP866): "НДС 20%" ... "БЕЗ НДС"; empty for kNone and unknown codes.
std::string_view vatRateName(VatRate rate);
// Receipt-total names (CP866): "СУММА НДС 20%" ...; empty for unknown codes.
std::string_view vatTotalName(VatRate rate);
// Receipt-total tag of a rate (1102..1107); 0 for unknown codes and for the
// rates whose sums go in the receipt's 1115.
std::uint16_t vatTotalTag(VatRate rate);
// Whether the receipt's sum of this rate is a turnover (0%, no VAT).
bool vatIsTurnover(VatRate rate);

// VAT of a money sum at scale 100. A zero sum gives 0; a negative sum or an
// unknown rate gives value -1, the in-band "cannot compute" marker. Rates 0%
// and "no VAT" give the sum itself: their receipt totals are turnovers.
Amount computeVat(VatRate rate, const Amount& sum);
inline constexpr std::int64_t kVatUnknown = -1;
