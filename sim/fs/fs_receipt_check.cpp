/*
 * Judges a fiscal receipt's TLV records and answers with a verdict: an empty one lets the data
 * through, any other carries an answer code and a readable reason. checkReceiptData looks at the
 * records by themselves and demands no completeness, while checkReceiptWhole needs the whole
 * receipt's records together with the operation and total it is finished with. Both send each item
 * through checkItem, and the whole check then reuses the rate, sum and VAT that checkItem extracts
 * to compare totals. The two format checks only translate findings made by tlvformat into the same
 * verdicts. No state is kept between calls, and the first fault found ends a check, so the order
 * of tests decides which answer is given.
 */
#include "fs/fs_receipt_check.h"

#include <array>
#include <vector>

#include "fs/fs_msg.h"
#include "fs/fs_tags.h"
#include "fs/fs_tlv.h"

namespace fssim {
namespace {

// 128 bits hold the product of any two 64-bit values, so price times quantity and sum times VAT
// share cannot overflow before they are divided or compared.
__extension__ typedef unsigned __int128 Wide;

// Missing requisites and requisites with a wrong value: the storage's own
// two answers for data it cannot account for.
constexpr std::uint8_t kMissing = fs::ans::MissingData;
constexpr std::uint8_t kWrong = fs::ans::BadRequisite;
// Sums that do not add up keep the answer the storage always gave them.
constexpr std::uint8_t kSums = fs::ans::BadParameters;

// VAT rates (1199) the storage knows. 7 to 12 (5%, 7%, 5/105, 7/107, 22%,
// 22/122) have no flat receipt tag: their sums come in 1115.
constexpr std::uint8_t kRate20 = 1, kRate10 = 2, kRate20of120 = 3, kRate10of110 = 4, kRate0 = 5, kRateNone = 6;
constexpr std::uint8_t kRate5 = 7, kRate7 = 8, kRate5of105 = 9, kRate7of107 = 10, kRate22 = 11, kRate22of122 = 12;
constexpr std::uint8_t kRates = 12;
// Splits the rates between two places: up to here a rate is checked through kGroups, above it only
// through the 1119 records of 1115.
constexpr std::uint8_t kLastFlatRate = kRateNone;

// Payment objects (1212) and methods (1214) of the format.
constexpr std::uint8_t kLastPlainObject = 27, kFirstMarkedObject = 30, kLastMarkedObject = 33;
constexpr std::uint8_t kLastMethod = 7;
constexpr std::uint8_t kMethodAdvance = 3;  // an advance may go without a name

constexpr std::uint8_t kLastOperation = 4;
constexpr std::uint8_t kCorrectionByOrder = 1;
// Also bounds the power of ten in checkItem to 1000000.
constexpr std::uint8_t kMaxDecimals = 6;  // decimals of a quantity

// A value that is not exactly one byte long reads as 0. The codes checked here start at 1, so a
// malformed value fails the same range test as an unknown one.
std::uint8_t byteOf(const tlv::Record& r) { return r.value.size() == 1 ? static_cast<std::uint8_t>(r.value[0]) : 0; }

CheckVerdict refuse(std::uint8_t code, std::string why) { return CheckVerdict{code, std::move(why)}; }

// Pads the kopecks to two digits: 5 gives "0.05" and 12345 gives "123.45".
std::string money(std::uint64_t kopecks) {
    std::string c = std::to_string(kopecks % 100);
    if (c.size() < 2) c.insert(0, "0");
    return std::to_string(kopecks / 100) + "." + c;
}

// The VAT share of a rate: VAT = sum x num / den (prices include VAT); den 0
// for the rates without VAT.
struct Share {
    std::uint64_t num = 0, den = 0;
};
// The plain rate and its "of" form share one fraction because the sum already contains the VAT:
// 120.00 at rate 1 or 3 holds 20.00. Rates 5 and 6 take the default, whose zero den callers must
// test before dividing.
Share vatShare(std::uint8_t rate) {
    switch (rate) {
        case kRate20: case kRate20of120: return {20, 120};
        case kRate10: case kRate10of110: return {10, 110};
        case kRate5: case kRate5of105: return {5, 105};
        case kRate7: case kRate7of107: return {7, 107};
        case kRate22: case kRate22of122: return {22, 122};
        default: return {};
    }
}

// What checkReceiptWhole needs from an item that passed, kept so that totals can be compared
// without parsing the item again.
struct Line {
    std::uint8_t rate = 0;
    std::uint64_t sum = 0;
    std::uint64_t vat = 0;  // 1200 when sent, else what the rate gives
};

// One 1059 on its own; `line` gets its rate and sums when it passes.
CheckVerdict checkItem(const tlv::Record& item, std::size_t index, Line& line) {
    // The index counts from 0, the messages from 1.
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
    // Presence is tested before any value, so an item with both kinds of fault is answered as
    // missing data. The name has to wait, since whether it is needed depends on the payment
    // method.
    if (!price) return refuse(kMissing, at + "no price (1079)");
    if (!qty) return refuse(kMissing, at + "no quantity (1023)");
    if (!rate) return refuse(kMissing, at + "no VAT rate (1199)");
    if (!sum) return refuse(kMissing, at + "no sum (1043)");
    if (!object) return refuse(kMissing, at + "no payment object (1212)");
    if (!method) return refuse(kMissing, at + "no payment method (1214)");

    const std::uint8_t m = byteOf(*method);
    if (m < 1 || m > kLastMethod) return refuse(kWrong, at + "payment method (1214) " + std::to_string(m) + " unknown");
    const std::uint8_t o = byteOf(*object);
    // Two separate ranges: 28 and 29 lie between them and are refused.
    if (!((o >= 1 && o <= kLastPlainObject) || (o >= kFirstMarkedObject && o <= kLastMarkedObject)))
        return refuse(kWrong, at + "payment object (1212) " + std::to_string(o) + " unknown");
    // An empty name counts as no name at all.
    if ((!name || name->value.empty()) && m != kMethodAdvance) return refuse(kMissing, at + "no name (1030)");

    const std::uint8_t r = byteOf(*rate);
    if (r < 1 || r > kRates) return refuse(kWrong, at + "VAT rate (1199) " + std::to_string(r) + " unknown");

    // The first byte is the number of decimals and the rest is the number itself, so at least two
    // bytes are needed before the substr below.
    if (qty->value.size() < 2) return refuse(kWrong, at + "quantity (1023) unreadable");
    const auto decimals = static_cast<std::uint8_t>(qty->value[0]);
    const std::uint64_t q = tlv::readVln(BytesView(qty->value).substr(1));
    if (decimals > kMaxDecimals) return refuse(kWrong, at + "quantity (1023) with too many decimals");
    if (q == 0) return refuse(kWrong, at + "quantity (1023) 0");

    // The sum is price times quantity, rounded either way the register may
    // round, give or take one kopeck.
    const std::uint64_t p = tlv::readVln(price->value);
    const std::uint64_t s = tlv::readVln(sum->value);
    // Worked example: price 1999 and quantity 1.5 (decimals 1, q 15) give exact 29985 and scale
    // 10, so low is 2998, high is 2999 and sums from 2997 to 3000 pass.
    Wide scale = 1;
    for (std::uint8_t i = 0; i < decimals; ++i) scale *= 10;
    const Wide exact = static_cast<Wide>(p) * q;
    const Wide low = exact / scale;
    const Wide high = (exact + scale - 1) / scale;
    // One is added to s rather than taken from low, because low may be 0 and the unsigned type
    // would wrap.
    if (static_cast<Wide>(s) + 1 < low || static_cast<Wide>(s) > high + 1)
        return refuse(kWrong, at + "sum (1043) " + money(s) + " is not price " + money(p) + " times the quantity");

    std::uint64_t vat = 0;
    const Share sh = vatShare(r);
    // Adding half the divisor rounds to the nearest kopeck: 1000 at rate 1 gives (20000 + 60) /
    // 120 = 167.
    if (sh.den != 0) vat = static_cast<std::uint64_t>((static_cast<Wide>(s) * sh.num + sh.den / 2) / sh.den);
    if (const auto* v = tlv::find(f, tag::kItemVat)) {
        const std::uint64_t sent = tlv::readVln(v->value);
        // sent = s x num / den within one kopeck: |sent x den - s x num| <= den.
        const Wide times = static_cast<Wide>(sent) * sh.den;
        // Multiplying out avoids a second rounding. For 1000 at rate 1 this is 20000: a sent 166
        // or 167 is off by 80 or 40 and passes, 168 is off by 160 and exceeds 120.
        const Wide exactVat = static_cast<Wide>(s) * sh.num;
        const Wide diff = times > exactVat ? times - exactVat : exactVat - times;
        // With a rate that carries no VAT, a sent 1200 is accepted only when it is 0.
        const bool ok = sh.den == 0 ? sent == 0 : diff <= sh.den;
        if (!ok)
            return refuse(kWrong, at + "VAT (1200) " + money(sent) + " does not agree with rate " +
                                      std::to_string(r) + " on " + money(s));
        vat = sent;
    }
    // Written only after all tests pass; a refused item leaves the caller's Line as it was.
    line = Line{r, s, vat};
    return {};
}

// v & (v - 1) clears the lowest set bit, so 4 leaves 0 but 6 leaves 4. Zero needs its own test
// because it would leave 0 too.
bool singleBit(std::uint8_t v) { return v != 0 && (v & (v - 1)) == 0; }

CheckVerdict fromFinding(const tlvformat::Finding& f) {
    using tlvformat::Fault;
    switch (f.fault) {
        case Fault::None: return {};
        case Fault::Unallowed: return refuse(fs::ans::UnallowedRequisites, f.why);
        case Fault::BadValue: return refuse(kWrong, f.why);
        case Fault::Repeated: return refuse(fs::ans::DuplicateData, f.why);
        case Fault::Missing: return refuse(kMissing, f.why);
        case Fault::Marking: return refuse(fs::ans::MarkingNotAllowed, f.why);
    }
    // Reached only if the fault holds a value outside the cases above; such a finding still
    // refuses instead of passing.
    return refuse(kWrong, f.why);
}

}  // namespace

CheckVerdict checkFormat(BytesView before, BytesView block, const tlvformat::Context& ctx) {
    return fromFinding(tlvformat::checkBlock(before, block, ctx));
}

CheckVerdict checkMarkingFormat(BytesView records, const tlvformat::Context& ctx) {
    return fromFinding(tlvformat::checkMarkedGoods(records, ctx));
}

// Absent records are no fault here; only those present are judged. A taxSystems of 0 turns off the
// comparison with the registered systems.
CheckVerdict checkReceiptData(BytesView records, std::uint8_t taxSystems) {
    std::vector<tlv::Record> recs;
    if (!tlv::parse(records, recs)) return {};  // the data command refuses it on its own
    std::size_t items = 0;
    for (const auto& r : recs) {
        if (r.tag == tag::kItem) {
            // The figures are dropped: checkReceiptWhole works them out again from the full set of
            // records.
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
            // taxSystems is a bit mask and t has one bit by now, so a shared bit means registered:
            // with 5, systems 1 and 4 pass and 2 does not.
            if (taxSystems != 0 && (t & taxSystems) == 0)
                return refuse(kWrong, "tax system (1055) " + std::to_string(t) + " not among those registered (" +
                                          std::to_string(taxSystems) + ")");
        }
    }
    return {};
}

CheckVerdict checkReceiptWhole(BytesView records, std::uint8_t operation, std::uint64_t total, bool correction) {
    std::vector<tlv::Record> recs;
    // Unreadable records are treated as none, which ends in the "no item" answer below.
    if (!tlv::parse(records, recs)) recs.clear();
    std::vector<Line> lines;
    for (const auto& r : recs) {
        if (r.tag != tag::kItem) continue;
        Line l;
        // The number of lines gathered so far is also this item's index, as a refused item ends
        // the check.
        if (auto v = checkItem(r, lines.size(), l)) return v;
        lines.push_back(l);
    }
    if (lines.empty()) return refuse(kMissing, "no item (1059)");
    if (!tlv::find(recs, tag::kTaxSystem)) return refuse(kMissing, "no tax system (1055)");
    if (correction) {
        if (!tlv::find(recs, tag::kCorrSelf)) return refuse(kMissing, "correction without its type (1173)");
        if (!tlv::find(recs, tag::kCorrBasis)) return refuse(kMissing, "correction without its basis (1174)");
        // A correction by order names the order.
        const auto* type = tlv::find(recs, tag::kCorrSelf);
        // The pointers used here and for the basis cannot be null, because both tags were required
        // just above.
        if (byteOf(*type) == kCorrectionByOrder) {
            std::vector<tlv::Record> basis;
            tlv::parse(tlv::find(recs, tag::kCorrBasis)->value, basis);
            if (!tlv::find(basis, tag::kCorrOrder))
                return refuse(kMissing, "correction by order (1173 = 1) without the order's number (1179)");
        }
    }
    // A 1054 may be absent, but each one present must match the operation the receipt is finished
    // with.
    for (const auto& r : recs)
        if (r.tag == tag::kOperation && byteOf(r) != operation)
            return refuse(kWrong, "operation type (1054) " + std::to_string(byteOf(r)) + " but finished as " +
                                      std::to_string(operation));

    std::uint64_t linesTotal = 0;
    for (const Line& l : lines) linesTotal += l.sum;
    // Exact, unlike the item and VAT checks: a single kopeck of difference refuses the receipt.
    if (linesTotal != total)
        return refuse(kWrong, "total " + money(total) + " is not the sum of the items " + money(linesTotal));

    // Payment kinds that were not sent add nothing, and a tag that occurs more than once is added
    // each time.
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
        // Only totals that were sent are compared.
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
        // The tolerance grows with the lines: three lines of 167 expect 501 and accept 498 to 504.
        // With no line of this rate both expected and count are 0, so only a zero total passes.
        if (diff > count)
            return refuse(kWrong, std::to_string(g.tag) + " " + money(sent) + " does not agree with its items " +
                                      money(expected));
    }
    // The rates without a flat tag: one 1119 per rate in 1115, each against
    // its lines in the same way.
    if (const auto* sums = tlv::find(recs, tag::kVatRateSums)) {
        std::vector<tlv::Record> rates;
        if (!tlv::parse(sums->value, rates)) return refuse(kWrong, "1115 does not hold whole records");
        // One bit per rate already met in 1115, to catch repeats.
        std::uint32_t seen = 0;
        for (const auto& one : rates) {
            if (one.tag != tag::kVatRateSum) return refuse(kWrong, "1115 holds a " + std::to_string(one.tag));
            std::vector<tlv::Record> f;
            if (!tlv::parse(one.value, f)) return refuse(kWrong, "1119 does not hold whole records");
            const auto* rate = tlv::find(f, tag::kVatRate);
            const auto* sum = tlv::find(f, tag::kVatAmount);
            if (!rate || !sum) return refuse(kMissing, "1119 without its rate (1199) or its sum (1120)");
            const std::uint8_t r = byteOf(*rate);
            // Has to come before the shift below: it keeps r between 7 and 12, well inside the 32
            // bits of the mask.
            if (r <= kLastFlatRate || r > kRates)
                return refuse(kWrong, "1119 of rate " + std::to_string(r) + ", which has no place in 1115");
            if (seen & (1u << r)) return refuse(kWrong, "1115 names rate " + std::to_string(r) + " twice");
            seen |= 1u << r;
            std::uint64_t expected = 0, count = 0;
            for (const Line& l : lines)
                if (l.rate == r) {
                    // No turnover case is needed as in the flat groups, since each rate that gets
                    // this far carries VAT.
                    expected += l.vat;
                    ++count;
                }
            const std::uint64_t sent = tlv::readVln(sum->value);
            const std::uint64_t diff = sent > expected ? sent - expected : expected - sent;
            if (diff > count)
                return refuse(kWrong, "1119 of rate " + std::to_string(r) + ": " + money(sent) +
                                          " does not agree with its items " + money(expected));
        }
    }
    return {};
}

}  // namespace fssim
