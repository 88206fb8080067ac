/*
 * Keeps a receipt as typed fields and turns it into printed blocks, the QR text and the records
 * the storage gets. Host data comes in through acceptHostTlvs, itemData, splitItem and
 * setFinishData, the first of which feeds setFromTlv record by record; setRegData and setCashier
 * add what the register knows. hostTags remembers what the host sent, so that registerOwnTlvs adds
 * only the rest. A total of 0 means not given, and receiptTotal then adds up the lines. The QR
 * text needs the document number and fiscal sign, so the body is rendered after the storage has
 * answered.
 */
#include "receipts/receipt_doc.h"

#include <algorithm>
#include <charconv>

#include "base/text_utils.h"
#include "base/cp866.h"
#include "codec/inn_checks.h"
#include "codec/tlv_format.h"
#include "codec/tlv_tags.h"

using namespace cp866::literals;

namespace {

constexpr char kDateFormat[] = "%d.%m.%Y";
constexpr char kQrTimeFormat[] = "%Y%m%dT%H%M";
// Full finish data are six bytes: the operation type, then the total in five bytes, lowest first.
constexpr std::size_t kFinishTotalAt = 1;
constexpr std::size_t kFinishTotalSize = 5;
constexpr std::size_t kFinishLeadingBytes = 5;  // finish data of this size or less carry nothing
// Must differ from 0, or receiptTotal would take the total for missing and put the sum of the
// lines in its place.
constexpr std::int64_t kUnreadableTotal = -1;

// Which usage flags of the registration the receipt keeps, by regFlags bit.
constexpr std::uint32_t kUsageInternetOnly = usage::InternetOnly;  // regFlags bit 0
constexpr std::uint32_t kUsageMarkedGoods = usage::MarkedGoods;    // regFlags bit 1
constexpr std::uint32_t kUsageFlag40 = 0x40;                       // regFlags bit 2
// The receipt's own bit numbering, independent of the registration's usage flags; setRegData
// translates between them.
constexpr std::uint8_t kRegFlagInternetOnly = 0x1;
constexpr std::uint8_t kRegFlagMarkedGoods = 0x2;
constexpr std::uint8_t kRegFlag40 = 0x4;

// First bytes of host command 183.
constexpr std::uint8_t kItemNewMarkedLine = 1;
constexpr std::uint8_t kItemLastLine = 2;
constexpr std::uint8_t kItemReceiptTlvs = 3;

constexpr std::uint8_t kMarkSummaryUnchecked = 1;

// The most rows of the receipt's header and body blocks (every optional row
// present), and the body's blocks (total, sums, QR code).
constexpr std::size_t kHeaderRows = 9;
// Used only to reserve space. The rows of vatRateSums come on top of these, and the vector then
// simply grows.
constexpr std::size_t kBodyRows = 13;
constexpr std::size_t kBodyBlocks = 3;
constexpr std::uint8_t kCorrectionByOrder = 1;

// Text that is no date of the form dd.mm.yyyy gives 0 instead of the parser's -1, so callers have
// one value for no date.
std::time_t readLocalDate(const Tlv& t) {
    const std::time_t v = textutil::parseLocalTime(t.asText(), kDateFormat);
    return v == static_cast<std::time_t>(-1) ? 0 : v;
}

Bytes decimal(long long n) { return std::to_string(n); }

Bytes tabbed(BytesView left, BytesView right) { return docstyle::columns(left, right); }

// A record the storage can carry: a tag and a value that fits its length field.
bool usable(const Tlv& t) { return t.isValid(); }

// The complete list after the first byte, or nothing.
std::optional<TlvList> completeList(BytesView data) {
    // A list that breaks off is refused as a whole; otherwise the records before the break would
    // be applied and the rest lost without notice.
    bool complete = false;
    TlvList list = parseList(data, &complete);
    if (!complete) return std::nullopt;
    return list;
}

// A marked line from one command's records. A 1059 among them brings the
// line's own fields; unwrapped here rather than applied as a whole line, it
// leaves the marking data of the 2007 next to it in place.
std::shared_ptr<ReceiptOperation> markedLine(const TlvList& list) {
    auto line = std::make_shared<ReceiptOperation>();
    for (const Tlv& t : list) {
        if (t.tag == tag::kItem) {
            for (const Tlv& child : parseStlv(t)) line->applyTlv(child);
        } else {
            line->applyTlv(t);
        }
    }
    return line;
}

}  // namespace

// ---- receipt-level records ----

CustomerInfo CustomerInfo::fromStlv(const Tlv& stlv) {
    // Fields without a record keep their defaults, unknown records are skipped, and of repeated
    // records the last one counts.
    CustomerInfo c;
    for (const Tlv& t : parseStlv(stlv)) {
        switch (t.tag) {
            case tag::kCustomerName: c.customerName = t.asText(); break;
            case tag::kCustomerInn: c.customerInn = t.asText(); break;
            // The birth date arrives as text, unlike the operation time of OperationalAttribute,
            // which is read as a Unix time.
            case tag::kBirthDate: c.birthDate = readLocalDate(t); break;
            case tag::kCitizenship: c.citizenship = t.asText(); break;
            case tag::kIdentityDocCode: c.identityDocCode = t.asText(); break;
            case tag::kIdentityDocData: c.identityDocData = t.asText(); break;
            case tag::kCustomerAddress: c.customerAddress = t.asText(); break;
            default: break;
        }
    }
    return c;
}

UserAttribute UserAttribute::fromStlv(const Tlv& stlv) {
    UserAttribute a;
    for (const Tlv& t : parseStlv(stlv)) {
        if (t.tag == tag::kExtraRequisiteName) a.attributeName = t.asString();
        else if (t.tag == tag::kExtraRequisiteValue) a.attributeValue = t.asString();
    }
    return a;
}

OperationalAttribute OperationalAttribute::fromStlv(const Tlv& stlv) {
    OperationalAttribute a;
    for (const Tlv& t : parseStlv(stlv)) {
        switch (t.tag) {
            case tag::kOperationId: a.operationId = t.asByte(); break;
            case tag::kOperationData: a.operationData = t.asText(); break;
            case tag::kOperationDateTime: a.operationTime = t.asUnixTime(); break;
            default: break;
        }
    }
    return a;
}

// The counterpart of the kVatRateSums case in setFromTlv: one nested record per rate, each with
// the rate and its sum, in the map's ascending order. An empty map gives a container with nothing
// in it.
Tlv vatRateSumsTlv(const std::map<VatRate, Amount>& sums) {
    TlvList rates;
    for (const auto& [rate, sum] : sums)
        rates.push_back(Tlv().setStlv(tag::kVatRateSum, {Tlv().setByte(tag::kVatRate, rate),
                                                         Tlv().setMoney(tag::kVatAmount, sum)}));
    return Tlv().setStlv(tag::kVatRateSums, rates);
}

// An unknown type gives empty text, so the header row keeps its shift number and only the left
// side stays blank.
Bytes operationTypeName(std::uint8_t type) {
    switch (type) {
        case BaseReceiptDoc::kIncome: return Bytes("ПРИХОД"_cp866);
        case BaseReceiptDoc::kIncomeReturn: return Bytes("ВОЗВРАТ ПРИХОДА"_cp866);
        case BaseReceiptDoc::kExpense: return Bytes("РАСХОД"_cp866);
        case BaseReceiptDoc::kExpenseReturn: return Bytes("ВОЗВРАТ РАСХОДА"_cp866);
        default: return {};
    }
}

// Expects exactly one bit: 4 gives a name, but 6, which is 2 and 4 together, gives empty text. A
// registration's mask of several systems therefore cannot be passed here.
Bytes taxSystemName(std::uint8_t taxSystem) {
    switch (taxSystem) {
        case 1: return Bytes("ОСН"_cp866);
        case 2: return Bytes("УСН доход"_cp866);
        case 4: return Bytes("УСН доход-расход"_cp866);
        case 8: return Bytes("ЕНВД"_cp866);
        case 16: return Bytes("ЕСХН"_cp866);
        case 32: return Bytes("ПАТЕНТ"_cp866);
        default: return {};
    }
}

// Two independent choices give four classes. Their docType later decides strictForm and whether
// correction records are accepted from the host.
std::shared_ptr<BaseReceiptDoc> makeReceipt(bool strictForm, bool correction) {
    if (correction) {
        if (strictForm) return std::make_shared<CorrectionFosaDoc>();
        return std::make_shared<CorrectionDoc>();
    }
    if (strictForm) return std::make_shared<FosaDoc>();
    return std::make_shared<ReceiptDoc>();
}

// ---- BaseReceiptDoc ----

void BaseReceiptDoc::reset() {
    BaseWorkDoc::reset();
    receiptNumber = 0;
    operationType = kOperationNotSet;
    taxSystem = 0;
    // 0 is the mark for a total not given. The payment and VAT amounts become absent instead, so
    // that nothing is printed for them.
    total = Amount::money(0);
    for (auto* a : {&cashPayment, &electronicPayment, &advancePayment, &creditPayment, &otherPayment, &vatSum20,
                    &vatSum10, &turnover0, &turnoverNoVat, &vatSum20of120, &vatSum10of110})
        a->reset();
    vatRateSums.clear();
    userAttribute.reset();
    customerInfo.reset();
    operationalAttribute.reset();
    industryAttributes.clear();
    for (auto* s : {&customerContact, &automatNumber, &taxAuthoritySite, &senderEmail, &cashierName, &cashierInn,
                    &receiptAttribute})
        s->clear();
    markCheckSummary = kMarkSummaryNotSet;
    correctionBasis.reset();
    regFlags = 0;
    regTaxSystems = 0;
    regAutomatic = false;
    // Tags left from an earlier receipt would keep registerOwnTlvs from adding the register's own
    // records to the next one.
    hostTags.clear();
    lines.clear();
}

// Applies a list on top of the present state or, with resetFirst, on an empty receipt. Most fields
// are simply overwritten, but lines and industry attributes are appended by setFromTlv, so they
// are cleared first when the list brings new ones. A receipt with two lines filled from a list
// with three ends with three, not five; a list without items leaves the two alone.
void BaseReceiptDoc::fillFromTlvs(const TlvList& list, bool resetFirst) {
    if (resetFirst) reset();
    const auto has = [&](std::uint16_t t) {
        return std::any_of(list.begin(), list.end(), [t](const Tlv& r) { return r.tag == t; });
    };
    if (has(tag::kItem)) lines.clear();
    if (has(tag::kIndustryReceiptAttribute)) industryAttributes.clear();
    for (const Tlv& t : list) setFromTlv(t);
}

// Takes one record and tells whether its tag was known; tags without a case here are left to
// BaseWorkDoc. Repeating a simple field overwrites it, while each kItem adds another line.
bool BaseReceiptDoc::setFromTlv(const Tlv& t) {
    switch (t.tag) {
        case tag::kCustomerContact: customerContact = t.asText(); break;
        case tag::kCashierName: cashierName = t.asText(); break;
        case tag::kAutomatNumber: automatNumber = t.asText(); break;
        case tag::kTaxAuthoritySite: taxAuthoritySite = t.asText(); break;
        case tag::kSenderEmail: senderEmail = t.asText(); break;
        case tag::kExtraReceiptRequisite: receiptAttribute = t.asText(); break;
        case tag::kCashierInn: cashierInn = t.asText(); break;
        case tag::kTotal: total = t.asMoney(); break;
        case tag::kCashSum: cashPayment = t.asMoney(); break;
        case tag::kElectronicSum: electronicPayment = t.asMoney(); break;
        case tag::kPrepaymentSum: advancePayment = t.asMoney(); break;
        case tag::kCreditSum: creditPayment = t.asMoney(); break;
        case tag::kCounterOfferSum: otherPayment = t.asMoney(); break;
        case tag::kVat20Sum: vatSum20 = t.asMoney(); break;
        case tag::kVat10Sum: vatSum10 = t.asMoney(); break;
        case tag::kVat0Sum: turnover0 = t.asMoney(); break;
        case tag::kNoVatSum: turnoverNoVat = t.asMoney(); break;
        case tag::kVat20of120Sum: vatSum20of120 = t.asMoney(); break;
        case tag::kVat10of110Sum: vatSum10of110 = t.asMoney(); break;
        case tag::kVatRateSums:
            // The record carries the full set of rates, so sums from an earlier one must not stay
            // beside the new ones.
            vatRateSums.clear();
            forEachInStlv(t, [this](const Tlv& one) {
                if (one.tag != tag::kVatRateSum) return;
                // Rate and sum may come in either order and are stored only when both are there.
                // An entry with the rate kNone is dropped, and of two entries for one rate the
                // last one counts.
                std::optional<VatRate> rate;
                std::optional<Amount> sum;
                forEachInStlv(one, [&](const Tlv& c) {
                    if (c.tag == tag::kVatRate) rate = toVatRate(c.asByte());
                    else if (c.tag == tag::kVatAmount) sum = c.asMoney();
                });
                if (rate && *rate != vat::kNone && sum) vatRateSums[*rate] = *sum;
            });
            break;
        case tag::kReceiptNumber: receiptNumber = static_cast<std::uint16_t>(t.asVln()); break;
        case tag::kOperationType: operationType = t.asByte(); break;
        case tag::kTaxSystem: taxSystem = t.asByte(); break;
        case tag::kMarkChecksDone: markCheckSummary = t.asByte(); break;
        case tag::kExtraUserRequisite: userAttribute = UserAttribute::fromStlv(t); break;
        case tag::kCustomerInfo: customerInfo = CustomerInfo::fromStlv(t); break;
        case tag::kOperationalRequisite: operationalAttribute = OperationalAttribute::fromStlv(t); break;
        case tag::kIndustryReceiptAttribute: industryAttributes.push_back(IndustryAttribute::fromStlv(t)); break;
        case tag::kItem: {
            std::shared_ptr<SimpleReceiptOperation> line;
            // The product code decides the type of the line. Only a ReceiptOperation can later be
            // extended by itemData, so an item that arrives here without a code cannot be.
            if (stlvHas(t, tag::kProductCode)) line = std::make_shared<ReceiptOperation>();
            else line = std::make_shared<SimpleReceiptOperation>();
            // A new line has nothing to reset before its records, which are
            // applied as they are read: every receipt line passes here twice.
            forEachInStlv(t, [&line](const Tlv& c) { line->applyTlv(c); });
            lines.push_back(std::move(line));
            break;
        }
        default: return BaseWorkDoc::setFromTlv(t);
    }
    return true;
}

// Takes the records of a host command. Both refusals come before the first record is applied, so
// refused data leave the receipt as it was and printNow empty.
rc::Code BaseReceiptDoc::acceptHostTlvs(BytesView data, Bytes& printNow) {
    printNow.clear();
    const auto list = completeList(data);
    if (!list) return rc::BadData;
    // 1173/1174 make the storage sign a correction receipt: a receipt begun
    // with the ordinary begin command (no correction right needed) must not
    // turn into one.
    const bool correction = docType == CorrectionDoc::kDocType || docType == CorrectionFosaDoc::kDocType;
    if (!correction && std::any_of(list->begin(), list->end(), [](const Tlv& t) {
            return t.tag == tag::kCorrectionType || t.tag == tag::kCorrectionBasis;
        }))
        return rc::BadData;
    // Marks where the new lines begin, so that lines printed by an earlier command are not printed
    // again.
    const std::size_t before = lines.size();
    for (const Tlv& t : *list) {
        // What the storage forms is not the host's to say: a host's 1012
        // must not date the receipt (the storage refuses it anyway).
        if (const auto* rule = tlvformat::find(t.tag); rule && rule->storageFormed) continue;
        setFromTlv(t);
        // Each tag is noted once, even when setFromTlv had no use for it: the host's record must
        // keep the register from sending its own.
        if (!hostSent(t.tag)) hostTags.push_back(t.tag);
    }
    // A progressive receipt prints nothing of its lines at the finish, so
    // lines that come with the receipt data are printed as they arrive.
    if (progressive())
        for (std::size_t i = before; i < lines.size(); ++i) printNow += lines[i]->renderLine();
    return rc::Ok;
}

// Without registration data only the base class has its turn and the receipt's fields stay. The
// sender's e-mail and the tax site are replaced whatever overwrite says, while an automat number
// already set is kept.
void BaseReceiptDoc::setRegData(const RegData* current, bool overwrite) {
    BaseWorkDoc::setRegData(current, overwrite);
    if (!current) return;
    senderEmail = current->senderEmail;
    taxAuthoritySite = current->taxAuthoritySite;
    if (automatNumber.empty()) automatNumber = current->automatNumber;
    // Built anew each time, so that no bit of an earlier registration survives. With marked goods
    // and 0x40 set and internet-only clear, the result is 0x2 | 0x4 = 6.
    regFlags = 0;
    regTaxSystems = current->taxSystems;
    regAutomatic = current->automatic();
    if (current->usageFlags & kUsageInternetOnly) regFlags |= kRegFlagInternetOnly;
    if (current->usageFlags & kUsageMarkedGoods) regFlags |= kRegFlagMarkedGoods;
    if (current->usageFlags & kUsageFlag40) regFlags |= kRegFlag40;
}

// Does not touch hostTags: a cashier set here counts as the register's knowledge and is sent by
// registerOwnTlvs unless the host sent its own.
void BaseReceiptDoc::setCashier(BytesView name, BytesView inn) {
    cashierName = trimTlvText(name);
    cashierInn = trimTlvText(inn);
}

bool BaseReceiptDoc::strictForm() const { return docType == FosaDoc::kDocType || docType == CorrectionFosaDoc::kDocType; }

// True only for income and income return on an ordinary form, with marked goods in the
// registration. It relies on regFlags, so before setRegData has run it answers false.
bool BaseReceiptDoc::markingApplies() const {
    return !strictForm() && (operationType == kIncome || operationType == kIncomeReturn) &&
           (regFlags & kRegFlagMarkedGoods) != 0;
}

// The first byte selects the action and the rest is a record list. 1 starts a marked line, 2
// completes the last line, 3 brings records for the receipt itself. A bad list gives BadPayload
// for 1 and 2, but BadData for 3, whose checks are those of acceptHostTlvs.
rc::Code BaseReceiptDoc::itemData(BytesView data, Bytes* printNow) {
    if (printNow) printNow->clear();
    if (data.empty()) return rc::BadPayload;
    const auto first = static_cast<std::uint8_t>(data.front());
    const BytesView rest = data.substr(1);
    switch (first) {
        case kItemNewMarkedLine: {
            const auto list = completeList(rest);
            // The first record must be the marking data; records behind it are applied to the line
            // as well, without a check of their tags.
            if (!list || list->front().tag != tag::kMarkedGoodsData || !usable(list->front())) return rc::BadPayload;
            // Nothing is rendered yet, even on a progressive receipt: the line's item fields
            // follow with first byte 2, which prints it.
            lines.push_back(markedLine(*list));
            return rc::Ok;
        }
        case kItemLastLine: {
            const auto list = completeList(rest);
            if (!list || list->front().tag != tag::kItem || !usable(list->front())) return rc::BadPayload;
            // Only the very last line can be completed, and only if it is a ReceiptOperation. So
            // the host has to finish one marked line before it starts the next.
            auto* last = lines.empty() ? nullptr : dynamic_cast<ReceiptOperation*>(lines.back().get());
            if (!last) return rc::NoLastLine;
            last->applyTlvList(parseStlv(list->front()));
            if (printNow && progressive()) *printNow = last->renderLine();
            return rc::Ok;
        }
        case kItemReceiptTlvs: {
            Bytes unused;
            return acceptHostTlvs(rest, unused);
        }
        default: return rc::BadPayload;
    }
}

// Takes a marked item sent in one piece and hands its two records back in markedGoods and item,
// which the command sends to the storage one after the other. Both outputs are cleared first and
// have to be ignored when the answer is BadPayload.
rc::Code BaseReceiptDoc::splitItem(BytesView data, Tlv& markedGoods, Tlv& item, Bytes* printNow) {
    markedGoods.clear();
    item.clear();
    if (printNow) printNow->clear();
    const auto list = completeList(data);
    if (!list) return rc::BadPayload;
    bool found = false;
    for (const Tlv& t : *list) {
        if (t.tag == tag::kMarkedGoodsData) markedGoods = t;
        else if (t.tag == tag::kItem) item = t;
        // The two records may stand in either order among others. The search ends as soon as both
        // are usable; until then a later record with the same tag replaces the earlier one.
        if (usable(markedGoods) && usable(item)) {
            found = true;
            break;
        }
    }
    if (!found) return rc::BadPayload;
    auto line = markedLine(*list);
    rc::Code code = rc::Ok;
    // The line is rendered and added whatever validate finds; the returned code tells the caller,
    // which cancels the receipt on a failure.
    line->validate(code);
    if (printNow && progressive()) *printNow = line->renderLine();
    lines.push_back(std::move(line));
    return code;
}

// Reads the operation type and the total. The bytes 01 10 27 00 00 00 give operation 1 and 0x2710
// = 10000 kopecks. Data of five bytes or less change nothing, and from seven bytes on the type is
// still taken but the total becomes kUnreadableTotal.
void BaseReceiptDoc::setFinishData(BytesView b) {
    if (b.size() <= kFinishLeadingBytes) return;
    operationType = static_cast<std::uint8_t>(b.front());
    const BytesView rest = b.substr(kFinishTotalAt);
    if (rest.size() == kFinishTotalSize) {
        std::uint64_t v = 0;
        // The lowest byte comes first, so the loop runs from the last byte down and shifts each
        // one in.
        for (std::size_t i = kFinishTotalSize; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(rest[i]);
        total = Amount::money(static_cast<std::int64_t>(v));
    } else {
        total = Amount::money(kUnreadableTotal);
    }
}

// Returns the host's finish data, with the total filled in when the host left it 0. It looks at
// the total that setFinishData has read, so that one must have run before.
Bytes BaseReceiptDoc::storageFinishData(BytesView hostData) const {
    Bytes out(hostData);
    // A host that leaves the total 0 lets the register print the sum of the
    // lines; the storage must sign that same total, or the QR code on the
    // paper names a receipt the tax service cannot find.
    if (total.value() != 0 || out.size() != kFinishTotalAt + kFinishTotalSize) return out;
    // Brought to money scale because the five bytes count kopecks, whatever scale the sum of the
    // lines has.
    const Amount printed = receiptTotal().rescaled(Amount::kMoneyScale);
    // With no lines, or with a sum that is not positive, the host's zeros go out unchanged.
    if (printed.value() <= 0) return out;
    auto v = static_cast<std::uint64_t>(printed.value());
    // The reverse of setFinishData: 10000 becomes 10 27 00 00 00 in bytes 1 to 5, and the
    // operation type in byte 0 stays.
    for (std::size_t i = 0; i < kFinishTotalSize; ++i, v >>= 8) out[kFinishTotalAt + i] = static_cast<char>(v & 0xFF);
    return out;
}

bool BaseReceiptDoc::hostSent(std::uint16_t t) const {
    return std::find(hostTags.begin(), hostTags.end(), t) != hostTags.end();
}

// Collects the records the register adds to the receipt. Each one goes in only if the host did not
// send that tag and there is a value, so nothing is sent twice or empty.
TlvList BaseReceiptDoc::registerOwnTlvs() const {
    TlvList own;
    const auto text = [&](std::uint16_t t, const Bytes& value) {
        if (!hostSent(t) && !value.empty()) own.push_back(Tlv().setString(t, value));
    };
    text(tag::kRegNumber, trimTlvText(regNumber));
    text(tag::kSettlementAddress, settlementAddress);
    text(tag::kSettlementPlace, settlementPlace);
    // A register in automatic mode sends no cashier at all, even if a name is set.
    if (!regAutomatic) {
        text(tag::kCashierName, cashierName);
        // An INN that fails the check is left out, while the cashier's name still goes.
        if (!hostSent(tag::kCashierInn) && checkInn(cashierInn, false))
            own.push_back(Tlv().setInn(tag::kCashierInn, cashierInn));
    }
    // With one tax system registered there is nothing to choose; with
    // several the host must name one and the storage refuses a receipt
    // without it.
    const bool oneSystem = regTaxSystems != 0 && (regTaxSystems & (regTaxSystems - 1)) == 0;
    // A mask with one bit has nothing in common with itself less one: 4 & 3 is 0, so 4 is sent,
    // but 6 & 5 is 4, so nothing is added and the choice stays with the host.
    if (oneSystem && !hostSent(tag::kTaxSystem)) own.push_back(Tlv().setByte(tag::kTaxSystem, regTaxSystems));
    return own;
}

// The one source of the total for the printed sum, the QR code and the storage data, so that the
// three agree. The host's total wins over the lines, and the mark for an unreadable one is
// returned as it is.
Amount BaseReceiptDoc::receiptTotal() const {
    if (total.value() != 0) return total;
    Amount sum = Amount::money(0);
    for (const auto& line : lines) sum += line->lineSum();
    return sum;
}

Bytes BaseReceiptDoc::qrText() const {
    char fd[16];
    char sign[16];
    // to_chars writes no closing zero, so the end pointers mark the length. Sixteen characters are
    // enough for any 32-bit number.
    const auto fdEnd = std::to_chars(fd, fd + sizeof fd, static_cast<int>(docNumber)).ptr;
    // Taken as unsigned, since a sign from 2^31 up would otherwise come out negative.
    const auto signEnd = std::to_chars(sign, sign + sizeof sign, static_cast<unsigned>(fiscalSign)).ptr;
    const Bytes time = textutil::formatLocalTime(docTime, kQrTimeFormat);
    const Bytes sum = formatAmount(receiptTotal());
    const Bytes fn = trimTlvText(fsNumber);
    const Bytes op = decimal(operationType);
    // 2 + 3 + 4 + 3 + 4 + 3 = 19. It only sizes the reserve, but should follow any change to the
    // field names.
    constexpr std::size_t kFieldNames = 19;  // "t=", "&s=", "&fn=", "&i=", "&fp=", "&n="
    Bytes s;
    s.reserve(kFieldNames + time.size() + sum.size() + fn.size() + static_cast<std::size_t>(fdEnd - fd) +
              static_cast<std::size_t>(signEnd - sign) + op.size());
    s += "t=";
    s += time;
    s += "&s=";
    s += sum;
    s += "&fn=";
    s += fn;
    s += "&i=";
    s.append(fd, fdEnd);
    s += "&fp=";
    s.append(sign, signEnd);
    s += "&n=";
    s += op;
    return s;
}

// All lines in one text, for receipts printed at the finish. Progressive receipts render each line
// as it arrives instead.
Bytes BaseReceiptDoc::linesText() const {
    std::vector<Bytes> pieces;
    pieces.reserve(lines.size());
    for (const auto& line : lines) pieces.push_back(line->renderLine());
    return doctext::join(pieces);
}

std::vector<PrintBuffer> BaseReceiptDoc::headerBlocks() const {
    std::vector<PrintBuffer> out = BaseWorkDoc::headerBlocks();
    // A progressive header is printed at the begin command, before the finish brings the operation
    // type and receipt number, so it ends with the base blocks.
    if (progressive()) return out;
    const std::uint32_t left = docstyle::kLeft;
    if (!cashierName.empty()) docstyle::add(out, {doctext::cashierLine(cashierName)}, left);

    std::vector<Bytes> l;
    l.reserve(kHeaderRows);
    l.push_back(tabbed(Bytes("ЧЕК"_cp866) + " " + decimal(receiptNumber), doctext::dateTime(docTime)));
    l.push_back(tabbed(operationTypeName(operationType), Bytes("СМЕНА"_cp866) + " " + decimal(shiftNumber)));
    if (!customerContact.empty()) {
        // The contact is a single field for both kinds; an @ in it makes it an e-mail address,
        // anything else a phone number.
        const bool email = customerContact.find('@') != Bytes::npos;
        l.push_back(tabbed(email ? "ЭЛ. АДР. ПОКУПАТЕЛЯ"_cp866 : "ТЕЛ. ПОКУПАТЕЛЯ"_cp866, customerContact));
    }
    if (customerInfo) {
        l.push_back(tabbed("ПОКУПАТЕЛЬ"_cp866, customerInfo->customerName));
        l.push_back(tabbed("АДРЕС КЛИЕНТА"_cp866, customerInfo->customerAddress));
    }
    if (!automatNumber.empty()) l.push_back(tabbed("АВТОМАТ"_cp866, automatNumber));
    l.push_back(tabbed("СНО"_cp866, taxSystemName(taxSystem)));
    l.push_back(tabbed("САЙТ ФНС"_cp866, taxAuthoritySite));
    // Present only on corrections, as no other class here fills correctionBasis.
    if (correctionBasis) l.push_back(tabbed("ОСН. ДЛЯ КОРР."_cp866, doctext::date(correctionBasis->basisDate)));
    docstyle::add(out, std::move(l), left);
    return out;
}

// Builds the total, the sums with the marking and user rows, and the QR code, in that order.
std::vector<PrintBuffer> BaseReceiptDoc::bodyBlocks() const {
    std::vector<PrintBuffer> out;
    out.reserve(kBodyBlocks);
    docstyle::add(out, {tabbed("ИТОГ"_cp866, formatAmount(receiptTotal()))},
                  docstyle::kLeft | PrintStyle::kBoldBit, docstyle::kSignFont);

    std::vector<Bytes> l;
    l.reserve(kBodyRows);
    // Amounts that are absent, 0 or negative get no row, so the paper lists only the payments and
    // taxes that were used.
    const auto amount = [&l](BytesView name, const std::optional<Amount>& a) {
        if (a && a->value() > 0) l.push_back(tabbed(name, formatAmount(*a)));
    };
    amount("НАЛ."_cp866, cashPayment);
    amount("БЕЗНАЛ."_cp866, electronicPayment);
    amount("ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)"_cp866, advancePayment);
    amount("ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)"_cp866, creditPayment);
    amount("ИНАЯ ФОРМА ОПЛАТЫ"_cp866, otherPayment);
    amount("СУММА НДС 20%"_cp866, vatSum20);
    amount("СУММА НДС 10%"_cp866, vatSum10);
    amount("СУММА НДС 20/120"_cp866, vatSum20of120);
    amount("СУММА НДС 10/110"_cp866, vatSum10of110);
    // Rows follow the order of the map, lowest rate first, and stand before the 0% and no-VAT
    // rows.
    for (const auto& [rate, sum] : vatRateSums) amount(vatTotalName(rate), sum);
    amount("СУММА НДС 0%"_cp866, turnover0);
    amount("СУММА БЕЗ НДС"_cp866, turnoverNoVat);
    // Printed for the value 1 only; a summary never set or with another value leaves no mark.
    if (markCheckSummary == kMarkSummaryUnchecked) l.push_back(tabbed("", "КМ?"_cp866));
    if (userAttribute) l.push_back(tabbed(userAttribute->attributeName, userAttribute->attributeValue));
    docstyle::add(out, std::move(l), docstyle::kLeft);

    PrintBuffer qr;
    qr.style = docstyle::make(docstyle::kTextFont, docstyle::kCentre);
    qr.setQr(qrText());
    out.push_back(std::move(qr));
    return out;
}

// ---- corrections ----

void CorrectionDoc::reset() { BaseReceiptDoc::reset(); }

// Type and basis come as two records in either order and share one correctionBasis. Each creates
// it if needed and leaves the other's part alone; all other tags go to BaseReceiptDoc.
bool CorrectionDoc::setFromTlv(const Tlv& t) {
    if (t.tag == tag::kCorrectionType) {
        if (!correctionBasis) correctionBasis.emplace();
        // Only the value 1 means a correction by order; every other value counts as
        // self-initiated.
        correctionBasis->selfInitiated = t.asByte() != kCorrectionByOrder;
        return true;
    }
    if (t.tag == tag::kCorrectionBasis) {
        CorrectionBasis basis = correctionBasis.value_or(CorrectionBasis{});
        // Cleared before reading, so that a second basis without a date or order number does not
        // keep those of the first. The copy taken above preserves selfInitiated.
        basis.basisDate = 0;
        basis.orderNumber.clear();
        for (const Tlv& c : parseStlv(t)) {
            if (c.tag == tag::kCorrectionDate) basis.basisDate = c.asUnixTime();
            else if (c.tag == tag::kCorrectionOrder) basis.orderNumber = c.asText();
        }
        correctionBasis = basis;
    }
    return BaseReceiptDoc::setFromTlv(t);
}
