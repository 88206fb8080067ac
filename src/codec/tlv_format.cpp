/*
 * Judges a run of TLV records against a table that gives each tag its kind, size, permitted places
 * and whether it may repeat. A Walker takes the records of one level in order, tests each against
 * its row, and goes down into a container with the place that container opens. Once a level's
 * records have passed, it looks at what they require of one another. Marking data met on the way
 * stays in the walker until the next item uses it up. The first fault ends the walk and is
 * returned; an empty Finding means none was found. Other functions put the table into words.
 */
#include "codec/tlv_format.h"

#include <algorithm>
#include <array>
#include <map>

#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "codec/amount.h"
#include "codec/measure_units.h"

namespace tlvformat {
namespace {

using K = Kind;
using V = Values;
// These are bit masks that a row combines with |. I | M, for example, lets a tag stand both in an
// item (1059) and in marking data (2007).
constexpr std::uint32_t R = kReceipt, SO = kShiftOpen, SC = kShiftClose, CR = kReport, FC = kFsClose;
constexpr std::uint32_t ALL = kAllDocuments, I = kInItem, B = kInBasis, A = kInAgent, S = kInSupplier;
constexpr std::uint32_t C = kInCustomer, VS = kInVatRates, V1 = kInVatRate, M = kInMarked, F = kInFraction;
constexpr std::uint32_t U = kInUserReq, N = kInIndustry, O = kInOperational, P = kInProductCode;
// The two flag columns of a row are both bool, so the compiler would accept them swapped; these
// names show which is which.
constexpr bool kRepeats = true, kOnce = false, kFormed = true, kSent = false;

// Sizes and places after the FFD 1.2 tag tables. Where those tables give a
// cell from one source only, the reading that accepts valid data was taken
// (taxpayer numbers up to 12 bytes rather than exactly 12).
constexpr Rule kRules[] = {
    {tag::kTransferOperatorAddress, K::Text, 256, A, kOnce, kSent, V::Any},
    {tag::kCustomerContact, K::Text, 64, R, kOnce, kSent, V::Any},
    {tag::kSettlementAddress, K::Text, 256, ALL, kOnce, kSent, V::Any},
    {tag::kDateTime, K::UnixTime, 4, ALL, kOnce, kFormed, V::Any},
    {tag::kTransferOperatorInn, K::Inn, 12, A, kOnce, kSent, V::Any},
    {tag::kUserInn, K::Inn, 12, ALL, kOnce, kSent, V::Any},
    {tag::kTotal, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kCashierName, K::Text, 64, R | SO | SC | FC, kOnce, kSent, V::Any},
    {tag::kQuantity, K::Fvln, 8, I | M, kOnce, kSent, V::Any},
    {tag::kTransferOperatorName, K::Text, 64, A, kOnce, kSent, V::Any},
    {tag::kItemName, K::Text, 128, I, kOnce, kSent, V::Any},
    {tag::kCashSum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kAutomatNumber, K::Text, 20, R, kOnce, kSent, V::Any},
    {tag::kRegNumber, K::Text, 20, ALL, kOnce, kSent, V::Any},
    {tag::kShiftNumber, K::Uint32, 4, ALL, kOnce, kFormed, V::Any},
    {tag::kDocNumber, K::Uint32, 4, ALL, kOnce, kFormed, V::Any},
    {tag::kFsNumber, K::Text, 16, ALL, kOnce, kFormed, V::Any},
    {tag::kReceiptNumber, K::Uint32, 4, R, kOnce, kFormed, V::Any},
    {tag::kItemSum, K::Vln, 6, I, kOnce, kSent, V::Any},
    {tag::kAgentOperation, K::Text, 24, A, kOnce, kSent, V::Any},
    {tag::kUserName, K::Text, 256, ALL, kOnce, kSent, V::Any},
    {tag::kFsExhausted, K::Byte, 1, SO | SC, kOnce, kFormed, V::Flag},
    {tag::kFsReplaceSoon, K::Byte, 1, SO | SC, kOnce, kFormed, V::Flag},
    {tag::kFsMemoryFull, K::Byte, 1, SO | SC, kOnce, kFormed, V::Flag},
    {tag::kOfdTimeout, K::Byte, 1, SO | SC, kOnce, kFormed, V::Flag},
    {tag::kOperationType, K::Byte, 1, R, kOnce, kSent, V::Operation},
    {tag::kTaxSystem, K::Byte, 1, R, kOnce, kSent, V::TaxSystem},
    {tag::kItem, K::Stlv, 1024, R, kRepeats, kSent, V::Any},
    {tag::kTaxAuthoritySite, K::Text, 256, R, kOnce, kSent, V::Any},
    {tag::kAgentPhone, K::Text, 19, A, kRepeats, kSent, V::Any},
    {tag::kOperatorPhone, K::Text, 19, A, kRepeats, kSent, V::Any},
    {tag::kTransferOperatorPhone, K::Text, 19, A, kRepeats, kSent, V::Any},
    {tag::kFiscalSign, K::Raw, 6, ALL, kOnce, kFormed, V::Any},
    {tag::kPrice, K::Vln, 6, I, kOnce, kSent, V::Any},
    {tag::kElectronicSum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kExtraUserRequisite, K::Stlv, 320, ALL, kOnce, kSent, V::Any},
    {tag::kExtraRequisiteName, K::Text, 64, U, kOnce, kSent, V::Any},
    {tag::kExtraRequisiteValue, K::Text, 256, U, kOnce, kSent, V::Any},
    {tag::kUnsentDocCount, K::Uint32, 4, SC | CR, kOnce, kFormed, V::Any},
    {tag::kFirstUnsentDocTime, K::UnixTime, 4, SC | CR, kOnce, kFormed, V::Any},
    {tag::kVat20Sum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kVat10Sum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kVat0Sum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kNoVatSum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kVat20of120Sum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kVat10of110Sum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kShiftDocCount, K::Uint32, 4, SC, kOnce, kFormed, V::Any},
    {tag::kVatRateSums, K::Stlv, 380, R, kOnce, kSent, V::Any},
    {tag::kFirstUnsentDocNumber, K::Uint32, 4, SC | CR, kOnce, kFormed, V::Any},
    {tag::kSenderEmail, K::Text, 64, R, kOnce, kSent, V::Any},
    {tag::kShiftReceiptCount, K::Uint32, 4, SC, kOnce, kFormed, V::Any},
    {tag::kVatRateSum, K::Stlv, 15, VS, kRepeats, kSent, V::Any},
    {tag::kVatAmount, K::Vln, 6, V1, kOnce, kSent, V::Any},
    {tag::kFsCounters, K::Stlv, 708, SC | CR | FC, kOnce, kFormed, V::Any},
    {tag::kUnsentCounters, K::Stlv, 708, CR, kOnce, kFormed, V::Any},
    {tag::kProductCode, K::Stlv, 256, I, kOnce, kSent, V::Any},
    {tag::kSupplierPhone, K::Text, 19, S, kRepeats, kSent, V::Any},
    {tag::kCorrectionType, K::Byte, 1, R, kOnce, kSent, V::CorrectionType},
    {tag::kCorrectionBasis, K::Stlv, 292, R, kOnce, kSent, V::Any},
    {tag::kCorrectionDate, K::UnixTime, 4, B, kOnce, kSent, V::Any},
    {tag::kCorrectionOrder, K::Text, 32, B, kOnce, kSent, V::Any},
    {tag::kSettlementPlace, K::Text, 256, ALL, kOnce, kSent, V::Any},
    {tag::kKktVersion, K::Text, 3, SO, kOnce, kSent, V::Any},
    {tag::kKktFormatVersion, K::Byte, 1, SO, kOnce, kSent, V::Any},
    {tag::kItemAttribute, K::Text, 64, I, kOnce, kSent, V::Any},
    {tag::kExtraReceiptRequisite, K::Text, 16, R, kOnce, kSent, V::Any},
    {tag::kShiftCounters, K::Stlv, 708, SC, kOnce, kFormed, V::Any},
    {tag::kUnitVat, K::Vln, 6, I, kOnce, kSent, V::Any},
    {tag::kVatRate, K::Byte, 1, I | V1, kOnce, kSent, V::VatRate},
    {tag::kItemVat, K::Vln, 6, I, kOnce, kSent, V::Any},
    {tag::kCashierInn, K::Inn, 12, R | SO | SC | FC, kOnce, kSent, V::Any},
    {tag::kOfdNotice, K::Byte, 1, SO | SC, kOnce, kFormed, V::Any},
    {tag::kFormatVersion, K::Byte, 1, ALL, kOnce, kSent, V::Any},
    {tag::kPaymentObject, K::Byte, 1, I, kOnce, kSent, V::PaymentObject},
    {tag::kKeyResource, K::Uint16, 2, SC | CR, kOnce, kFormed, V::Any},
    {tag::kPaymentMethod, K::Byte, 1, I, kOnce, kSent, V::PaymentMethod},
    {tag::kPrepaymentSum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kCreditSum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kCounterOfferSum, K::Vln, 6, R, kOnce, kSent, V::Any},
    {tag::kAgentSign, K::Byte, 1, I, kOnce, kSent, V::AgentSign},
    {tag::kAgentData, K::Stlv, 512, I, kOnce, kSent, V::Any},
    {tag::kSupplierData, K::Stlv, 512, I, kOnce, kSent, V::Any},
    {tag::kSupplierName, K::Text, 256, S, kOnce, kSent, V::Any},
    {tag::kSupplierInn, K::Inn, 12, I, kOnce, kSent, V::Any},
    {tag::kCustomerName, K::Text, 256, C, kOnce, kSent, V::Any},
    {tag::kCustomerInn, K::Inn, 12, C, kOnce, kSent, V::Any},
    {tag::kExcise, K::Vln, 6, I, kOnce, kSent, V::Any},
    {tag::kCountryCode, K::Text, 3, I, kOnce, kSent, V::Any},
    {tag::kDeclaration, K::Text, 32, I, kOnce, kSent, V::Any},
    {tag::kBirthDate, K::Text, 10, C, kOnce, kSent, V::Any},
    {tag::kCitizenship, K::Text, 3, C, kOnce, kSent, V::Any},
    {tag::kIdentityDocCode, K::Text, 2, C, kOnce, kSent, V::Any},
    {tag::kIdentityDocData, K::Text, 64, C, kOnce, kSent, V::Any},
    {tag::kCustomerAddress, K::Text, 256, C, kOnce, kSent, V::Any},
    {tag::kCustomerInfo, K::Stlv, 1024, R, kOnce, kSent, V::Any},
    {tag::kIndustryAttribute, K::Stlv, 317, I, kRepeats, kSent, V::Any},
    {tag::kIndustryReceiptAttribute, K::Stlv, 317, R, kRepeats, kSent, V::Any},
    {tag::kAuthorityId, K::Text, 3, N, kOnce, kSent, V::Any},
    {tag::kAuthorityDocDate, K::Text, 10, N, kOnce, kSent, V::Any},
    {tag::kAuthorityDocNumber, K::Text, 32, N, kOnce, kSent, V::Any},
    {tag::kIndustryAttributeValue, K::Text, 256, N, kOnce, kSent, V::Any},
    {tag::kOperationalRequisite, K::Stlv, 144, R, kOnce, kSent, V::Any},
    {tag::kOperationId, K::Byte, 1, O, kOnce, kSent, V::Any},
    {tag::kOperationData, K::Text, 64, O, kOnce, kSent, V::Any},
    {tag::kOperationDateTime, K::UnixTime, 4, O, kOnce, kSent, V::Any},
    {tag::kExtraShiftOpenRequisite, K::Text, 32, SO, kOnce, kSent, V::Any},
    {tag::kExtraShiftOpenData, K::Raw, 32, SO, kOnce, kSent, V::Any},
    {tag::kExtraShiftCloseRequisite, K::Text, 32, SC, kOnce, kSent, V::Any},
    {tag::kExtraShiftCloseData, K::Raw, 32, SC, kOnce, kSent, V::Any},
    {tag::kExtraReportRequisite, K::Text, 32, CR, kOnce, kSent, V::Any},
    {tag::kExtraReportData, K::Raw, 32, CR, kOnce, kSent, V::Any},
    {tag::kExtraCloseRequisite, K::Text, 32, FC, kOnce, kSent, V::Any},
    {tag::kExtraCloseData, K::Raw, 32, FC, kOnce, kSent, V::Any},
    {tag::kFraction, K::Stlv, 52, I | M, kOnce, kSent, V::Any},
    {tag::kFractionText, K::Text, 24, F, kOnce, kSent, V::Any},
    {tag::kNumerator, K::Vln, 8, F, kOnce, kSent, V::Any},
    {tag::kDenominator, K::Vln, 8, F, kOnce, kSent, V::Any},
    {tag::kCodeUnknown, K::Text, 32, P, kOnce, kSent, V::Any},
    {tag::kCodeEan8, K::Text, 8, P, kOnce, kSent, V::Any},
    {tag::kCodeEan13, K::Text, 13, P, kOnce, kSent, V::Any},
    {tag::kCodeItf14, K::Text, 14, P, kOnce, kSent, V::Any},
    {tag::kCodeGs10, K::Text, 38, P, kOnce, kSent, V::Any},
    {tag::kCodeGs1M, K::Text, 38, P, kOnce, kSent, V::Any},
    {tag::kCodeShortMark, K::Text, 38, P, kOnce, kSent, V::Any},
    {tag::kCodeFur, K::Text, 20, P, kOnce, kSent, V::Any},
    {tag::kCodeEgais2, K::Text, 23, P, kOnce, kSent, V::Any},
    {tag::kCodeEgais3, K::Text, 14, P, kOnce, kSent, V::Any},
    {tag::kCodeF1, K::Text, 32, P, kOnce, kSent, V::Any},
    {tag::kCodeF2, K::Text, 32, P, kOnce, kSent, V::Any},
    {tag::kCodeF3, K::Text, 32, P, kOnce, kSent, V::Any},
    {tag::kCodeF4, K::Text, 32, P, kOnce, kSent, V::Any},
    {tag::kCodeF5, K::Text, 32, P, kOnce, kSent, V::Any},
    {tag::kCodeF6, K::Text, 32, P, kOnce, kSent, V::Any},
    {tag::kMarkingCode, K::Text, 256, M, kOnce, kSent, V::Any},
    {tag::kMarkCheckResult, K::Byte, 1, M, kOnce, kSent, V::Any},
    {tag::kMarkedGoodsData, K::Stlv, 512, R, kRepeats, kSent, V::Any},
    {tag::kMarkCodeType, K::Byte, 1, M, kOnce, kSent, V::Any},
    {tag::kProductId, K::Text, 38, M, kOnce, kSent, V::Any},
    {tag::kUncheckedMarkCount, K::Uint32, 4, SC | CR, kOnce, kFormed, V::Any},
    {tag::kMarkRequestResult, K::Byte, 1, M, kOnce, kSent, V::Any},
    {tag::kMarkCheckSign, K::Byte, 1, I | M, kOnce, kSent, V::Any},
    {tag::kMarkChecksDone, K::Byte, 1, R, kOnce, kSent, V::Flag},
    {tag::kMeasureUnit, K::Byte, 1, I | M, kOnce, kSent, V::MeasureUnit},
    {tag::kMarkResponse, K::Byte, 1, M, kOnce, kSent, V::Any},
    {tag::kAssignedStatus, K::Byte, 1, M, kOnce, kSent, V::Any},
    {tag::kInvalidMarkSign, K::Byte, 1, SC, kOnce, kFormed, V::Any},
    {tag::kInvalidMarkRequest, K::Byte, 1, SC, kOnce, kFormed, V::Any},
    {tag::kMarkRequestTime, K::UnixTime, 4, M, kOnce, kSent, V::Any},
    {tag::kMarkControlCode, K::Text, 4, I | M, kOnce, kSent, V::Any},
};
// The >= refuses equal tags as well as falling ones, so the binary search in find has at most one
// row to land on.
constexpr bool sorted() {
    for (std::size_t i = 1; i < std::size(kRules); ++i)
        if (kRules[i - 1].tag >= kRules[i].tag) return false;
    return true;
}
// A row added out of tag order, or a second row for a tag, stops the build here.
static_assert(sorted(), "one rule per tag, by tag");

// The place inside each record that holds others.
Place inside(std::uint16_t t) {
    // The table's containers without a case are the three counter records, which Walker::one
    // refuses as formed by the storage before it would go down into them. A new container that the
    // host may send needs a case here: Place{} has no bits, so each record inside would be refused
    // as misplaced.
    switch (t) {
        case tag::kItem: return kInItem;
        case tag::kCorrectionBasis: return kInBasis;
        case tag::kAgentData: return kInAgent;
        case tag::kSupplierData: return kInSupplier;
        case tag::kCustomerInfo: return kInCustomer;
        case tag::kVatRateSums: return kInVatRates;
        case tag::kVatRateSum: return kInVatRate;
        case tag::kMarkedGoodsData: return kInMarked;
        case tag::kFraction: return kInFraction;
        case tag::kExtraUserRequisite: return kInUserReq;
        case tag::kIndustryAttribute: case tag::kIndustryReceiptAttribute: return kInIndustry;
        case tag::kOperationalRequisite: return kInOperational;
        case tag::kProductCode: return kInProductCode;
        default: return Place{};  // a record that holds nothing the table places
    }
}

// Six low bits, the values 1 to 32.
constexpr std::uint8_t kTaxSystemBits = 0x3F;
// Seven low bits, the values 1 to 64.
constexpr std::uint8_t kAgentSignBits = 0x7F;
constexpr std::uint8_t kLastOperation = 4, kLastMethod = 7, kLastPlainObject = 27;
// 28 and 29 lie between the plain and the marked objects and are refused.
constexpr std::uint8_t kFirstMarkedObject = 30, kLastMarkedObject = 33;

// v & (v - 1) drops the lowest set bit, so it is 0 when at most one bit is set: 4 & 3 = 0 passes,
// 6 & 5 = 4 fails. Zero needs its own test because it would pass the other two. 64 passes the
// agent mask but not the tax-system mask.
bool oneBitOf(std::uint8_t v, std::uint8_t mask) { return v != 0 && (v & (v - 1)) == 0 && (v & ~mask) == 0; }

// Has to be kept in step with valuesText, which words the same ranges by hand.
bool valueOk(Values values, std::uint8_t v) {
    switch (values) {
        case V::Any: return true;
        case V::Flag: case V::CorrectionType: return v <= 1;
        case V::Operation: return v >= 1 && v <= kLastOperation;
        case V::TaxSystem: return oneBitOf(v, kTaxSystemBits);
        // toVatRate decides which codes exist, so a code it learns is accepted here without a
        // change, while the wording in valuesText has to be changed separately.
        case V::VatRate: return toVatRate(v) != vat::kNone;
        case V::PaymentObject:
            return (v >= 1 && v <= kLastPlainObject) || (v >= kFirstMarkedObject && v <= kLastMarkedObject);
        case V::PaymentMethod: return v >= 1 && v <= kLastMethod;
        case V::AgentSign: return oneBitOf(v, kAgentSignBits);
        case V::MeasureUnit: return isMeasureUnit(v);
    }
    // Reached only by a value with no case above, which is refused.
    return false;
}

std::string at(std::uint16_t t) { return std::to_string(t); }

Finding fail(Fault f, std::string why) { return Finding{f, std::move(why)}; }

// A VLN needs one byte, an FVLN two: the point byte and at least one of mantissa. Text, INN,
// container and raw values may be empty. The default branch covers the four fixed-size kinds,
// which must match exactly, so an eight-byte time that asUnixTime would read is refused here.
bool sizeOk(const Rule& r, std::size_t n) {
    switch (r.kind) {
        case K::Vln: return n >= 1 && n <= r.maxSize;
        case K::Fvln: return n >= 2 && n <= r.maxSize;
        case K::Text: case K::Inn: case K::Stlv: return n <= r.maxSize;
        case K::Raw: return n <= r.maxSize;
        default: return n == r.maxSize;
    }
}

bool hasTag(const TlvList& l, std::uint16_t t) { return findTlv(l, t) != nullptr; }

// The records of the last marking-data record.
TlvList markingOf(BytesView records) {
    TlvList last;
    // A later 2007 replaces an earlier one; without one the list stays empty. Nothing is judged
    // here, and a trailing fragment is ignored.
    for (const Tlv& t : parseList(records))
        if (t.tag == tag::kMarkedGoodsData) last = parseStlv(t);
    return last;
}

// Quantity exactly 1 (whatever its decimals).
bool quantityIsOne(const Tlv* q) {
    // An item without a quantity record counts as quantity 1.
    if (!q) return true;
    bool ok = false;
    const Amount a = q->asFvln(&ok);
    // 1.000 is held as 1000 at scale 1000, so value and scale are equal; 1.5 gives 1500 against
    // 1000 and fails. An unusable point byte also fails, through ok.
    return ok && a.value() == static_cast<std::int64_t>(a.scale());
}

// State of one walk, in which list, one and structure share the marking data. A new walker knows
// nothing of earlier blocks, so a 2007 from before has to arrive in ctx.pendingMarking. ctx is
// held by reference and has to outlive the walker.
struct Walker {
    const Context& ctx;
    // A 2007 met in the same block stands for the next 1059.
    TlvList lastMarking;
    // Kept beside lastMarking because a 2007 with an empty value leaves that list empty and still
    // makes the next item a marked one.
    bool markingSeen = false;

    // Checks one level. parent is the tag of the container, or 0 for the document itself;
    // parseList drops records with tag 0, so the two cannot be confused.
    Finding list(BytesView bytes, Place place, std::uint16_t parent) {
        bool complete = false;
        const TlvList l = parseList(bytes, &complete);
        // parseList also reports empty input as incomplete, so emptiness is let through
        // separately: an empty block or container passes this test. A run that holds nothing but
        // tag-0 records is refused, because none was kept.
        if (!complete && !bytes.empty())
            return fail(Fault::BadValue, parent ? at(parent) + " does not hold whole records" : "records cut short");
        // Local to the call, so repeats are counted per level: each 1119 may have its own 1199.
        std::map<std::uint16_t, int> seen;
        for (const Tlv& t : l) {
            // Comes before the count because it refuses unknown tags; after it, find cannot return
            // null for this tag.
            if (auto f = one(t, place, parent)) return f;
            const Rule* r = find(t.tag);
            if (++seen[t.tag] > 1 && !r->repeats)
                return fail(Fault::Repeated, at(t.tag) + " sent twice" + (parent ? " in " + at(parent) : std::string()));
        }
        // Runs last, so that records may stand in whatever order within their level, and structure
        // can read values whose sizes have been checked.
        return structure(l, place);
    }

    // Tests go from the tag to its content: known, sent by the host, allowed in this place, size,
    // value, then nested records. Each later test relies on the row found by the first.
    Finding one(const Tlv& t, Place place, std::uint16_t parent) {
        const Rule* r = find(t.tag);
        const std::string where = parent ? " in " + at(parent) : std::string(" in this document");
        if (!r) return fail(Fault::Unallowed, "tag " + at(t.tag) + " unknown" + where);
        if (r->storageFormed) return fail(Fault::Unallowed, at(t.tag) + " is formed by the storage, not sent");
        // place is the context's document at the top level and the result of inside for the parent
        // below it.
        if ((r->places & place) == 0) return fail(Fault::Unallowed, at(t.tag) + " may not stand" + where);
        // Must precede the value test: asByte gives 0 for a wrong length, and 0 is a permitted
        // value in some tables, such as Flag.
        if (!sizeOk(*r, t.value.size()))
            return fail(Fault::BadValue, at(t.tag) + " of " + std::to_string(t.value.size()) + " bytes, " +
                                             (fixedSize(r->kind) ? "not " : "more than ") +
                                             std::to_string(r->maxSize));
        // Values are consulted for byte tags alone, so a values column on a row of another kind
        // would have no effect.
        if (r->kind == K::Byte && !valueOk(r->values, t.asByte()))
            return fail(Fault::BadValue, at(t.tag) + " = " + std::to_string(t.asByte()) + " is not in its table");
        if (r->kind == K::Stlv) {
            const Place in = inside(t.tag);
            if (t.tag == tag::kMarkedGoodsData) {
                if (!ctx.markedGoodsAllowed)
                    return fail(Fault::Marking, "marking data (2007) on a registration without marked goods");
                // A later 2007 replaces this one, so an item goes with the nearest 2007 before it.
                // Keeping it before its contents are checked does not matter, because a fault
                // inside ends the walk.
                lastMarking = parseStlv(t);
                markingSeen = true;
            }
            // The recursion is bounded by the table, not by a counter: the place test lets no
            // container stand inside itself, and the deepest chain is document, 1115, 1119.
            if (auto f = list(t.value, in, t.tag)) return f;
        }
        return {};
    }

    // What a record requires of its neighbours.
    Finding structure(const TlvList& l, Place place) {
        if (place == kInItem) {
            const Tlv* object = findTlv(l, tag::kPaymentObject);
            // The value has passed its table by now, so 30 and above means 30 to 33.
            const bool markedObject = object && object->asByte() >= kFirstMarkedObject;
            // An item counts as marked through its object code or through marking data; either one
            // needs a registration that allows marked goods.
            const bool marked = markingSeen || !ctx.pendingMarking.empty();
            if ((markedObject || marked) && !ctx.markedGoodsAllowed)
                return fail(Fault::Marking, "marked goods (1212 = " + std::to_string(object ? object->asByte() : 0) +
                                                ") on a registration without marked goods");
            // A 2007 of this run goes before the pending one. The pending data is not used up: it
            // serves each item of the run that has no 2007 of its own ahead of it.
            const TlvList marking = markingSeen ? lastMarking : markingOf(ctx.pendingMarking);
            // A unit inside the marking data stands in for one missing from the item, so a marked
            // item may leave out its own 2108.
            if (!hasTag(l, tag::kMeasureUnit) && !(marked && hasTag(marking, tag::kMeasureUnit)))
                return fail(Fault::Missing, "item without its measure unit (2108)");
            // Both supplier records are required, but the agent's own data (1223) is not.
            if (const Tlv* a = findTlv(l, tag::kAgentSign); a && a->asByte() != 0) {
                if (!hasTag(l, tag::kSupplierData) || !hasTag(l, tag::kSupplierInn))
                    return fail(Fault::Missing, "agent item (1222) without its supplier's data (1224) and INN (1226)");
            }
            // Looks for the fraction in the marking data; a 1291 that stands in the item itself
            // does not bring this rule into play.
            if (marked && hasTag(marking, tag::kFraction) && !quantityIsOne(findTlv(l, tag::kQuantity)))
                return fail(Fault::BadValue, "fractional marked item (1291 in 2007) with a quantity other than 1");
            // One 2007 serves one item. Without this reset the next item of the run would be taken
            // as marked and could borrow the wrong unit. The returns above skip it, but they end
            // the walk.
            markingSeen = false;
            lastMarking.clear();
        }
        // The order record may be absent; the date may not.
        if (place == kInBasis && !hasTag(l, tag::kCorrectionDate))
            return fail(Fault::Missing, "correction basis (1174) without its date (1178)");
        // An empty 1119 gets past the tests in list and is refused here, whereas an empty 1115 has
        // no rule in this function and passes.
        if (place == kInVatRate && (!hasTag(l, tag::kVatRate) || !hasTag(l, tag::kVatAmount)))
            return fail(Fault::Missing, "1119 without its rate (1199) or its sum (1120)");
        return {};
    }
};

}  // namespace

// The span views a static table in tag order, so it stays valid for the whole run of the program.
std::span<const Rule> rules() { return kRules; }

// Gives nullptr for a tag without a row; otherwise a pointer into the static table, which the
// caller does not own.
const Rule* find(std::uint16_t t) {
    // lower_bound gives the first row not below t. A tag without a row lands on the next higher
    // one or on the end, hence both tests before the pointer is formed.
    const auto it = std::lower_bound(std::begin(kRules), std::end(kRules), t,
                                     [](const Rule& r, std::uint16_t n) { return r.tag < n; });
    return it != std::end(kRules) && it->tag == t ? &*it : nullptr;
}

// Has to name the same kinds as the default branch of sizeOk, because the size message uses it to
// choose between "not" and "more than".
bool fixedSize(Kind kind) {
    return kind == K::Byte || kind == K::Uint16 || kind == K::Uint32 || kind == K::UnixTime;
}

// Starts with no marking data of its own, so each call judges its records independently of earlier
// calls.
Finding check(BytesView records, const Context& ctx) {
    Walker w{ctx, {}, false};
    return w.list(records, ctx.document, 0);
}

// The block is judged alone first, then against the records the document already has. Of before,
// only the top-level tags are counted; its contents are not checked again. A 2007 in before does
// not reach an item in block this way, but only through ctx.pendingMarking.
Finding checkBlock(BytesView before, BytesView block, const Context& ctx) {
    if (Finding f = check(block, ctx)) return f;
    std::map<std::uint16_t, int> seen;
    for (const Tlv& t : parseList(before)) ++seen[t.tag];
    // These records do not raise the counts, since check has already refused repeats within the
    // block. A single-use tag, present once in before and once here, is therefore found by its
    // count of 1, while a repeating one such as 1059 passes.
    for (const Tlv& t : parseList(block)) {
        const Rule* r = find(t.tag);
        if (r && !r->repeats && seen[t.tag] > 0)
            return fail(Fault::Repeated, at(t.tag) + " sent again: the document has one already");
    }
    return {};
}

Finding checkMarkedGoods(BytesView records, const Context& ctx) {
    // Tested before anything is parsed, so on such a registration even empty input is refused.
    // After that the walk is the same as in check.
    if (!ctx.markedGoodsAllowed)
        return fail(Fault::Marking, "marking data (2007) on a registration without marked goods");
    Walker w{ctx, {}, false};
    return w.list(records, ctx.document, 0);
}

// The views are of string literals, so the caller may keep them.
std::string_view kindName(Kind kind) {
    switch (kind) {
        case K::Byte: return "byte";
        case K::Uint16: return "uint16";
        case K::Uint32: return "uint32";
        case K::UnixTime: return "unixtime";
        case K::Vln: return "VLN";
        case K::Fvln: return "FVLN";
        case K::Text: return "text";
        case K::Inn: return "INN text";
        case K::Stlv: return "STLV";
        case K::Raw: return "bytes";
    }
    return "?";
}

// Empty text means that no value table applies. The ranges are written out by hand, so a change in
// valueOk needs one here too.
std::string valuesText(Values values) {
    switch (values) {
        case V::Any: return "";
        case V::Flag: return "0, 1";
        case V::Operation: return "1-4";
        case V::TaxSystem: return "one of 1, 2, 4, 8, 16, 32";
        case V::VatRate: return "1-12";
        case V::PaymentObject: return "1-27, 30-33";
        case V::PaymentMethod: return "1-7";
        case V::AgentSign: return "one of 1, 2, 4, 8, 16, 32, 64";
        case V::MeasureUnit: return "0, 10-12, 20-22, 30-32, 40-42, 50, 51, 70-73, 80-83, 255";
        case V::CorrectionType: return "0, 1";
    }
    return "";
}

std::string placesText(std::uint32_t places) {
    // The order of this table is the order of the names in the result, whatever the order in which
    // a row combined its places.
    static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
        {kReceipt, "receipt"},       {kShiftOpen, "shift open"}, {kShiftClose, "shift close"},
        {kReport, "report"},         {kFsClose, "storage close"}, {kInItem, "in 1059"},
        {kInBasis, "in 1174"},       {kInAgent, "in 1223"},     {kInSupplier, "in 1224"},
        {kInCustomer, "in 1256"},    {kInVatRates, "in 1115"},  {kInVatRate, "in 1119"},
        {kInMarked, "in 2007"},      {kInFraction, "in 1291"},  {kInUserReq, "in 1084"},
        {kInIndustry, "in 1260/1261"}, {kInOperational, "in 1270"}, {kInProductCode, "in 1163"},
    };
    std::string out;
    // Shortened only when the whole set of documents is present; SC | CR is spelled out as "shift
    // close, report".
    if ((places & kAllDocuments) == kAllDocuments) {
        out = "every document";
        // Cleared so that the loop does not name the documents a second time; other places would
        // still follow after a comma.
        places &= ~kAllDocuments;
    }
    for (const auto& [bit, name] : kNames)
        if (places & bit) out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

}  // namespace tlvformat
