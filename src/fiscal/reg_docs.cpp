/*
 * Builds the registration and re-registration reports: host TLVs go in, print blocks for header,
 * body, footer and counters come out. Fields land in regData, a CoreRegData that the print methods
 * read, while the document's own time, number and fiscal sign stay outside it and are joined in
 * only by makeRegData. Tags are offered to the most derived class first and passed down to the
 * base when not taken. The re-registration differs by one extra tag and by a counters block.
 */
#include "fiscal/reg_docs.h"

#include <algorithm>

#include "base/text_utils.h"
#include "base/cp866.h"
#include "codec/tlv_tags.h"
#include "fs/fs_archive.h"

using namespace cp866::literals;
using docstyle::columns;

void BaseRegDoc::reset() {
    BaseDoc::reset();
    regData.clear();
}

// A tag that regData takes never reaches BaseDoc, because the or stops at the first true. The
// result is false only when neither knows the tag.
bool BaseRegDoc::setFromTlv(const Tlv& t) { return regData.setFromTlv(t) || BaseDoc::setFromTlv(t); }

// Works in a fixed order: parse, compare the serial number, fill, remember the tags. Both refusals
// come before fillFromTlvs, so a refused block changes no field.
rc::Code BaseRegDoc::acceptHostTlvs(BytesView data, Bytes&) {
    bool complete = false;
    const TlvList list = parseList(data, &complete);
    // A block that did not parse to its end is refused whole, even if its leading TLVs were
    // readable.
    if (!complete) return rc::BadData;
    // A registration names the register it was made on for good: another
    // serial number is refused before the storage sees any of the block.
    for (const Tlv& t : list)
        if (t.tag == tag::kSerialNumber && !factorySerial.empty() &&
            textutil::trim(t.asString()) != textutil::trim(factorySerial))
            return rc::RegSerialMismatch;
    fillFromTlvs(list, false);
    // The hostSent check keeps each tag once in hostTags, whether it repeats inside this block or
    // arrived in an earlier one.
    for (const Tlv& t : list)
        if (!hostSent(t.tag)) hostTags.push_back(t.tag);
    return rc::Ok;
}

bool BaseRegDoc::hostSent(std::uint16_t t) const {
    return std::find(hostTags.begin(), hostTags.end(), t) != hostTags.end();
}

void BaseRegDoc::setCashier(BytesView name, BytesView inn) {
    regData.cashierName.assign(name);
    regData.cashierInn.assign(inn);
}

// Joins the stored registration fields with the values that belong to the document itself.
RegData BaseRegDoc::makeRegData() const {
    RegData r;
    // Assigns only the CoreRegData part of r; the fields RegData adds are filled by the lines that
    // follow.
    static_cast<CoreRegData&>(r) = regData;
    r.docTime = docTime;
    r.docNumber = docNumber;
    r.fsNumber = trimTlvText(fsNumber);
    r.fiscalSign = fiscalSign;
    return r;
}

std::vector<PrintBuffer> BaseRegDoc::headerBlocks() const {
    const CoreRegData& r = regData;
    std::vector<Bytes> lines{r.userName, Bytes("ИНН"_cp866) + " " + r.userInn, r.settlementAddress};
    if (!r.settlementPlace.empty()) lines.push_back(Bytes("МЕСТО РАСЧЕТОВ"_cp866) + " " + r.settlementPlace);
    if (!r.cashierName.empty()) {
        const BytesView label = "КАССИР"_cp866;
        // A name that already begins with the label is printed without a second one. The
        // comparison is made in upper case, so the label is recognised in any letter case.
        const bool labelled = textutil::toUpperCp866(r.cashierName).starts_with(label);
        lines.push_back(labelled ? " " + r.cashierName : Bytes(label) + " " + r.cashierName);
    }
    lines.push_back(title());
    std::vector<PrintBuffer> out;
    docstyle::add(out, std::move(lines), docstyle::kCentre);
    return out;
}

std::vector<PrintBuffer> BaseRegDoc::bodyBlocks() const {
    const CoreRegData& r = regData;
    std::vector<PrintBuffer> out;

    std::vector<Bytes> modes{doctext::dateTime(docTime)};
    if (r.automatic()) modes.emplace_back("АВТ.РЕЖ"_cp866);
    if (r.autonomous()) modes.emplace_back("АВТОНОМНО"_cp866);
    if (r.encryption()) modes.emplace_back("ШФД"_cp866);
    docstyle::add(out, std::move(modes), docstyle::kRight);

    std::vector<Bytes> ofd;
    // The four OFD lines make sense only for a register that sends documents, so autonomous mode
    // drops them. The automat number and tax systems below do not depend on it.
    if (!r.autonomous()) {
        ofd.push_back(columns("ИНН ОФД"_cp866, r.ofdInn));
        ofd.push_back(columns("ОФД"_cp866, r.ofdName));
        ofd.push_back(columns("САЙТ ФНС"_cp866, r.taxAuthoritySite));
        ofd.push_back(columns("ЭЛ.АДР.ОТПРАВИТЕЛЯ"_cp866, r.senderEmail));
    }
    if (r.automatic() && !r.automatNumber.empty()) ofd.push_back(columns("АВТОМАТ"_cp866, r.automatNumber));
    if (r.taxSystems != 0) ofd.push_back(columns("СНО"_cp866, taxSystemNames(r.taxSystems)));
    docstyle::add(out, std::move(ofd), docstyle::kLeft);

    if (r.usageFlags != 0) {
        std::vector<Bytes> usage;
        // The returned vector lives until the loop ends, so its strings can be moved out rather
        // than copied.
        for (std::string& l : usageConditionLines(r.usageFlags)) usage.push_back(std::move(l));
        docstyle::add(out, std::move(usage), docstyle::kRight);
    }
    if (r.changeReasons != 0)
        docstyle::add(out, {columns("ИЗМ. СВЕД. О ККТ"_cp866, reasonList(r.changeReasons))}, docstyle::kRight);
    return out;
}

std::vector<PrintBuffer> BaseRegDoc::footerBlocks() const {
    const CoreRegData& r = regData;
    std::vector<PrintBuffer> out;
    docstyle::add(out,
                  {
                      columns("ФФД ККТ"_cp866, doctext::formatVersion(r.kktFormatVersion)),
                      columns("ФФД ФН"_cp866, doctext::formatVersion(r.fsFormatVersion)),
                      columns("Номер версии формата ФД"_cp866, doctext::formatVersion(r.formatVersion)),
                      columns("ВЕР.ККТ"_cp866, r.kktVersion),
                      columns("РН ККТ"_cp866, r.regNumber),
                      columns("ЗН ККТ"_cp866, r.serialNumber),
                      columns("РЕСУРС КЛЮЧЕЙ"_cp866, doctext::number(r.keyResource)),
                      columns(Bytes("ФД"_cp866) + " " + doctext::number(docNumber),
                              Bytes("ФН"_cp866) + " " + fsNumber),
                  },
                  docstyle::kCentreBold);
    // The sign is a separate block because it is printed in its own font.
    docstyle::add(out, {doctext::fiscalSign(fiscalSign)}, docstyle::kCentreBold, docstyle::kSignFont);
    return out;
}

void ReRegDoc::reset() {
    BaseRegDoc::reset();
    counters.reset();
    // The kind is set again after the reset, so the counters stay storage totals whatever the
    // reset leaves there.
    counters.kind = FsTotalsCounters::Storage;
}

bool ReRegDoc::setFromTlv(const Tlv& t) {
    // Must be tested before the base gets the tag, as the counters exist only in this class.
    if (t.tag == tag::kFsCounters) {
        counters.fromTlv(t);
        return true;
    }
    return BaseRegDoc::setFromTlv(t);
}

std::vector<PrintBuffer> ReRegDoc::counterBlocks(bool) const {
    // The caller's strict-forms argument is ignored; the flag comes from regData, so registration
    // data must be filled before this is called.
    if (regData.changeReasons == 0) return {};
    return renderTotals(counters, (regData.usageFlags & usage::StrictForms) != 0);
}
