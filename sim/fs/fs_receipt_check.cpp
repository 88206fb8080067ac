#include "fs/fs_receipt_check.h"

#include <array>
#include <vector>

#include "fs/fs_msg.h"
#include "fs/fs_tags.h"
#include "fs/fs_tlv.h"

namespace fssim {
namespace {

__extension__ typedef unsigned __int128 Wide;

// Missing requisites and requisites with a wrong value: the storage's own
// two answers for data it cannot account for.
constexpr std::uint8_t kMissing = fs::ans::MissingData;
constexpr std::uint8_t kWrong = fs::ans::BadRequisite;
// Sums that do not add up keep the answer the storage always gave them.
constexpr std::uint8_t kSums = fs::ans::BadParameters;

// VAT rates (1199) the register knows.
constexpr std::uint8_t kRate20 = 1, kRate10 = 2, kRate20of120 = 3, kRate10of110 = 4, kRate0 = 5, kRateNone = 6;
constexpr std::uint8_t kRates = 6;

// Payment objects (1212) and methods (1214) of the format.
constexpr std::uint8_t kLastPlainObject = 27, kFirstMarkedObject = 30, kLastMarkedObject = 33;
constexpr std::uint8_t kLastMethod = 7;
constexpr std::uint8_t kMethodAdvance = 3;  // an advance may go without a name

constexpr std::uint8_t kLastOperation = 4;
constexpr std::uint8_t kMaxDecimals = 6;  // decimals of a quantity

std::uint8_t byteOf(const tlv::Record& r) { return r.value.size() == 1 ? static_cast<std::uint8_t>(r.value[0]) : 0; }

CheckVerdict refuse(std::uint8_t code, std::string why) { return CheckVerdict{code, std::move(why)}; }

std::string money(std::uint64_t kopecks) {
    std::string c = std::to_string(kopecks % 100);
    if (c.size() < 2) c.insert(0, "0");
    return std::to_string(kopecks / 100) + "." + c;
}

// The VAT divisor of a rate: VAT = sum / divisor; 0 for the rates without VAT.
std::uint64_t vatDivisor(std::uint8_t rate) {
    switch (rate) {
        case kRate20: case kRate20of120: return 6;
        case kRate10: case kRate10of110: return 11;
        default: return 0;
    }
}

struct Line {
    std::uint8_t rate = 0;
    std::uint64_t sum = 0;
    std::uint64_t vat = 0;  // 1200 when sent, else what the rate gives
};

// One 1059 on its own; `line` gets its rate and sums when it passes.
CheckVerdict checkItem(const tlv::Record& item, std::size_t index, Line& line) {
    const std::string at = "item " + std::to_string(index + 1) + ": ";
    std::vector<tlv::Record> f;
    if (!tlv::parse(item.value, f)) return refuse(kWrong, at + "1059 does not hold whole records");
    const auto* name = tlv::find(f, tag::kItemName);
    const auto* price = tlv::find(f, tag::kPrice);
    const auto* qty = tlv::find(f, tag::kQuantity);
    const auto* rate = tlv::find(f, tag::kVatRate);
    const auto* sum = tlv::find(f, tag::kItemSum);
    const auto* object = tlv::find(f, tag::kPaymentObject);
    const auto* method = tlv::find(f, tag::kPaymentMethod);
    if (!price) return refuse(kMissing, at + "no price (1079)");
    if (!qty) return refuse(kMissing, at + "no quantity (1023)");
    if (!rate) return refuse(kMissing, at + "no VAT rate (1199)");
    if (!sum) return refuse(kMissing, at + "no sum (1043)");
    if (!object) return refuse(kMissing, at + "no payment object (1212)");
    if (!method) return refuse(kMissing, at + "no payment method (1214)");

    const std::uint8_t m = byteOf(*method);
    if (m < 1 || m > kLastMethod) return refuse(kWrong, at + "payment method (1214) " + std::to_string(m) + " unknown");
    const std::uint8_t o = byteOf(*object);
    if (!((o >= 1 && o <= kLastPlainObject) || (o >= kFirstMarkedObject && o <= kLastMarkedObject)))
        return refuse(kWrong, at + "payment object (1212) " + std::to_string(o) + " unknown");
    if ((!name || name->value.empty()) && m != kMethodAdvance) return refuse(kMissing, at + "no name (1030)");

    const std::uint8_t r = byteOf(*rate);
    if (r < 1 || r > kRates) return refuse(kWrong, at + "VAT rate (1199) " + std::to_string(r) + " unknown");

    if (qty->value.size() < 2) return refuse(kWrong, at + "quantity (1023) unreadable");
    const auto decimals = static_cast<std::uint8_t>(qty->value[0]);
    const std::uint64_t q = tlv::readVln(BytesView(qty->value).substr(1));
    if (decimals > kMaxDecimals) return refuse(kWrong, at + "quantity (1023) with too many decimals");
    if (q == 0) return refuse(kWrong, at + "quantity (1023) 0");

    // The sum is price times quantity, rounded either way the register may
    // round, give or take one kopeck.
    const std::uint64_t p = tlv::readVln(price->value);
    const std::uint64_t s = tlv::readVln(sum->value);
    Wide scale = 1;
    for (std::uint8_t i = 0; i < decimals; ++i) scale *= 10;
    const Wide exact = static_cast<Wide>(p) * q;
    const Wide low = exact / scale;
    const Wide high = (exact + scale - 1) / scale;
    if (static_cast<Wide>(s) + 1 < low || static_cast<Wide>(s) > high + 1)
        return refuse(kWrong, at + "sum (1043) " + money(s) + " is not price " + money(p) + " times the quantity");

    std::uint64_t vat = 0;
    const std::uint64_t d = vatDivisor(r);
    if (d != 0) vat = (s + d / 2) / d;
    if (const auto* v = tlv::find(f, tag::kItemVat)) {
        const std::uint64_t sent = tlv::readVln(v->value);
        // sent = s / d within one kopeck: |sent * d - s| <= d.
        const Wide times = static_cast<Wide>(sent) * d;
        const Wide diff = times > s ? times - s : s - times;
        const bool ok = d == 0 ? sent == 0 : diff <= d;
        if (!ok)
            return refuse(kWrong, at + "VAT (1200) " + money(sent) + " does not agree with rate " +
                                      std::to_string(r) + " on " + money(s));
        vat = sent;
    }
    line = Line{r, s, vat};
    return {};
}

bool singleBit(std::uint8_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

CheckVerdict checkReceiptData(BytesView records, std::uint8_t taxSystems) {
    std::vector<tlv::Record> recs;
    if (!tlv::parse(records, recs)) return {};  // the data command refuses it on its own
    std::size_t items = 0;
    for (const auto& r : recs) {
        if (r.tag == tag::kItem) {
            Line unused;
            if (auto v = checkItem(r, items, unused)) return v;
            ++items;
        } else if (r.tag == tag::kOperation) {
            const std::uint8_t op = byteOf(r);
            if (op < 1 || op > kLastOperation)
                return refuse(kWrong, "operation type (1054) " + std::to_string(op) + " unknown");
        } else if (r.tag == tag::kTaxSystem) {
            const std::uint8_t t = byteOf(r);
            if (!singleBit(t)) return refuse(kWrong, "tax system (1055) " + std::to_string(t) + " is not one system");
            if (taxSystems != 0 && (t & taxSystems) == 0)
                return refuse(kWrong, "tax system (1055) " + std::to_string(t) + " not among those registered (" +
                                          std::to_string(taxSystems) + ")");
        }
    }
    return {};
}

CheckVerdict checkReceiptWhole(BytesView records, std::uint8_t operation, std::uint64_t total, bool correction) {
    std::vector<tlv::Record> recs;
    if (!tlv::parse(records, recs)) recs.clear();
    std::vector<Line> lines;
    for (const auto& r : recs) {
        if (r.tag != tag::kItem) continue;
        Line l;
        if (auto v = checkItem(r, lines.size(), l)) return v;
        lines.push_back(l);
    }
    if (lines.empty()) return refuse(kMissing, "no item (1059)");
    if (!tlv::find(recs, tag::kTaxSystem)) return refuse(kMissing, "no tax system (1055)");
    if (correction) {
        if (!tlv::find(recs, tag::kCorrSelf)) return refuse(kMissing, "correction without its type (1173)");
        if (!tlv::find(recs, tag::kCorrBasis)) return refuse(kMissing, "correction without its basis (1174)");
    }
    for (const auto& r : recs)
        if (r.tag == tag::kOperation && byteOf(r) != operation)
            return refuse(kWrong, "operation type (1054) " + std::to_string(byteOf(r)) + " but finished as " +
                                      std::to_string(operation));

    std::uint64_t linesTotal = 0;
    for (const Line& l : lines) linesTotal += l.sum;
    if (linesTotal != total)
        return refuse(kWrong, "total " + money(total) + " is not the sum of the items " + money(linesTotal));

    std::uint64_t paid = 0;
    for (const auto& r : recs)
        if (r.tag == tag::kCash || r.tag == tag::kElectronic || r.tag == tag::kPrepayment || r.tag == tag::kCredit ||
            r.tag == tag::kOther)
            paid += tlv::readVln(r.value);
    if (paid != total) return refuse(kSums, "payments " + money(paid) + " do not add up to the total " + money(total));

    // Each VAT total against its lines: their VAT, or their turnover for 0%
    // and without VAT; one kopeck of rounding per line.
    struct Group {
        std::uint16_t tag;
        std::uint8_t rate;
        bool turnover;
    };
    static constexpr std::array<Group, 6> kGroups{{{tag::kVat20, kRate20, false},
                                                   {tag::kVat10, kRate10, false},
                                                   {tag::kTurnover0, kRate0, true},
                                                   {tag::kTurnoverNoVat, kRateNone, true},
                                                   {tag::kVat20of120, kRate20of120, false},
                                                   {tag::kVat10of110, kRate10of110, false}}};
    for (const Group& g : kGroups) {
        const auto* r = tlv::find(recs, g.tag);
        if (!r) continue;
        std::uint64_t expected = 0, count = 0;
        for (const Line& l : lines)
            if (l.rate == g.rate) {
                expected += g.turnover ? l.sum : l.vat;
                ++count;
            }
        const std::uint64_t sent = tlv::readVln(r->value);
        const std::uint64_t diff = sent > expected ? sent - expected : expected - sent;
        if (diff > count)
            return refuse(kWrong, std::to_string(g.tag) + " " + money(sent) + " does not agree with its items " +
                                      money(expected));
    }
    return {};
}

}  // namespace fssim
