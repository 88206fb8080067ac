/*
 * Fills counter structures from two sources: nested TLV blocks, matched by tag, and the storage's
 * fixed binary answer, read by position. Each decoder resets its target first, so values from an
 * earlier read cannot remain and whatever the input lacks stays zero. Larger structures pass each
 * nested block to the decoder of the matching member. cashBalance then works on the binary form
 * only.
 */
#include "fs/fs_counters.h"

#include "codec/tlv.h"
#include "codec/tlv_tags.h"

namespace {

// Correction counters of the return operations.
constexpr std::uint16_t kIncomeReturnCorrections = 1232;
constexpr std::uint16_t kExpenseReturnCorrections = 1233;

constexpr std::size_t kAmountSize = 6;
// A count of four bytes, then one amount.
constexpr std::size_t kCorrectionEntrySize = 4 + kAmountSize;
// Six bytes of 0xFF: the storage has no value for this amount.
constexpr std::uint64_t kNoAmount = 0xFFFFFFFFFFFFULL;

std::uint32_t countOf(const Tlv& t) { return static_cast<std::uint32_t>(t.asVln()); }

// On success off moves past the amount; on false neither off nor out changes, so the caller
// decides how to go on.
bool readAmount(BytesView data, std::size_t& off, Amount& out) {
    if (off + kAmountSize > data.size()) return false;
    // Six bytes little-endian: the low four, then the high two.
    const std::uint64_t v = le::get32(data, off) | static_cast<std::uint64_t>(le::get16(data, off + 4)) << 32;
    if (v == kNoAmount) return false;
    out = Amount::money(static_cast<std::int64_t>(v));
    off += kAmountSize;
    return true;
}

}  // namespace

void FsShortOperationCounters::reset() {
    count = 0;
    total = cash = electronic = prepayment = credit = otherPayment = Amount::money(0);
}

// Shared by the short and the full counters; tags it does not know are skipped.
void FsShortOperationCounters::takeShort(const Tlv& c) {
    switch (c.tag) {
    case tag::kOperationReceiptCount: count = countOf(c); break;
    case tag::kTotalSum: total = c.asMoney(); break;
    case tag::kCashTotal: cash = c.asMoney(); break;
    case tag::kElectronicTotal: electronic = c.asMoney(); break;
    case tag::kPrepaymentTotal: prepayment = c.asMoney(); break;
    case tag::kCreditTotal: credit = c.asMoney(); break;
    case tag::kCounterOfferTotal: otherPayment = c.asMoney(); break;
    default: break;
    }
}

bool FsShortOperationCounters::fromTlv(const Tlv& stlv) {
    FsShortOperationCounters::reset();
    bool complete = false;
    for (const Tlv& c : parseStlv(stlv, &complete)) takeShort(c);
    // The flag set by parseStlv. Children it returned have been stored even when this is false.
    return complete;
}

void FsOperationCounters::reset() {
    FsShortOperationCounters::reset();
    vat20 = vat10 = turnoverVat0 = turnoverNoVat = vat20of120 = vat10of110 = Amount::money(0);
}

bool FsOperationCounters::fromTlv(const Tlv& stlv) {
    reset();
    bool complete = false;
    for (const Tlv& c : parseStlv(stlv, &complete)) {
        switch (c.tag) {
        case tag::kVat20Total: vat20 = c.asMoney(); break;
        case tag::kVat10Total: vat10 = c.asMoney(); break;
        case tag::kVat0Total: turnoverVat0 = c.asMoney(); break;
        case tag::kNoVatTotal: turnoverNoVat = c.asMoney(); break;
        case tag::kVat20of120Total: vat20of120 = c.asMoney(); break;
        case tag::kVat10of110Total: vat10of110 = c.asMoney(); break;
        // Everything that is not a VAT amount goes to the shared part, so each tag is handled in
        // one place.
        default: takeShort(c); break;
        }
    }
    return complete;
}

bool FsOperationCounters::fromFsBytes(BytesView data) {
    reset();
    // One count and twelve amounts are read, 4 + 12 * 6 = 76 bytes, with no gaps between them.
    if (data.size() != kFsBytesSize) return false;
    count = le::get32(data, 0);
    std::size_t off = 4;
    // The order of this list is the byte order of the answer; moving an entry assigns amounts to
    // the wrong fields.
    Amount* const order[] = {&total,  &cash,         &electronic,    &prepayment,
                             &credit, &otherPayment, &vat20,         &vat10,
                             &turnoverVat0, &turnoverNoVat, &vat20of120, &vat10of110};
    // Stops at the first amount without a value; that one and those after it keep the zero from
    // reset().
    for (Amount* a : order)
        if (!readAmount(data, off, *a)) return false;
    return true;
}

void FsCorrectionCounters::reset() {
    kind = Other;
    count = 0;
    income.reset();
    incomeReturn.reset();
    expense.reset();
    expenseReturn.reset();
}

bool FsCorrectionCounters::fromTlv(const Tlv& stlv) {
    reset();
    // Both blocks have the same children, so only the outer tag tells them apart. Any other tag
    // fails with everything at zero.
    if (stlv.tag == tag::kCorrectionCounters)
        kind = Corrections;
    else if (stlv.tag == tag::kUnsentCounters)
        kind = Unsent;
    else
        return false;
    bool complete = false;
    for (const Tlv& c : parseStlv(stlv, &complete)) {
        switch (c.tag) {
        case tag::kCorrectionReceiptCount: count = countOf(c); break;
        // A nested decoder resets its member first, so a repeated block replaces the earlier one
        // and is not added. Its result is not used: the value returned below speaks for the outer
        // level only.
        case tag::kIncomeCorrections: income.fromTlv(c); break;
        case kIncomeReturnCorrections: incomeReturn.fromTlv(c); break;
        case tag::kExpenseCorrections: expense.fromTlv(c); break;
        case kExpenseReturnCorrections: expenseReturn.fromTlv(c); break;
        default: break;
        }
    }
    return complete;
}

void FsTotalsCounters::reset() {
    kind = Shift;
    receiptsCount = 0;
    income.reset();
    incomeReturn.reset();
    expense.reset();
    expenseReturn.reset();
    corrections.reset();
}

bool FsTotalsCounters::fromTlv(const Tlv& stlv) {
    reset();
    if (stlv.tag == tag::kFsCounters)
        kind = Storage;
    else if (stlv.tag == tag::kShiftCounters)
        kind = Shift;
    else
        return false;
    bool complete = false;
    for (const Tlv& c : parseStlv(stlv, &complete)) {
        switch (c.tag) {
        case tag::kReceiptCount: receiptsCount = countOf(c); break;
        case tag::kIncomeCounters: income.fromTlv(c); break;
        case tag::kIncomeReturnCounters: incomeReturn.fromTlv(c); break;
        case tag::kExpenseCounters: expense.fromTlv(c); break;
        case tag::kExpenseReturnCounters: expenseReturn.fromTlv(c); break;
        // Sets the kind of the correction counters as well, from the tag of this block.
        case tag::kCorrectionCounters: corrections.fromTlv(c); break;
        default: break;
        }
    }
    return complete;
}

bool decodeCountersAnswer(std::uint8_t kind, BytesView data, FsCountersAnswer& out) {
    out = FsCountersAnswer();
    // Set before the length check, so the caller finds it even in a failed answer.
    out.kind = kind;
    if (data.size() != FsCountersAnswer::kSize) return false;
    out.firstValue = le::get16(data, 0);
    out.receiptsCount = le::get32(data, 2);
    // Past the two leading values, 2 + 4 bytes.
    std::size_t off = 6;
    for (FsOperationCounters* c : {&out.income, &out.incomeReturn, &out.expense, &out.expenseReturn}) {
        // The result is not used: off moves by the fixed block size in any case, so an operation
        // without values does not shift the ones behind it.
        c->fromFsBytes(data.substr(off, FsOperationCounters::kFsBytesSize));
        off += FsOperationCounters::kFsBytesSize;
    }
    out.corrections.count = le::get32(data, off);
    off += 4;
    for (FsShortOperationCounters* c : {&out.corrections.income, &out.corrections.incomeReturn,
                                        &out.corrections.expense, &out.corrections.expenseReturn}) {
        c->count = le::get32(data, off);
        // A separate offset, because readAmount leaves it in place when there is no value, while
        // off must still advance by a whole entry of 10 bytes.
        std::size_t amountAt = off + 4;
        readAmount(data, amountAt, c->total);
        off += kCorrectionEntrySize;
    }
    return true;
}

std::int64_t cashBalance(const FsCountersAnswer& a) {
    // Sales and returned expenses bring cash in, expenses and returned sales take it out;
    // corrections are not counted. Example: 1000 + 50 - 200 - 100 = 750. The result can be
    // negative.
    return a.income.cash.value() + a.expenseReturn.cash.value() - a.expense.cash.value() -
           a.incomeReturn.cash.value();
}
