/*
 * Fills and prints two reports that share a pattern: the state of settlements and the closing of
 * the storage. Each setFromTlv turns a tag into a typed field and hands unknown tags to
 * BaseWorkDoc; the block methods later read those fields without changing them. Counters are kept
 * in their own objects, whose kind is set on construction and again on every reset. The settlement
 * report also carries counters of unsent documents, printed after the storage totals.
 */
#include "fiscal/report_docs.h"

#include "base/cp866.h"
#include "fiscal/shift_docs.h"
#include "codec/tlv_tags.h"

using namespace cp866::literals;
using docstyle::columns;

// ---- CalcReportDoc ----

CalcReportDoc::CalcReportDoc() : BaseWorkDoc(kDocType) {
    fsTotals.kind = FsTotalsCounters::Storage;
    unsentTotals.kind = FsCorrectionCounters::Unsent;
}

// Returns the document to its freshly constructed state, so values of a previous report cannot
// show up in the next one. A field added to the class needs a line here too.
void CalcReportDoc::reset() {
    BaseWorkDoc::reset();
    autonomous = false;
    unsentDocCount = 0;
    firstUnsentNumber = 0;
    unsentNoticeCount = 0;
    keyResource = 0;
    firstUnsentTime = 0;
    extraRequisite.clear();
    extraData.clear();
    fsTotals.reset();
    // The kind is restored after reset() for both counter objects, matching what the constructor
    // sets.
    fsTotals.kind = FsTotalsCounters::Storage;
    unsentTotals.reset();
    unsentTotals.kind = FsCorrectionCounters::Unsent;
}

// Leaves the second argument untouched, so accepting a block adds nothing to print immediately.
rc::Code CalcReportDoc::acceptHostTlvs(BytesView data, Bytes&) { return acceptTlvBlock(*this, data); }

bool CalcReportDoc::setFromTlv(const Tlv& t) {
    switch (t.tag) {
    case tag::kAutonomousMode: autonomous = t.asBool(); break;
    case tag::kUnsentDocCount: unsentDocCount = t.asUint32(); break;
    case tag::kFirstUnsentDocNumber: firstUnsentNumber = t.asUint32(); break;
    case tag::kUncheckedMarkCount: unsentNoticeCount = t.asUint32(); break;
    case tag::kKeyResource: keyResource = t.asUint16(); break;
    case tag::kFirstUnsentDocTime: firstUnsentTime = t.asUnixTime(); break;
    case tag::kExtraReportRequisite: extraRequisite = t.asText(); break;
    case tag::kExtraReportData: extraData = t.asString(); break;
    case tag::kFsCounters: fsTotals.fromTlv(t); break;
    case tag::kUnsentCounters: unsentTotals.fromTlv(t); break;
    // Only tags not listed above go to the base, and its answer tells the caller whether the tag
    // was known.
    default: return BaseWorkDoc::setFromTlv(t);
    }
    return true;
}

std::vector<PrintBuffer> CalcReportDoc::bodyBlocks() const {
    std::vector<PrintBuffer> out;
    // Shift number 0 means there is no shift to name, so the time stands alone on the right. With
    // shift 12 the line has the shift label and 12 in one column and the time in the other.
    if (shiftNumber != 0)
        docstyle::add(out, {columns(Bytes("СМЕНА"_cp866) + " " + std::to_string(shiftNumber), doctext::dateTime(docTime))},
                      docstyle::kLeft);
    else
        docstyle::add(out, {doctext::dateTime(docTime)}, docstyle::kRight);
    if (autonomous) docstyle::add(out, {Bytes("АВТОНОМНО"_cp866)}, docstyle::kRight);
    std::vector<Bytes> unsent{columns("НЕПЕРЕДАННЫХ ФД"_cp866, doctext::number(unsentDocCount))};
    // The date is added only for a non-zero count; with nothing unsent, firstUnsentTime may still
    // be 0 and would print a meaningless date.
    if (unsentDocCount != 0) unsent.push_back(columns("ФД НЕ ПЕРЕДАНЫ С"_cp866, doctext::date(firstUnsentTime)));
    docstyle::add(out, std::move(unsent), docstyle::kLeft);
    std::vector<Bytes> keys{columns("РЕСУРС КЛЮЧЕЙ"_cp866, std::to_string(keyResource))};
    // The key resource is printed even at zero, the notice line only when there is something
    // unsent.
    if (unsentNoticeCount != 0)
        keys.push_back(columns("НЕПЕРЕДАНО УВЕДОМЛЕНИЙ"_cp866, doctext::number(unsentNoticeCount)));
    docstyle::add(out, std::move(keys), docstyle::kLeft);
    return out;
}

std::vector<PrintBuffer> CalcReportDoc::counterBlocks(bool strictForms) const {
    std::vector<PrintBuffer> out = renderTotals(fsTotals, strictForms);
    // Blocks are moved onto the end of the storage totals, so their order on paper is the order of
    // the two render calls.
    for (PrintBuffer& b : renderCorrections(unsentTotals, strictForms, kUnsentSeparator)) out.push_back(std::move(b));
    return out;
}

// ---- FsCloseDoc ----

FsCloseDoc::FsCloseDoc() : BaseWorkDoc(kDocType) { fsTotals.kind = FsTotalsCounters::Storage; }

// Clears the cashier as well, so setCashier or the cashier tags must come after a reset, not
// before it.
void FsCloseDoc::reset() {
    BaseWorkDoc::reset();
    cashierName.clear();
    cashierInn.clear();
    extraRequisite.clear();
    extraData.clear();
    fsTotals.reset();
    fsTotals.kind = FsTotalsCounters::Storage;
}

rc::Code FsCloseDoc::acceptHostTlvs(BytesView data, Bytes&) { return acceptTlvBlock(*this, data); }

// The cashier can also arrive by tag; whichever of this and setCashier runs last decides the
// printed name.
bool FsCloseDoc::setFromTlv(const Tlv& t) {
    switch (t.tag) {
    case tag::kCashierName: cashierName = t.asText(); break;
    case tag::kCashierInn: cashierInn = t.asText(); break;
    case tag::kExtraCloseRequisite: extraRequisite = t.asText(); break;
    case tag::kExtraCloseData: extraData = t.asString(); break;
    case tag::kFsCounters: fsTotals.fromTlv(t); break;
    default: return BaseWorkDoc::setFromTlv(t);
    }
    return true;
}

void FsCloseDoc::setCashier(BytesView name, BytesView inn) {
    cashierName.assign(name);
    cashierInn.assign(inn);
}

std::vector<PrintBuffer> FsCloseDoc::bodyBlocks() const {
    std::vector<PrintBuffer> out;
    // Without a name the cashier line is left out altogether rather than printed blank.
    if (!cashierName.empty()) docstyle::add(out, {doctext::cashierLine(cashierName)}, docstyle::kLeft);
    // The empty first column leaves the date and time to the second one.
    docstyle::add(out, {columns("", doctext::dateTime(docTime))}, docstyle::kLeft);
    return out;
}

std::vector<PrintBuffer> FsCloseDoc::counterBlocks(bool strictForms) const {
    return renderTotals(fsTotals, strictForms);
}
