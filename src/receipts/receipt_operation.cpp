/*
 * Turns one receipt line between three forms: the host's TLVs, typed fields, and printed text.
 * applyTlv stores values as they arrive without judging them, validate then reports the first
 * broken rule through its code argument, renderLine builds the printed rows, and toTlv writes the
 * fields back as an item record. SimpleReceiptOperation holds the part common to all lines, and
 * ReceiptOperation adds the marking code, the fraction and the mark check result on top of it. The
 * agent, supplier and industry records are parsed and written by their own small types, while
 * their rules are checked here by the line that holds them.
 */
#include "receipts/receipt_operation.h"

#include "base/text_utils.h"
#include "base/cp866.h"
#include "codec/inn_checks.h"
#include "codec/tlv_tags.h"
#include "print/print_buffer.h"

using namespace cp866::literals;

namespace {

constexpr std::size_t kMaxPhoneLength = 19;
constexpr std::size_t kMaxNameLength = 128;
constexpr std::size_t kMaxOperatorAddress = 256;
constexpr std::size_t kMaxOperatorName = 64;
constexpr std::size_t kMaxAgentOperation = 24;
constexpr std::size_t kMaxSupplierName = 256;
constexpr std::size_t kMaxCountryCode = 3;
constexpr std::size_t kMaxDeclaration = 32;
constexpr std::size_t kMaxAuthorityId = 3;
constexpr long kMaxAuthorityNumber = 72;
constexpr std::size_t kMaxDocumentNumber = 32;
constexpr std::size_t kMaxAttributeValue = 256;
constexpr std::uint8_t kMaxPaymentMethod = 7;
constexpr std::uint8_t kLastPlainObject = 27;
// Codes 28 and 29 lie between the two accepted ranges; validateCommon refuses them and
// paymentObjectName has no text for them.
constexpr std::uint8_t kFirstMarkedObject = 30;
constexpr std::uint8_t kLastMarkedObject = 33;
constexpr std::uint8_t kMaxMoneyTransferSign = 8;  // agent signs up to this one carry agent data
constexpr std::uint32_t kLineFont = 2;
// Two head rows, the price, the mark or fraction, the VAT, the attribute, the excise and two
// origin rows: 2+1+1+1+1+1+2 = 9. It is only a reserve, so a new row that is not counted here
// costs a reallocation and nothing else.
constexpr std::size_t kLineRows = 9;  // the most rows a printed line has (all its optional rows)
constexpr char kDateFormat[] = "%d.%m.%Y";

// Agent signs by bit.
constexpr std::uint8_t kBankAgent = 1;
constexpr std::uint8_t kBankSubagent = 2;
constexpr std::uint8_t kPaymentAgent = 4;
constexpr std::uint8_t kPaymentSubagent = 8;

// Both bounds are inclusive and count bytes. A lower bound of 1 is how the checks below make a
// field mandatory.
bool lengthIn(BytesView s, std::size_t lo, std::size_t hi) { return s.size() >= lo && s.size() <= hi; }

// The leading decimal digits of a text as a number (0 when there are none).
long long leadingNumber(BytesView s) {
    long long n = 0;
    for (char c : s) {
        // Stops at the first other character, so "45-7" gives 45. That is why isValidPhone strips
        // the separators before it calls this.
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::time_t readLocalDate(const Tlv& tlv) {
    const std::time_t t = textutil::parseLocalTime(tlv.asText(), kDateFormat);
    // An unreadable date is no date; the check of the attribute then refuses it.
    return t == static_cast<std::time_t>(-1) ? 0 : t;
}

// Writes one TLV per phone under the same tag and keeps their order, which is the form the
// fromStlv readers collect back into a list.
void addPhones(TlvList& out, std::uint16_t t, const PhoneList& phones) {
    for (const Bytes& p : phones) out.push_back(Tlv().setString(t, p));
}

PrintStyle lineStyle() {
    PrintStyle s;
    s.setFont(kLineFont);
    s.set(PrintStyle::kLeftBit);
    return s;
}

// Joins two texts with one tab. Either side may be empty; the tab stays, so the other text keeps
// its side of the row.
Bytes tabbed(BytesView left, BytesView right) {
    Bytes line;
    line.reserve(left.size() + 1 + right.size());
    line += left;
    line += '\t';
    line += right;
    return line;
}

}  // namespace

// ---- line data records ----

AgentData AgentData::fromStlv(const Tlv& stlv) {
    // Phone tags may repeat and each one adds to its list, while a repeated single text replaces
    // the earlier one. Tags not named here are dropped and will not reappear in toStlv.
    AgentData d;
    for (const Tlv& c : parseStlv(stlv)) {
        switch (c.tag) {
            case tag::kTransferOperatorName: d.operatorName = c.asText(); break;
            case tag::kTransferOperatorInn: d.operatorInn = c.asText(); break;
            case tag::kTransferOperatorAddress: d.operatorAddress = c.asText(); break;
            case tag::kAgentOperation: d.agentOperation = c.asText(); break;
            case tag::kAgentPhone: d.agentPhones.push_back(c.asText()); break;
            case tag::kOperatorPhone: d.operatorPhones.push_back(c.asText()); break;
            case tag::kTransferOperatorPhone: d.transferOperatorPhones.push_back(c.asText()); break;
            default: break;
        }
    }
    return d;
}

// Writes the fields in a fixed order, whatever order they were received in. Empty texts are left
// out, but the phone lists are written entry by entry, including an empty entry that
// checkPhoneList would merely skip.
Tlv AgentData::toStlv() const {
    TlvList c;
    if (!agentOperation.empty()) c.push_back(Tlv().setString(tag::kAgentOperation, agentOperation));
    addPhones(c, tag::kAgentPhone, agentPhones);
    addPhones(c, tag::kOperatorPhone, operatorPhones);
    addPhones(c, tag::kTransferOperatorPhone, transferOperatorPhones);
    if (!operatorName.empty()) c.push_back(Tlv().setString(tag::kTransferOperatorName, operatorName));
    if (!operatorAddress.empty()) c.push_back(Tlv().setString(tag::kTransferOperatorAddress, operatorAddress));
    if (!operatorInn.empty()) c.push_back(Tlv().setInn(tag::kTransferOperatorInn, operatorInn));
    return Tlv().setStlv(tag::kAgentData, c);
}

SupplierData SupplierData::fromStlv(const Tlv& stlv) {
    SupplierData d;
    for (const Tlv& c : parseStlv(stlv)) {
        if (c.tag == tag::kSupplierName) d.supplierName = c.asText();
        else if (c.tag == tag::kSupplierPhone) d.supplierPhones.push_back(c.asText());
    }
    return d;
}

Tlv SupplierData::toStlv() const {
    TlvList c;
    addPhones(c, tag::kSupplierPhone, supplierPhones);
    if (!supplierName.empty()) c.push_back(Tlv().setString(tag::kSupplierName, supplierName));
    return Tlv().setStlv(tag::kSupplierData, c);
}

// Fields that do not occur keep their initial values. Nothing is refused here;
// checkIndustryAttributes finds the gaps later.
IndustryAttribute IndustryAttribute::fromStlv(const Tlv& stlv) {
    IndustryAttribute a;
    for (const Tlv& c : parseStlv(stlv)) {
        switch (c.tag) {
            case tag::kAuthorityId: a.authorityId = c.asText(); break;
            case tag::kAuthorityDocDate: a.documentDate = readLocalDate(c); break;
            case tag::kAuthorityDocNumber: a.documentNumber = c.asText(); break;
            case tag::kIndustryAttributeValue: a.attributeValue = c.asText(); break;
            default: break;
        }
    }
    return a;
}

// Writes the four members without testing for empty ones, because checkIndustryAttributes requires
// each of them. The outer tag is a parameter so that the same structure can be written under a tag
// of the caller's choice.
Tlv IndustryAttribute::toStlv(std::uint16_t stlvTag) const {
    TlvList c;
    c.push_back(Tlv().setString(tag::kAuthorityId, authorityId));
    c.push_back(Tlv().setString(tag::kAuthorityDocDate, textutil::formatLocalTime(documentDate, kDateFormat)));
    c.push_back(Tlv().setString(tag::kAuthorityDocNumber, documentNumber));
    c.push_back(Tlv().setString(tag::kIndustryAttributeValue, attributeValue));
    return Tlv().setStlv(stlvTag, c);
}

// ---- tables and checks ----

bool isValidPhone(BytesView phone) {
    // The length is tested first, which leaves at most 18 characters after the plus, so the number
    // built below fits in 64 bits.
    if (phone.size() > kMaxPhoneLength || phone.empty() || phone.front() != '+') return false;
    Bytes digits;
    for (char c : phone)
        if (c != '+' && c != '-' && c != '(' && c != ')') digits += c;
    // A phone needs at least one digit other than zero: "+7-12" becomes 712 and passes, while
    // "+00" and "+()" both give 0 and are refused.
    return leadingNumber(digits) > 0;
}

// Empty entries are skipped, but at least one real phone must remain: a list of "" and "+7-12"
// passes, a list of "" alone gives LinePhonesEmpty, and a malformed phone gives LineFieldRule. The
// code is written only on failure.
bool checkPhoneList(const PhoneList& phones, rc::Code& code) {
    bool any = false;
    for (const Bytes& p : phones) {
        if (p.empty()) continue;
        any = true;
        if (!isValidPhone(p)) {
            code = rc::LineFieldRule;
            return false;
        }
    }
    if (!any) {
        code = rc::LinePhonesEmpty;
        return false;
    }
    return true;
}

// An unknown code gives an empty text and no error, so a line that failed its check can still be
// printed. The accepted range is kept separately in kMaxPaymentMethod, and the two must change
// together.
std::string_view paymentMethodName(std::uint8_t code) {
    switch (code) {
        case 1: return "ПРЕДОПЛАТА 100%"_cp866;
        case 2: return "ПРЕДОПЛАТА"_cp866;
        case 3: return "АВАНС"_cp866;
        case 4: return "ПОЛНЫЙ РАСЧЕТ"_cp866;
        case 5: return "ЧАСТИЧНЫЙ РАСЧЕТ И КРЕДИТ"_cp866;
        case 6: return "ПЕРЕДАЧА В КРЕДИТ"_cp866;
        case 7: return "ОПЛАТА КРЕДИТА"_cp866;
        default: return {};
    }
}

// The cases must cover the same codes as the two object ranges that validateCommon accepts, or a
// valid line would print with an empty object name.
std::string_view paymentObjectName(std::uint8_t code) {
    switch (code) {
        case 1: return "Т"_cp866;
        case 2: return "АТ"_cp866;
        case 3: return "Р"_cp866;
        case 4: return "У"_cp866;
        case 5: return "СА"_cp866;
        case 6: return "ВА"_cp866;
        case 7: return "СЛ"_cp866;
        case 8: return "ВЛ"_cp866;
        case 9: return "РИД"_cp866;
        case 10: return "П"_cp866;
        case 11: return "АВ"_cp866;
        case 12: return "В"_cp866;
        case 13: return "ИПР"_cp866;
        case 14: return "ИМУЩЕСТВЕННОЕ ПРАВО"_cp866;
        case 15: return "ВНЕРЕЛИЗАЦИОННЫЙ ДОХОД"_cp866;
        case 16: return "ИНЫЕ ПЛАТЕЖИ И ВЗНОСЫ"_cp866;
        case 17: return "ТОРГОВЫЙ СБОР"_cp866;
        case 18: return "КУРОРТНЫЙ СБОР"_cp866;
        case 19: return "ЗАЛОГ"_cp866;
        case 20: return "РАСХОД"_cp866;
        case 21: return "ВЗНОСЫ НА ОПС ИП"_cp866;
        case 22: return "ВЗНОСЫ НА ОПС"_cp866;
        case 23: return "ВЗНОСЫ НА ОМС ИП"_cp866;
        case 24: return "ВЗНОСЫ НА ОМС"_cp866;
        case 25: return "ВЗНОСЫ НА ОСС"_cp866;
        case 26: return "ПК"_cp866;
        case 27: return "ВЫДАЧА ДС"_cp866;
        case 30: return "АТНМ"_cp866;
        case 31: return "АТМ"_cp866;
        case 32: return "ТНМ"_cp866;
        case 33: return "ТМ"_cp866;
        default: return {};
    }
}

bool isAgentSign(std::uint8_t sign) {
    constexpr std::uint8_t kHighestSign = 64;
    // Exactly one bit may be set, and none above 64. For 16, 16 & 15 is 0 and the sign is
    // accepted; for 12, 12 & 11 is 8 and it is refused.
    return sign != 0 && sign <= kHighestSign && (sign & (sign - 1)) == 0;
}

// ---- SimpleReceiptOperation ----

bool SimpleReceiptOperation::isValid() const {
    // The reason for a refusal is thrown away; callers that need it call validate themselves.
    rc::Code scratch = rc::Ok;
    return validate(scratch);
}

void SimpleReceiptOperation::setPrice(const Amount& p) {
    // A price with another scale or below zero clears the stored price instead of leaving the old
    // one. A price read by applyTlv is stored directly and does not pass through this test.
    if (p.scale() == Amount::kMoneyScale && p.value() >= 0) price = p;
    else price.reset();
}

void SimpleReceiptOperation::applyTlvList(const TlvList& list) {
    // Clearing first matters for the optional fields, which would otherwise keep values from the
    // previous line, and for the industry attributes, which are appended and would pile up.
    reset();
    for (const Tlv& t : list) applyTlv(t);
}

// Assigning a new object brings each field back to its initial value, so a field added to the
// class later needs no line here.
void SimpleReceiptOperation::reset() { *this = SimpleReceiptOperation(); }

void SimpleReceiptOperation::incrementQuantity() {
    // The scale is the count of steps in one whole unit, so adding it raises the quantity by
    // exactly one: at a scale of 1000, 1500 becomes 2500.
    quantity.setValue(quantity.value() + static_cast<std::int64_t>(quantity.scale()));
}

void SimpleReceiptOperation::decrementQuantity() {
    const auto unit = static_cast<std::int64_t>(quantity.scale());
    // The strict comparison keeps the quantity above zero, as checkAmounts demands. At a scale of
    // 1000, 1500 becomes 500, while 1000 stays as it is.
    if (quantity.value() > unit) quantity.setValue(quantity.value() - unit);
}

// The host's sum wins whenever it was sent, even when it is zero; the product of price and
// quantity is used only without one.
Amount SimpleReceiptOperation::lineSum() const { return sum ? *sum : lineTotal(unitPrice(), quantity); }

// Without a VAT sum from the host, the VAT is computed from lineSum, so it follows the host's own
// rounding of the line when there is one.
Amount SimpleReceiptOperation::lineVat() const { return vatSum ? *vatSum : computeVat(toVatRate(vatRate), lineSum()); }

Bytes SimpleReceiptOperation::lineVatText() const {
    // For these rates the amount is a turnover and not a tax, so renderTail prints the rate's name
    // with nothing after the tab.
    if (vatIsTurnover(vatRate)) return {};
    return formatAmount(lineVat());
}

void SimpleReceiptOperation::applyTlv(const Tlv& t) {
    switch (t.tag) {
        case tag::kQuantity: quantity = t.asFvln(); break;
        case tag::kItemName: name = t.asString(); break;
        case tag::kItemAttribute: itemAttribute = t.asString(); break;
        case tag::kSupplierInn: supplierInn = t.asText(); break;
        case tag::kCountryCode: countryCode = t.asText(); break;
        case tag::kDeclaration: declaration = t.asText(); break;
        case tag::kItemSum: sum = t.asMoney(); break;
        case tag::kPrice: price = t.asMoney(); break;
        case tag::kUnitVat: vatPerUnit = t.asMoney(); break;
        case tag::kItemVat: vatSum = t.asMoney(); break;
        case tag::kExcise: excise = t.asMoney(); break;
        case tag::kVatRate: vatRate = t.asByte(); break;
        case tag::kPaymentObject: paymentObject = t.asByte(); break;
        case tag::kPaymentMethod: paymentMethod = t.asByte(); break;
        case tag::kAgentSign: agentSign = t.asByte(); break;
        case tag::kMeasureUnit: measureUnit = t.asByte(); break;
        case tag::kProductCode: productCode = ProductCode::fromStlv(t); break;
        case tag::kAgentData: agentData = AgentData::fromStlv(t); break;
        case tag::kSupplierData: supplierData = SupplierData::fromStlv(t); break;
        // The only field here that adds up over repeated TLVs; for the others the last value wins.
        case tag::kIndustryAttribute: industryAttributes.push_back(IndustryAttribute::fromStlv(t)); break;
        default: break;
    }
}

bool SimpleReceiptOperation::checkAmounts(rc::Code& code) const {
    // The quantity must carry the quantity scale as well as be positive, since the same raw value
    // means a different amount at another scale.
    if (quantity.scale() != Amount::kQuantityScale || quantity.value() <= 0) {
        code = rc::LineBadQuantity;
        return false;
    }
    if (!hasPrice()) {
        code = rc::LineNoPrice;
        return false;
    }
    const Amount p = unitPrice();
    if (p.value() < 0) {
        code = rc::LineBadPrice;
        return false;
    }
    if (sum) {
        // The host may round its own line total; one kopeck either way is its right.
        const Amount expected = lineTotal(p, quantity).rescaled(Amount::kMoneyScale);
        // Both sums are brought to the money scale before the subtraction, so the difference is in
        // kopecks. With 1502 expected, 1501 gives -1 and passes, while 1500 gives -2 and is
        // refused.
        const std::int64_t diff = sum->rescaled(Amount::kMoneyScale).value() - expected.value();
        if (diff > 1 || diff < -1) {
            code = rc::LineBadPrice;
            return false;
        }
    }
    return true;
}

bool SimpleReceiptOperation::checkAgent(rc::Code& code) const {
    // A line with sign 0 has no agent, and neither agent nor supplier data is required of it.
    if (!isAgentSign(agentSign)) return true;
    const bool needsData = agentSign <= kMaxMoneyTransferSign;
    // The data must be present exactly when the sign calls for it. Sign 8 without agent data is a
    // mismatch, and so is sign 16 with it.
    if (needsData != agentData.has_value()) {
        code = rc::LineAgentMismatch;
        return false;
    }
    if (agentData) {
        const AgentData& d = *agentData;
        // Bank agents need the transfer operator's phones, address, INN and name and the agent's
        // operation; payment agents need the operator's phones instead. Both need the agent's own
        // phones.
        if (agentSign == kBankAgent || agentSign == kBankSubagent) {
            if (!checkPhoneList(d.agentPhones, code) || !checkPhoneList(d.transferOperatorPhones, code))
                return false;
            if (!lengthIn(d.operatorAddress, 1, kMaxOperatorAddress) || !checkInn(d.operatorInn, false) ||
                !lengthIn(d.operatorName, 1, kMaxOperatorName) ||
                !lengthIn(d.agentOperation, 1, kMaxAgentOperation)) {
                code = rc::LineFieldRule;
                return false;
            }
        } else if (agentSign == kPaymentAgent || agentSign == kPaymentSubagent) {
            if (!checkPhoneList(d.agentPhones, code) || !checkPhoneList(d.operatorPhones, code)) return false;
        }
    }
    // From here on the rules apply to each accepted agent sign, including 16, 32 and 64, which
    // carry no agent data.
    if (!checkInn(supplierInn, false)) {
        code = rc::LineBadSupplierInn;
        return false;
    }
    if (!supplierData) {
        code = rc::LineNoSupplierData;
        return false;
    }
    if (!lengthIn(supplierData->supplierName, 1, kMaxSupplierName)) {
        code = rc::LineFieldRule;
        return false;
    }
    return checkPhoneList(supplierData->supplierPhones, code);
}

bool SimpleReceiptOperation::checkOrigin(rc::Code& code) const {
    // The country code and the declaration go together: both absent is fine, but one without the
    // other fails the lower bound of 1 below.
    if (countryCode.empty() && declaration.empty()) return true;
    if (!lengthIn(countryCode, 1, kMaxCountryCode) || !lengthIn(declaration, 1, kMaxDeclaration)) {
        code = rc::LineFieldRule;
        return false;
    }
    return true;
}

bool SimpleReceiptOperation::checkIndustryAttributes(rc::Code& code) const {
    for (const IndustryAttribute& a : industryAttributes) {
        // The identifier is judged by its number and its length, so leading zeros are allowed:
        // "030" gives 30 and passes, while "073" gives 73 and is refused.
        const long authority = leadingNumber(a.authorityId);
        const bool idOk = lengthIn(a.authorityId, 1, kMaxAuthorityId) && authority >= 1 && authority <= kMaxAuthorityNumber;
        if (!idOk || a.documentDate == 0 || !lengthIn(a.documentNumber, 1, kMaxDocumentNumber) ||
            !lengthIn(a.attributeValue, 1, kMaxAttributeValue)) {
            code = rc::LineFieldRule;
            return false;
        }
    }
    return true;
}

bool SimpleReceiptOperation::validateCommon(rc::Code& code) const {
    // The code starts as Ok and each failing check overwrites it before returning, so a caller
    // sees the first broken rule. Reordering the checks changes which code the host receives for a
    // line with several faults.
    code = rc::Ok;
    const bool objectOk = (paymentObject >= 1 && paymentObject <= kLastPlainObject) ||
                          (paymentObject >= kFirstMarkedObject && paymentObject <= kLastMarkedObject);
    if (!objectOk || paymentMethod < 1 || paymentMethod > kMaxPaymentMethod) {
        code = rc::LineNotAllowed;
        return false;
    }
    if (!checkAmounts(code)) return false;
    // Only an advance may come without a name, and renderHead leaves out the name row for it.
    if (name.size() > kMaxNameLength || (name.empty() && paymentMethod != kPaymentMethodAdvance)) {
        code = rc::LineNotAllowed;
        return false;
    }
    if (toVatRate(vatRate) == vat::kNone) {
        code = rc::LineBadVatRate;
        return false;
    }
    // The short circuit matters: a later check must not run after a failure, or it could replace
    // the code already set.
    return checkAgent(code) && checkOrigin(code) && checkIndustryAttributes(code);
}

bool SimpleReceiptOperation::validate(rc::Code& code) const { return validateCommon(code); }

void SimpleReceiptOperation::renderHead(std::vector<Bytes>& lines) const {
    lines.push_back(tabbed(paymentObjectName(paymentObject), paymentMethodName(paymentMethod)));
    if (paymentMethod != kPaymentMethodAdvance) lines.push_back(name);
}

Bytes SimpleReceiptOperation::priceLine(std::optional<std::uint8_t> unit) const {
    const Bytes priceText = formatAmount(unitPrice());
    const Bytes quantityText = formatAmount(quantity);
    const std::string_view unitText = unit ? measureUnitName(*unit) : std::string_view();
    const Bytes sumText = formatAmount(lineSum());
    Bytes line;
    // The extra 4 bytes are the 'x', the space before the unit, the tab and the equals sign.
    line.reserve(priceText.size() + quantityText.size() + unitText.size() + sumText.size() + 4);
    line += priceText;
    line += 'x';
    line += quantityText;
    // Without a unit the space goes too, so the quantity is followed directly by the tab.
    if (unit) {
        line += ' ';
        line += unitText;
    }
    line += "\t=";
    line += sumText;
    return line;
}

void SimpleReceiptOperation::renderTail(std::vector<Bytes>& lines) const {
    lines.push_back(tabbed(vatRateName(toVatRate(vatRate)), lineVatText()));
    if (!itemAttribute.empty()) lines.push_back(itemAttribute);
    if (excise) lines.push_back(tabbed("АКЦИЗ"_cp866, formatAmount(*excise)));
    // Prints the origin only as a pair, the same rule that checkOrigin applies.
    if (!countryCode.empty() && !declaration.empty()) {
        lines.push_back(tabbed("КОД СТРАНЫ"_cp866, countryCode));
        lines.push_back(tabbed("ДЕКЛАРАЦИЯ"_cp866, declaration));
    }
}

Bytes SimpleReceiptOperation::renderLines(const std::vector<Bytes>& lines) {
    return print::renderText(lines, lineStyle());
}

Bytes SimpleReceiptOperation::renderLine() const {
    std::vector<Bytes> lines;
    lines.reserve(kLineRows);
    renderHead(lines);
    lines.push_back(priceLine(measureUnitOf()));
    renderTail(lines);
    return renderLines(lines);
}

// Writes what the line was given, not what it can compute: the sum and the VAT go out only when
// they were set, and lineSum and lineVat are not used. The object, method, quantity and VAT rate
// are written in every case.
TlvList SimpleReceiptOperation::commonTlvs() const {
    TlvList c;
    c.push_back(Tlv().setByte(tag::kPaymentObject, paymentObject));
    c.push_back(Tlv().setByte(tag::kPaymentMethod, paymentMethod));
    if (!name.empty()) c.push_back(Tlv().setString(tag::kItemName, name));
    if (price) c.push_back(Tlv().setMoney(tag::kPrice, *price));
    c.push_back(Tlv().setFvln(tag::kQuantity, quantity));
    if (measureUnit) c.push_back(Tlv().setByte(tag::kMeasureUnit, *measureUnit));
    c.push_back(Tlv().setByte(tag::kVatRate, vatRate));
    if (sum) c.push_back(Tlv().setMoney(tag::kItemSum, *sum));
    if (vatPerUnit) c.push_back(Tlv().setMoney(tag::kUnitVat, *vatPerUnit));
    if (vatSum) c.push_back(Tlv().setMoney(tag::kItemVat, *vatSum));
    if (!itemAttribute.empty()) c.push_back(Tlv().setString(tag::kItemAttribute, itemAttribute));
    // Zero means no agent sign, so it is left out and not sent as a value.
    if (agentSign != 0) c.push_back(Tlv().setByte(tag::kAgentSign, agentSign));
    if (agentData) c.push_back(agentData->toStlv());
    if (supplierData) c.push_back(supplierData->toStlv());
    if (!supplierInn.empty()) c.push_back(Tlv().setInn(tag::kSupplierInn, supplierInn));
    if (excise) c.push_back(Tlv().setMoney(tag::kExcise, *excise));
    if (!countryCode.empty()) c.push_back(Tlv().setString(tag::kCountryCode, countryCode));
    if (!declaration.empty()) c.push_back(Tlv().setString(tag::kDeclaration, declaration));
    if (productCode) c.push_back(productCode->toStlv());
    for (const IndustryAttribute& a : industryAttributes) c.push_back(a.toStlv(tag::kIndustryAttribute));
    return c;
}

Tlv SimpleReceiptOperation::toTlv() const { return Tlv().setStlv(tag::kItem, commonTlvs()); }

// ---- ReceiptOperation ----

MarkingCode& ReceiptOperation::engageMarkingCode() {
    // Creates the marking code on first use, so the TLVs that feed it can come in any order and
    // fill one object. Creating it has a consequence: validate refuses a line whose marking code
    // is present but not valid.
    if (!markingCode) markingCode.emplace();
    return *markingCode;
}

// The base version would assign only the base part and leave the marking code, fraction and check
// result of the previous line in place.
void ReceiptOperation::reset() { *this = ReceiptOperation(); }

std::optional<std::uint8_t> ReceiptOperation::measureUnitOf() const {
    // Once a marking code exists, its unit counts even when it is not set; there is no fallback to
    // the line's own field.
    return markingCode ? markingCode->unit : measureUnit;
}

bool ReceiptOperation::checkAmounts(rc::Code& /*code*/) const { return true; }

void ReceiptOperation::applyTlv(const Tlv& t) {
    switch (t.tag) {
        // An item record replaces the line's fields and does not merge with them, because
        // applyTlvList clears them before it applies the nested TLVs.
        case tag::kItem: applyTlvList(parseStlv(t)); return;
        case tag::kProductCode: productCode = ProductCode::fromStlv(t); return;
        case tag::kFraction:
            engageMarkingCode();
            fraction = Fraction::fromStlv(t);
            return;
        case tag::kFractionText:
            // The text may arrive without a fraction record, so the fraction is created if needed.
            // A fraction record that comes afterwards replaces the whole value, including this
            // text.
            if (!fraction) fraction.emplace();
            fraction->fractionText = t.asText();
            return;
        case tag::kMarkCheckResult:
        case tag::kMarkRequestResult:
        case tag::kMarkResponse:
        case tag::kMarkRequestTime: engageMarkingCode().storeCheckData(t); return;
        case tag::kMarkedGoodsData: engageMarkingCode().applyMarkedGoodsData(parseStlv(t)); return;
        case tag::kMarkCheckSign:
            // The result is kept twice: the line's copy is the one checkMark prints and toTlv
            // writes, and the marking code gets its own.
            checkResult = t.asByte();
            engageMarkingCode().checkResult = checkResult;
            return;
        case tag::kMeasureUnit:
            measureUnit = t.asByte();
            engageMarkingCode().unit = measureUnit;
            return;
        case tag::kMarkControlCode: checkText = t.asString(); return;
        default: SimpleReceiptOperation::applyTlv(t); return;
    }
}

bool ReceiptOperation::validate(rc::Code& code) const {
    if (!validateCommon(code)) return false;
    const bool markingValid = markingCode && markingCode->isValid();
    // A fraction is a part of one marked pack, so the quantity must be exactly one and the unit
    // must be 0. An unset unit passes this step but is refused by the unit check at the end.
    if (markingValid && fraction && fraction->isValid()) {
        const auto unit = measureUnitOf();
        if (unit && *unit != 0) {
            code = rc::LineMeasureUnitSet;
            return false;
        }
        if (!(quantity == Amount::quantity(Amount::kQuantityScale))) {
            code = rc::LineBadQuantity;
            return false;
        }
    }
    if (productCode) {
        // These two kinds of product code come from a mark, so they are refused on a line that has
        // no marking code to back them.
        if (!markingCode && (productCode->kind == tag::kCodeGs1M || productCode->kind == tag::kCodeShortMark)) {
            code = rc::LineBadMarkingCode;
            return false;
        }
        // The code is handed on because no reason is set here for a refused kind.
        if (!isAcceptedKind(productCode->kind, &code)) return false;
    }
    // Both halves are needed: markingValid is also false when there is no marking code at all, and
    // such a line must not be refused here.
    if (markingCode && !markingValid) {
        code = rc::LineBadMarkingCode;
        return false;
    }
    const auto unit = measureUnitOf();
    if (!unit || !isMeasureUnit(*unit)) {
        code = rc::LineFieldRule;
        return false;
    }
    return true;
}

Bytes ReceiptOperation::checkMark() const {
    Bytes mark;
    // Result 0 still gives "[M]" and so still gets a row. A value that is not listed leaves the
    // mark empty, and a check text then appears alone after a space.
    switch (checkResult) {
        case 1:
        case 5:
        case 7:
        case 17: mark = "[M-]"; break;
        case 0:
        case 3:
        case 16:
        case 19: mark = "[M]"; break;
        case 15: mark = "[M+]"; break;
        default: break;
    }
    if (!checkText.empty()) {
        mark += ' ';
        mark += checkText;
    }
    return mark;
}

Bytes ReceiptOperation::renderLine() const {
    std::vector<Bytes> lines;
    lines.reserve(kLineRows);
    renderHead(lines);
    // A fractional sale is priced per whole pack, so its price line names the
    // line's own unit, which the check holds at pieces.
    lines.push_back(priceLine(measureUnitOf()));
    const Bytes mark = checkMark();
    // The fraction and the mark share one row. For 1/2 with a mark, the fraction joins its label
    // on the left and the mark goes after the tab; without a mark, the fraction itself goes after
    // the tab.
    if (fraction && fraction->isValid()) {
        const Bytes frac = std::to_string(fraction->numerator) + "/" + std::to_string(fraction->denominator);
        if (!mark.empty()) lines.push_back(tabbed(Bytes("ДРОБЬ"_cp866) + " " + frac, mark));
        else lines.push_back(tabbed("ДРОБЬ"_cp866, frac));
    } else if (!mark.empty()) {
        lines.push_back(tabbed("", mark));
    }
    renderTail(lines);
    return renderLines(lines);
}

Tlv ReceiptOperation::toTlv() const {
    TlvList c = commonTlvs();
    // The product code is derived from the parsed mark only when the line has none of its own,
    // since commonTlvs has already written that one and a second would duplicate it.
    if (!productCode && markingCode && markingCode->parsed) c.push_back(productCodeOf(*markingCode).toStlv());
    if (fraction) c.push_back(fraction->toStlv());
    // A marked line states its check result even when it is 0; an unmarked line does so only for
    // another value.
    if (markingCode || checkResult != 0) c.push_back(Tlv().setByte(tag::kMarkCheckSign, checkResult));
    if (!checkText.empty()) c.push_back(Tlv().setString(tag::kMarkControlCode, checkText));
    return Tlv().setStlv(tag::kItem, c);
}
