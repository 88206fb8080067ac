/*
 * Lays out decoded archive documents and OFD acknowledgements as styled print blocks. Each kind
 * supplies header and body blocks through virtual methods, built on the shared headerBlock and
 * bodyBlock; blocks() joins them and appends the fiscal sign and any attached ticket. The render
 * functions only turn such blocks into bytes, so both outputs have the same content and order. The
 * name tables translate bit fields into CP866 text. Nothing here changes a document, so decoding
 * and attachTicket have to be done before printing.
 */
#include <cstdio>

#include "base/text_utils.h"
#include "base/cp866.h"
#include "fs/fs_archive.h"

using namespace cp866::literals;

namespace {

constexpr std::uint32_t kTextFont = 2;
constexpr std::uint32_t kSignFont = 3;
// Separates the left and right part of a two-column line.
constexpr char kColumns = '\t';
constexpr std::string_view kDateTimeFormat = "%d.%m.%Y %H:%M";
constexpr std::string_view kDateFormat = "%d.%m.%Y";

// Work-mode bits printed on registration copies, in printing order.
constexpr std::uint8_t kAutonomousBit = 0x02;
// These bits print as a block of their own; the remaining work-mode bits in use go through
// usageFlagsFromModes.
constexpr std::uint8_t kEncryptionBit = 0x01;
constexpr std::uint8_t kAutomaticBit = 0x04;

PrintStyle style(std::uint32_t font, std::uint32_t bits) {
    PrintStyle s;
    s.setFont(font);
    s.set(bits);
    return s;
}

Bytes pair(BytesView left, BytesView right) {
    Bytes l(left);
    l.push_back(kColumns);
    l.append(right);
    return l;
}

Bytes unsignedText(std::uint32_t n) {
    // Sixteen bytes hold the longest 32-bit value, 10 digits, and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(n));
    return buf;
}

Bytes signedText(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", n);
    return buf;
}

Bytes dateTimeText(std::time_t t) { return textutil::formatLocalTime(t, kDateTimeFormat); }

Bytes renderAll(const std::vector<PrintBuffer>& blocks) {
    Bytes out;
    for (const PrintBuffer& b : blocks) out += b.render(false);
    return out;
}

std::string_view requestTitle() { return "ЗАПРОС ФД ПО НОМЕРУ"_cp866; }

}  // namespace

// ---- name tables ----

std::string taxSystemNames(std::uint8_t bits) {
    static constexpr std::string_view kNames[] = {"ОСН"_cp866,  "УСН доход"_cp866, "УСН доход-расход"_cp866,
                                                  "ЕНВД"_cp866, "ЕСХН"_cp866,      "ПАТЕНТ"_cp866};
    std::string out;
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if (!((bits >> i) & 1)) continue;
        if (!out.empty()) out += ", ";
        out += kNames[i];
    }
    return out;
}

// Lines come out in table order, by rising flag value, and not in the order of the mode bits.
// Flags without a row add nothing, and 0 gives an empty list.
std::vector<std::string> usageConditionLines(std::uint32_t flags) {
    struct Row {
        std::uint32_t flag;
        std::string_view line;
    };
    static constexpr Row kRows[] = {
        {0x2, "ПРИНТЕР В АВТОМАТЕ"_cp866},
        {0x4, "АС БСО"_cp866},
        {0x20, "ККТ ДЛЯ ИНТЕРНЕТ"_cp866},
        {0x40, "ПОДАКЦИЗНЫЕ ТОВАРЫ"_cp866},
        {0x100, "ТМТ"_cp866},
        {0x200, "ККТ ДЛЯ УСЛУГ"_cp866},
        {0x400, "ПРОВЕДЕНИЕ АЗАРТНОЙ ИГРЫ"_cp866},
        {0x800, "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866},
        {0x1000, "ЛОМБАРД"_cp866},
        {0x2000, "СТРАХОВАНИЕ"_cp866},
        {0x4000, "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cp866},
        {0x8000, "ЛОМБАРД"_cp866},
        {0x10000, "СТРАХОВАНИЕ"_cp866},
    };
    std::vector<std::string> out;
    for (const Row& r : kRows)
        if (flags & r.flag) out.emplace_back(r.line);
    return out;
}

std::string reasonList(std::uint32_t word) {
    std::string out;
    // The shift stays below 32, the width of the word. Example: 0x5 has bits 0 and 2 set and gives
    // "1, 3"; 0 gives an empty text, which callers use to leave the line out.
    for (std::uint32_t i = 0; i < 32; ++i) {
        if (!((word >> i) & 1u)) continue;
        if (!out.empty()) out += ", ";
        out += std::to_string(i + 1);
    }
    return out;
}

// Gathers bits of two bytes into the single flag word that usageConditionLines reads. Example: m =
// 0x08 and x = 0x01 give 0x200 | 0x40 = 0x240. Bits 0 to 2 of m are not mapped, as the
// registration body prints them itself.
std::uint32_t usageFlagsFromModes(std::uint8_t m, std::uint8_t x) {
    struct Bit {
        std::uint32_t flag;
        bool extended;
        int bit;
    };
    // Each row is the resulting flag, whether it comes from the extended byte, and the bit number
    // in that byte.
    static constexpr Bit kBits[] = {
        {0x200, false, 3}, {0x4, false, 4},   {0x20, false, 5},  {0x40, true, 0},    {0x400, true, 1},
        {0x800, true, 2},  {0x2, true, 3},    {0x100, true, 4},  {0x1000, true, 5},  {0x2000, true, 6},
    };
    std::uint32_t flags = 0;
    for (const Bit& b : kBits)
        if (((b.extended ? x : m) >> b.bit) & 1) flags |= b.flag;
    return flags;
}

// ---- common parts ----

PrintBuffer FsArchiveReportBase::headerBlock(std::vector<Bytes> kindLines) const {
    // Works on a copy, so headerLines stays intact and the document can be printed again.
    std::vector<Bytes> lines(headerLines);
    for (Bytes& l : kindLines) lines.push_back(std::move(l));
    return PrintBuffer(std::move(lines), style(kTextFont, PrintStyle::kCentreBit));
}

PrintBuffer FsArchiveReportBase::bodyBlock(std::vector<Bytes> more, bool withTicketLine) const {
    std::vector<Bytes> lines;
    // Registration results pass false here: their ticketReceived is set by the maker and not read
    // from the answer.
    if (withTicketLine)
        lines.emplace_back(ticketReceived ? "КВИТАНЦИЯ ОФД ПОЛУЧЕНА"_cp866 : "КВИТАНЦИЯ ОФД НЕ ПОЛУЧЕНА"_cp866);
    lines.push_back(pair("ДАТА"_cp866, dateTimeText(dateTime)));
    for (Bytes& l : more) lines.push_back(std::move(l));
    return PrintBuffer(std::move(lines), style(kTextFont, PrintStyle::kLeftBit));
}

// Order matters: this is the order on paper. The sign and ticket blocks are added only here, so
// renderHeader and renderBody together give less than render.
std::vector<PrintBuffer> FsArchiveReportBase::blocks() const {
    std::vector<PrintBuffer> out = headerBlocks();
    for (PrintBuffer& b : bodyBlocks()) out.push_back(std::move(b));
    char sign[16];
    // Padded to 10 digits, the most a 32-bit value needs, so the width is constant: 123 prints as
    // 0000000123.
    std::snprintf(sign, sizeof sign, "%010u", static_cast<unsigned>(fiscalSign));
    out.emplace_back(std::vector<Bytes>{Bytes("ФП"_cp866) + " " + sign},
                     style(kSignFont, PrintStyle::kCentreBit | PrintStyle::kBoldBit));
    // Needs both the flag from the answer and a sign from attachTicket; with only one of them the
    // copy ends at the fiscal sign.
    if (!ticketSign.empty() && ticketReceived) {
        out.emplace_back(std::vector<Bytes>{Bytes("КВИТАНЦИЯ"_cp866)}, style(kSignFont, PrintStyle::kCentreBit));
        out.emplace_back(std::vector<Bytes>{dateTimeText(ticketTime), pair("ФПО"_cp866, textutil::hexUpper(ticketSign))},
                         style(kSignFont, PrintStyle::kLeftBit));
    }
    return out;
}

Bytes FsArchiveReportBase::render() const { return renderAll(blocks()); }
Bytes FsArchiveReportBase::renderHeader() const { return renderAll(headerBlocks()); }
Bytes FsArchiveReportBase::renderBody() const { return renderAll(bodyBlocks()); }

// ---- kinds ----

std::vector<PrintBuffer> FsArchiveRegReport::headerBlocks() const {
    // The title depends on the change reasons and not on the class: a re-registration decoded
    // without reasons is headed as a registration.
    return {headerBlock({Bytes(fromRegistrationRead ? "ЗАПРОС ИТОГОВ ФИСКАЛИЗАЦИИ"_cp866 : requestTitle()),
                         Bytes(reRegistrationTitle() ? "Отчет о перерег."_cp866 : "Отчет о рег."_cp866),
                         pair("ИНН"_cp866, inn)})};
}

std::vector<PrintBuffer> FsArchiveRegReport::bodyBlocks() const {
    std::vector<PrintBuffer> out{bodyBlock({pair("РН ККТ"_cp866, regNumber),
                                            pair("ФД"_cp866, unsignedText(documentNumber)),
                                            pair("СНО"_cp866, taxSystemNames(taxSystems))},
                                           !fromRegistrationRead)};
    std::vector<Bytes> modes;
    if (workMode & kAutonomousBit) modes.emplace_back("АВТОНОМНО"_cp866);
    if (workMode & kEncryptionBit) modes.emplace_back("ШФД"_cp866);
    if (workMode & kAutomaticBit) modes.emplace_back("АВТ.РЕЖ"_cp866);
    // An empty block is not added when none of the three bits is set.
    if (!modes.empty()) out.emplace_back(std::move(modes), style(kTextFont, PrintStyle::kRightBit));
    // The 47-byte form has neither the extended mode nor the OFD INN, so its copy ends with the
    // modes above.
    if (formatVersion == kFormatFfd12) {
        std::vector<Bytes> usage;
        for (std::string& l : usageConditionLines(usageFlagsFromModes(workMode, extendedMode)))
            usage.push_back(std::move(l));
        if (!usage.empty()) out.emplace_back(std::move(usage), style(kTextFont, PrintStyle::kLeftBit));
        // The work mode decides whether this line appears, not the content of ofdInn; in
        // autonomous mode it is left out.
        if (!(workMode & kAutonomousBit))
            out.emplace_back(std::vector<Bytes>{pair("ИНН ОФД"_cp866, ofdInn)}, style(kTextFont, PrintStyle::kLeftBit));
    }
    return out;
}

std::vector<PrintBuffer> FsArchiveReRegReport::bodyBlocks() const {
    std::vector<PrintBuffer> out = FsArchiveRegReport::bodyBlocks();
    Bytes list;
    // decode fills only one of the two reason fields, depending on the length of the data, and
    // formatVersion tells which one applies.
    if (formatVersion == kFormatFfd12 && reasons != 0) list = reasonList(reasons);
    if (formatVersion != kFormatFfd12 && reasonCode != 0) list = reasonList(reasonCode);
    if (!list.empty())
        out.emplace_back(std::vector<Bytes>{pair("ИЗМ. СВЕД. О ККТ"_cp866, list)},
                         style(kTextFont, PrintStyle::kCentreBit));
    return out;
}

std::vector<PrintBuffer> FsArchiveCloseReport::headerBlocks() const {
    return {headerBlock({Bytes(requestTitle()), Bytes("Отч. о закр. ФН"_cp866)})};
}

// Does not extend the registration body, since a closing report carries no tax systems or modes to
// print.
std::vector<PrintBuffer> FsArchiveCloseReport::bodyBlocks() const {
    return {bodyBlock({pair("РН ККТ"_cp866, regNumber), pair("ФД"_cp866, unsignedText(documentNumber))})};
}

std::vector<PrintBuffer> FsArchiveReportCycleOpen::headerBlocks() const {
    return {headerBlock({Bytes(requestTitle()), Bytes("Отчет об откр. см."_cp866)})};
}

std::vector<PrintBuffer> FsArchiveReportCycleOpen::bodyBlocks() const {
    return {bodyBlock({pair("СМЕНА"_cp866, signedText(shiftNumber())),
                       pair("ФД"_cp866, unsignedText(documentNumber))})};
}

// Only the title differs from shift opening; the layout, the decoding and the body are inherited.
std::vector<PrintBuffer> FsArchiveReportCycleClose::headerBlocks() const {
    return {headerBlock({Bytes(requestTitle()), Bytes("Отч. о закр. см."_cp866)})};
}

std::vector<PrintBuffer> FsArchiveReportCheck::headerBlocks() const {
    std::string_view name;
    // Two independent flags give four titles; both were set from the document type when the object
    // was made.
    if (isCorrection)
        name = isBso ? "БСО коррекции"_cp866 : "Чек коррекции"_cp866;
    else
        name = isBso ? "БСО"_cp866 : "Кассовый чек"_cp866;
    return {headerBlock({Bytes(requestTitle()), Bytes(name)})};
}

std::vector<PrintBuffer> FsArchiveReportCheck::bodyBlocks() const {
    return {bodyBlock({pair("ИТОГ"_cp866, formatAmount(total())), pair("ФД"_cp866, unsignedText(documentNumber))})};
}

std::vector<PrintBuffer> FsArchiveReportCycleState::headerBlocks() const {
    return {headerBlock({Bytes(requestTitle()), Bytes("Отчет о расч."_cp866)})};
}

std::vector<PrintBuffer> FsArchiveReportCycleState::bodyBlocks() const {
    return {bodyBlock({pair("НЕПЕРЕДАННЫХ ФД"_cp866, unsignedText(pendingCount)),
                       pair("ФД НЕ ПЕРЕДАНЫ С"_cp866, textutil::formatLocalTime(firstPendingDate, kDateFormat)),
                       pair("ФД"_cp866, unsignedText(documentNumber))})};
}

// ---- OFD acknowledgement ----

std::vector<PrintBuffer> ticketBlocks(const FsArchiveOfdTicket& ticket, const std::vector<Bytes>& lines) {
    std::vector<PrintBuffer> out;
    // Without caller's lines there is no header block at all, rather than an empty one.
    if (!lines.empty()) out.emplace_back(lines, style(kTextFont, PrintStyle::kCentreBit));
    // The empty left part puts the date and time in the right column. The sign is binary and is
    // printed as hex digits, two for each of its 18 bytes.
    out.emplace_back(std::vector<Bytes>{pair("", dateTimeText(ticket.dateTime)),
                                        pair("ФП"_cp866, unsignedText(ticket.number)),
                                        pair("ФПО"_cp866, textutil::hexUpper(ticket.ofdSign))},
                     style(kTextFont, PrintStyle::kLeftBit));
    return out;
}

Bytes renderTicket(const FsArchiveOfdTicket& ticket, const std::vector<Bytes>& lines) {
    return renderAll(ticketBlocks(ticket, lines));
}
