/*
 * Gives fiscal documents their shared data handling and printed layout. TLV records pass through
 * setFromTlv, where BaseWorkDoc takes its own tags and hands the others down to BaseDoc;
 * acceptTlvBlock feeds host data in the same way but without a reset, so fields from earlier
 * blocks stay. setRegData then lays the registration over those fields. The block methods turn the
 * result into styled PrintBuffers, which doctext renders and joins into one text. Header and
 * footer depend on the progressive bit of printMode, so it has to be set before they are asked
 * for.
 */
#include "fiscal/base_doc.h"

#include <cstdio>

#include "base/text_utils.h"
#include "base/cp866.h"
#include "codec/tlv_tags.h"

using namespace cp866::literals;

// ---- layout helpers ----

PrintStyle docstyle::make(std::uint32_t font, std::uint32_t attributes) {
    PrintStyle s;
    s.setFont(font);
    s.set(attributes);
    return s;
}

void docstyle::add(std::vector<PrintBuffer>& out, std::vector<Bytes> lines, std::uint32_t attributes,
                   std::uint32_t font) {
    if (lines.empty()) return;
    out.emplace_back(std::move(lines), make(font, attributes));
}

Bytes docstyle::columns(BytesView left, BytesView right) {
    Bytes s;
    s.reserve(left.size() + 1 + right.size());
    s += left;
    s.push_back('\t');
    s += right;
    return s;
}

Bytes doctext::title(std::int32_t docType, bool copy) {
    BytesView name;
    switch (docType) {
    case 1: name = "Отчет о рег."_cp866; break;
    case 2: name = "Отчет об откр. см."_cp866; break;
    case 3: name = "Кассовый чек"_cp866; break;
    case 4: name = "БСО"_cp866; break;
    case 5: name = "Отч. о закр. см."_cp866; break;
    case 6: name = "Отч. о закр. ФН"_cp866; break;
    case 7: name = "Подтверждение"_cp866; break;
    case 11: name = "Отчет о перерег."_cp866; break;
    case 21: name = "Отчет о расч."_cp866; break;
    case 31: name = "Чек коррекции"_cp866; break;
    case 41: name = "БСО коррекции"_cp866; break;
    default: return Bytes("НЕ ДОКУМЕНТ"_cp866);
    }
    Bytes out(name);
    if (copy) out.append("\n(КОПИЯ)"_cp866);
    return out;
}

Bytes doctext::formatVersion(std::uint8_t code) {
    switch (code) {
    case 1: return "1.05";
    case 3: return "1.1";
    case 4: return "1.2";
    default: return {};
    }
}

Bytes doctext::fiscalSign(std::uint32_t sign) {
    char buf[16];
    // Pads with leading zeros: 1234567 prints as 0001234567. A 32-bit value has at most ten
    // digits, so the buffer cannot overflow.
    std::snprintf(buf, sizeof buf, "%010u", static_cast<unsigned>(sign));
    return Bytes("ФП"_cp866) + " " + buf;
}

Bytes doctext::dateTime(std::time_t t) { return textutil::formatLocalTime(t, "%d.%m.%Y %H:%M"); }
Bytes doctext::date(std::time_t t) { return textutil::formatLocalTime(t, "%d.%m.%Y"); }

Bytes doctext::number(std::uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(n));
    return buf;
}

Bytes doctext::cashierLine(BytesView cashierName) {
    if (cashierName.empty()) return {};
    const BytesView label = "КАССИР"_cp866;
    // The search runs on an upper-cased copy, but the name is returned as it was given: "Старший
    // кассир" stays alone on its line, while a name without the word goes into the right column
    // beside the label.
    if (textutil::toUpperCp866(cashierName).find(label) != std::string::npos) return Bytes(cashierName);
    return docstyle::columns(label, cashierName);
}

Bytes doctext::render(const std::vector<PrintBuffer>& blocks) {
    // Each block is rendered before joining, so that join can add up the sizes and reserve the
    // whole text at once.
    std::vector<Bytes> pieces;
    pieces.reserve(blocks.size());
    for (const PrintBuffer& b : blocks) pieces.push_back(b.render());
    return join(pieces);
}

Bytes doctext::join(const std::vector<Bytes>& pieces) {
    std::size_t size = 0;
    for (const Bytes& p : pieces) size += p.size();
    Bytes out;
    out.reserve(size);
    for (const Bytes& p : pieces) out += p;
    return out;
}

// ---- BaseDoc ----

void BaseDoc::fillFromTlvs(const TlvList& list, bool resetFirst) {
    // Both calls are virtual, so a derived document clears and fills its own fields too. The
    // result of setFromTlv is dropped: a foreign tag is skipped without stopping the rest, and
    // when one of the tags handled here repeats, the later record wins.
    if (resetFirst) reset();
    for (const Tlv& t : list) setFromTlv(t);
}

void BaseDoc::reset() {
    docNumber = 0;
    fiscalSign = 0;
    docTime = 0;
    fsNumber.clear();
    // Initial has the progressive bit set and the print bit clear, so a mode chosen before a reset
    // is lost and has to be set again after it.
    printMode = printmode::Initial;
}

bool BaseDoc::setFromTlv(const Tlv& t) {
    switch (t.tag) {
    case tag::kDateTime: docTime = t.asUnixTime(); break;
    case tag::kDocNumber: docNumber = t.asUint32(); break;
    case tag::kFsNumber: fsNumber = t.asText(); break;
    case tag::kFiscalSign: fiscalSign = t.asUint32(); break;
    default: return false;
    }
    return true;
}

void BaseDoc::setRegData(const RegData*, bool) {}

std::vector<PrintBuffer> BaseDoc::headerBlocks() const {
    std::vector<PrintBuffer> out;
    if (progressive()) docstyle::add(out, {title()}, docstyle::kCentreBold);
    return out;
}

std::vector<PrintBuffer> BaseDoc::counterBlocks(bool) const { return {}; }

void BaseDoc::setCashier(BytesView, BytesView) {}

void BaseDoc::setProgressive(bool on) {
    // Changes one bit and keeps the others: from the initial 0x2, setPrint(true) gives 0x3, and
    // setProgressive(false) then leaves 0x1.
    printMode = on ? (printMode | printmode::Progressive) : (printMode & ~printmode::Progressive);
}

void BaseDoc::setPrint(bool on) {
    printMode = on ? (printMode | printmode::Print) : (printMode & ~printmode::Print);
}

rc::Code acceptTlvBlock(BaseDoc& doc, BytesView data) {
    bool complete = false;
    const TlvList list = parseList(data, &complete);
    // Checked before filling, so a refused block leaves the document exactly as it was.
    if (!complete) return rc::BadData;
    doc.fillFromTlvs(list, false);
    return rc::Ok;
}

// ---- BaseWorkDoc ----

void BaseWorkDoc::reset() {
    // modelName and kktSerial are not cleared here, so they survive a reset and also a refill that
    // starts with one.
    BaseDoc::reset();
    formatVersion = kInitialFormatVersion;
    shiftNumber = 0;
    settlementAddress.clear();
    userInn.clear();
    regNumber.clear();
    userName.clear();
    settlementPlace.clear();
}

bool BaseWorkDoc::setFromTlv(const Tlv& t) {
    switch (t.tag) {
    case tag::kSettlementAddress: settlementAddress = t.asText(); break;
    case tag::kUserInn: userInn = t.asText(); break;
    case tag::kRegNumber: regNumber = t.asText(); break;
    case tag::kShiftNumber: shiftNumber = static_cast<std::uint16_t>(t.asUint32()); break;
    case tag::kUserName: userName = t.asText(); break;
    case tag::kSettlementPlace: settlementPlace = t.asText(); break;
    case tag::kFormatVersion: formatVersion = t.asByte(); break;
    // The base result is passed on, so the caller gets false when neither class knows the tag.
    default: return BaseDoc::setFromTlv(t);
    }
    return true;
}

void BaseWorkDoc::setRegData(const RegData* current, bool overwrite) {
    if (!current) return;
    // The format version is replaced even without overwrite, as are the two fields below it, so a
    // value taken earlier from a TLV does not survive this call.
    formatVersion = current->formatVersion;
    userInn = current->userInn;
    regNumber = current->regNumber;
    if (overwrite || settlementAddress.empty()) settlementAddress = current->settlementAddress;
    if (overwrite || userName.empty()) userName = current->userName;
    if (overwrite || settlementPlace.empty()) settlementPlace = current->settlementPlace;
}

std::vector<PrintBuffer> BaseWorkDoc::headerBlocks() const {
    if (progressive()) return BaseDoc::headerBlocks();
    // The user name, INN and address lines go in even when their fields are empty; the place line
    // is left out when there is no place.
    std::vector<Bytes> lines{userName, Bytes("ИНН"_cp866) + " " + userInn, settlementAddress};
    if (!settlementPlace.empty()) lines.push_back(Bytes("МЕСТО РАСЧЕТОВ"_cp866) + " " + settlementPlace);
    lines.push_back(title());
    std::vector<PrintBuffer> out;
    docstyle::add(out, std::move(lines), docstyle::kCentre);
    return out;
}

std::vector<PrintBuffer> BaseWorkDoc::footerBlocks() const {
    using docstyle::columns;
    std::vector<Bytes> lines{
        columns("РН ККТ"_cp866, regNumber),
        columns(Bytes("ФД"_cp866) + " " + doctext::number(docNumber), Bytes("ФН"_cp866) + " " + fsNumber),
    };
    // The footer is where a progressive document shows its serial number and time, since its
    // header holds just the title.
    if (progressive())
        lines.push_back(columns(Bytes("ЗН ККТ"_cp866) + " " + kktSerial, doctext::dateTime(docTime)));
    std::vector<PrintBuffer> out;
    docstyle::add(out, std::move(lines), docstyle::kLeft);
    // The sign needs a block of its own because a block has one style for all its lines, and the
    // sign differs in font and alignment.
    docstyle::add(out, {doctext::fiscalSign(fiscalSign)}, docstyle::kCentreBold, docstyle::kSignFont);
    return out;
}
