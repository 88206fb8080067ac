/*
 * Fills and prints the shift opening and closing reports. Warning tags are gathered as bits in one
 * byte, and the other tags go into typed fields or on to BaseWorkDoc; the body blocks then turn
 * bits and fields into text. Both reports share the warning and operator-message helpers, so a
 * change there alters both printouts. The closing report also needs cash figures and the
 * strict-forms setting, which do not come through its setFromTlv. These must be in place before
 * its body is built.
 */
#include "fiscal/shift_docs.h"

#include "base/text_utils.h"
#include "base/cp866.h"
#include "codec/tlv_tags.h"

using namespace cp866::literals;
using docstyle::columns;

namespace {

// Sets or clears the given bits and leaves the others alone. With word 0x5 and bits 0x4, on gives
// 0x5 and off gives 0x1. The casts bring the int result of the bit operators back to one byte.
void setBits(std::uint8_t& word, std::uint8_t bits, bool on) {
    word = on ? static_cast<std::uint8_t>(word | bits) : static_cast<std::uint8_t>(word & ~bits);
}

Bytes money(std::int64_t kopecks) { return formatAmount(Amount::money(kopecks)); }

Bytes signedNumber(long long n) { return std::to_string(n); }

}  // namespace

// Shared first step of both setFromTlv methods. A recognised tag returns true even when its value
// is false, since true means the tag was consumed, not that a warning is on.
bool shiftdoc::takeWarning(const Tlv& t, std::uint8_t& warnings) {
    switch (t.tag) {
    // A false value clears the bit, so a later TLV can withdraw a warning that an earlier one set.
    case tag::kFsExhausted: setBits(warnings, kExhausted, t.asBool()); break;
    case tag::kFsReplaceSoon: setBits(warnings, kReplaceSoon, t.asBool()); break;
    case tag::kFsMemoryFull: setBits(warnings, kMemoryFull, t.asBool()); break;
    case tag::kOfdTimeout: setBits(warnings, kOfdTimeout, t.asBool()); break;
    default: return false;
    }
    return true;
}

// The bits are tested independently, so several warnings can appear together, in the order of
// these tests and not by bit value. For 0x6 the 30-day line comes first, then the full-memory
// line.
std::vector<Bytes> shiftdoc::warningLines(std::uint8_t warnings) {
    std::vector<Bytes> lines;
    if (warnings & kReplaceSoon) lines.emplace_back("РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ"_cp866);
    if (warnings & kExhausted) lines.emplace_back("РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ"_cp866);
    if (warnings & kMemoryFull) lines.emplace_back("ПАМЯТЬ ФН ЗАПОЛНЕНА"_cp866);
    // Tag 1053 says the OFD has not answered in time; say so rather than
    // repeat the three-day warning.
    if (warnings & kOfdTimeout) lines.emplace_back("ПРЕВЫШЕНО ВРЕМЯ ОТВЕТА ОФД"_cp866);
    return lines;
}

// Walks the table in order and joins the texts whose bits are set. For 0x06 both 0x02 and 0x04
// match, giving two texts with one comma between them. Bits 0x01 and 0x20 have no entry, so a
// message with only those gives an empty result.
Bytes shiftdoc::operatorMessageText(std::uint8_t bits) {
    static constexpr struct {
        std::uint8_t bit;
        std::string_view text;
    } kTexts[] = {
        {0x02, "ОШИБКА ФЛК"_cp866},         {0x04, "ПРОВЕРЬ КАБИНЕТ ККТ"_cp866},
        {0x08, "ТРЕБ. ОБНОВ. ФФД ККТ"_cp866}, {0x10, "ККТ ВКЛ. В ПЛАН НО"_cp866},
        {0x40, "ТРЕБ. НАСТР. ККТ"_cp866},     {0x80, "ОФД АННУЛИРОВАН"_cp866},
    };
    Bytes out;
    for (const auto& t : kTexts) {
        if (!(bits & t.bit)) continue;
        // The separator goes in only once something has been written, so the result never starts
        // with a comma.
        if (!out.empty()) out.append(", ");
        out.append(t.text);
    }
    return textutil::trim(out);
}

// ---- CycleOpenDoc ----

void CycleOpenDoc::reset() {
    BaseWorkDoc::reset();
    fsWarnings = 0;
    // The format version goes back to its initial value, not to zero, and keeps it until a tag or
    // the registration data replaces it.
    kktFormatVersion = kInitialKktFormatVersion;
    operatorMessage = 0;
    cashierName.clear();
    kktVersion.clear();
    cashierInn.clear();
    extraRequisite.clear();
    extraData.clear();
}

rc::Code CycleOpenDoc::acceptHostTlvs(BytesView data, Bytes&) { return acceptTlvBlock(*this, data); }

bool CycleOpenDoc::setFromTlv(const Tlv& t) {
    // Warnings are tried first; the switch sees only tags that takeWarning has declined.
    if (shiftdoc::takeWarning(t, fsWarnings)) return true;
    switch (t.tag) {
    case tag::kKktFormatVersion: kktFormatVersion = t.asByte(); break;
    case tag::kOfdNotice: operatorMessage = t.asByte(); break;
    case tag::kCashierName: cashierName = t.asText(); break;
    case tag::kKktVersion: kktVersion = t.asText(); break;
    case tag::kCashierInn: cashierInn = t.asText(); break;
    case tag::kExtraShiftOpenRequisite: extraRequisite = t.asText(); break;
    case tag::kExtraShiftOpenData: extraData = t.asString(); break;
    default: return BaseWorkDoc::setFromTlv(t);
    }
    return true;
}

// The base takes its share first. A null registration then leaves the version fields as they are.
void CycleOpenDoc::setRegData(const RegData* current, bool overwrite) {
    BaseWorkDoc::setRegData(current, overwrite);
    if (!current) return;
    // Without overwrite, a version already received by tag is kept and only an empty one is filled
    // from the registration.
    if (overwrite || kktVersion.empty()) kktVersion = current->kktVersion;
    kktFormatVersion = current->kktFormatVersion;
}

void CycleOpenDoc::setCashier(BytesView name, BytesView inn) {
    cashierName.assign(name);
    cashierInn.assign(inn);
}

std::vector<PrintBuffer> CycleOpenDoc::bodyBlocks() const {
    std::vector<PrintBuffer> out;
    if (!cashierName.empty()) docstyle::add(out, {doctext::cashierLine(cashierName)}, docstyle::kLeft);
    docstyle::add(out, {columns(Bytes("СМЕНА"_cp866) + " " + signedNumber(shiftNumber), doctext::dateTime(docTime))},
                  docstyle::kLeft);
    // The warnings form a right-aligned block of their own, between the shift line and the version
    // line.
    docstyle::add(out, shiftdoc::warningLines(fsWarnings), docstyle::kRight);
    std::vector<Bytes> last;
    // The message line is skipped when no known bit is set, so a non-zero operatorMessage may
    // still print nothing. The version line below is always added.
    if (Bytes m = shiftdoc::operatorMessageText(operatorMessage); !m.empty()) last.push_back(std::move(m));
    last.push_back(columns(Bytes("ВЕР.ККТ"_cp866) + " " + kktVersion,
                           Bytes("ФФД ККТ"_cp866) + " " + doctext::formatVersion(kktFormatVersion)));
    docstyle::add(out, std::move(last), docstyle::kLeft);
    return out;
}

// ---- CycleCloseDoc ----

CycleCloseDoc::CycleCloseDoc() : BaseWorkDoc(kDocType) {
    // The two totals have the same type and differ by kind: one covers the storage, the other only
    // the shift.
    fsTotals.kind = FsTotalsCounters::Storage;
    shiftTotals.kind = FsTotalsCounters::Shift;
}

void CycleCloseDoc::reset() {
    BaseWorkDoc::reset();
    fsWarnings = 0;
    operatorMessage = 0;
    markingResultFlags = 0;
    markingRequestFlags = 0;
    shiftDocCount = 0;
    shiftReceiptCount = 0;
    unsentDocCount = 0;
    unsentNoticeCount = 0;
    keyResource = 0;
    firstUnsentTime = 0;
    cashierName.clear();
    cashierInn.clear();
    extraRequisite.clear();
    extraData.clear();
    fsTotals.reset();
    fsTotals.kind = FsTotalsCounters::Storage;
    shiftTotals.reset();
    // Cash figures return to their defaults, so they have to be supplied again after each reset
    // and before the body is printed.
    cashStatus = CashStatusData();
}

rc::Code CycleCloseDoc::acceptHostTlvs(BytesView data, Bytes&) { return acceptTlvBlock(*this, data); }

// Covers what the storage reports. No tag here writes cashStatus or strictForms: the first is set
// from outside, the second by setRegData.
bool CycleCloseDoc::setFromTlv(const Tlv& t) {
    if (shiftdoc::takeWarning(t, fsWarnings)) return true;
    switch (t.tag) {
    case tag::kOfdNotice: operatorMessage = t.asByte(); break;
    case tag::kInvalidMarkSign: markingResultFlags = t.asByte(); break;
    case tag::kInvalidMarkRequest: markingRequestFlags = t.asByte(); break;
    case tag::kShiftDocCount: shiftDocCount = t.asUint32(); break;
    case tag::kShiftReceiptCount: shiftReceiptCount = t.asUint32(); break;
    case tag::kUnsentDocCount: unsentDocCount = t.asUint32(); break;
    case tag::kUncheckedMarkCount: unsentNoticeCount = t.asUint32(); break;
    case tag::kKeyResource: keyResource = t.asUint16(); break;
    case tag::kFirstUnsentDocTime: firstUnsentTime = t.asUnixTime(); break;
    case tag::kCashierName: cashierName = t.asText(); break;
    case tag::kCashierInn: cashierInn = t.asText(); break;
    case tag::kExtraShiftCloseRequisite: extraRequisite = t.asText(); break;
    case tag::kExtraShiftCloseData: extraData = t.asString(); break;
    // The storage and shift totals arrive under separate tags, each decoded by the counter object
    // itself.
    case tag::kFsCounters: fsTotals.fromTlv(t); break;
    case tag::kShiftCounters: shiftTotals.fromTlv(t); break;
    default: return BaseWorkDoc::setFromTlv(t);
    }
    return true;
}

void CycleCloseDoc::setRegData(const RegData* current, bool overwrite) {
    BaseWorkDoc::setRegData(current, overwrite);
    // Reduces the usage flags to one yes or no, which picks the label of the receipts line in
    // bodyBlocks. A null registration keeps the previous value.
    if (current) strictForms = (current->usageFlags & usage::StrictForms) != 0;
}

void CycleCloseDoc::setCashier(BytesView name, BytesView inn) {
    cashierName.assign(name);
    cashierInn.assign(inn);
}

// Builds up to five groups in print order: cashier, shift with cash, document counts, warnings,
// operator message. Each group is a separate add call because alignment is set per call.
std::vector<PrintBuffer> CycleCloseDoc::bodyBlocks() const {
    std::vector<PrintBuffer> out;
    if (!cashierName.empty()) docstyle::add(out, {doctext::cashierLine(cashierName)}, docstyle::kLeft);
    // Through a view: clang 14 crashes on a string variable initialised from the literal.
    const std::string_view sumText = "НА СУММУ "_cp866;
    const Bytes sumLabel(sumText);
    // Filled line by line: clang 14 crashes on this list as a braced initialiser.
    std::vector<Bytes> shiftLines;
    // The shift line stays outside the copy check, so a copy still names its shift and time.
    shiftLines.push_back(columns(Bytes("СМЕНА"_cp866) + " " + signedNumber(shiftNumber), doctext::dateTime(docTime)));
    // The drawer figures live in the register's own record, not in the
    // storage: a copy read back from the storage would print zeros for them,
    // so it leaves them out rather than claim figures it cannot know.
    if (!isCopy) {
        shiftLines.push_back(columns(Bytes("ВНЕСЕНИЙ"_cp866) + " " + signedNumber(cashStatus.shiftCashInCount),
                                     sumLabel + money(cashStatus.shiftCashInSum)));
        shiftLines.push_back(columns(Bytes("ВЫПЛАТ"_cp866) + " " + signedNumber(cashStatus.shiftCashOutCount),
                                     sumLabel + money(cashStatus.shiftCashOutSum)));
        shiftLines.push_back(columns("НАЛИЧНОСТЬ В КАССЕ"_cp866, money(cashStatus.cashInDrawer)));
    }
    docstyle::add(out, std::move(shiftLines), docstyle::kLeft);

    // These counts come from the report's own tags, so unlike the cash lines they are printed on
    // copies too. The strict-forms choice changes only the label; the number is shiftReceiptCount
    // either way.
    std::vector<Bytes> counts{
        columns("ФД ЗА СМЕНУ"_cp866, doctext::number(shiftDocCount)),
        columns(strictForms ? "БСО ЗА СМЕНУ"_cp866 : "ЧЕКОВ ЗА СМЕНУ"_cp866, doctext::number(shiftReceiptCount)),
        columns("РЕСУРС КЛЮЧЕЙ"_cp866, signedNumber(keyResource)),
        columns("НЕПЕРЕДАННЫХ ФД"_cp866, doctext::number(unsentDocCount)),
    };
    // The date of the first unsent document means something only when the count is not zero.
    if (unsentDocCount != 0) counts.push_back(columns("ФД НЕ ПЕРЕДАНЫ С"_cp866, doctext::date(firstUnsentTime)));
    if (unsentNoticeCount != 0)
        counts.push_back(columns("НЕПЕРЕДАНО УВЕДОМЛЕНИЙ"_cp866, doctext::number(unsentNoticeCount)));
    docstyle::add(out, std::move(counts), docstyle::kLeft);

    // Starts from the shared warnings and appends the marking ones, so all of them form one
    // right-aligned block.
    std::vector<Bytes> warnings = shiftdoc::warningLines(fsWarnings);
    // The two marking bytes have separate bit meanings: 0x2 is a bad-code answer in
    // markingResultFlags but a bad notice in markingRequestFlags. Each constant must be tested
    // against its own byte.
    if (markingResultFlags & kBadCodeAnswer) warnings.emplace_back("ПОЛУЧЕН ОТВЕТ О НЕКОРРЕКТНОМ КМ"_cp866);
    if (markingResultFlags & kBadCodeTicket) warnings.emplace_back("ПОЛУЧЕНА КВИТАНЦИЯ О НЕКОРРЕКТНОМ КМ"_cp866);
    if (markingRequestFlags & kBadRequest) warnings.emplace_back("НЕКОРРЕКТНЫЙ ЗАПРОС"_cp866);
    if (markingRequestFlags & kBadNotice) warnings.emplace_back("НЕКОРРЕКТНОЕ УВЕДОМЛЕНИЕ"_cp866);
    docstyle::add(out, std::move(warnings), docstyle::kRight);

    if (Bytes m = shiftdoc::operatorMessageText(operatorMessage); !m.empty())
        docstyle::add(out, {std::move(m)}, docstyle::kLeft);
    return out;
}

// The argument decides the strict-forms layout of both totals, while bodyBlocks uses the
// strictForms member. A caller should pass the same setting, or the receipts label and the
// counters may disagree.
std::vector<PrintBuffer> CycleCloseDoc::counterBlocks(bool strict) const {
    std::vector<PrintBuffer> out = renderTotals(fsTotals, strict);
    for (PrintBuffer& b : renderTotals(shiftTotals, strict)) out.push_back(std::move(b));
    return out;
}
