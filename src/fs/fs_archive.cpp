/*
 * Turns raw storage answers into document objects by reading fixed byte offsets once the length
 * has been checked. A maker picks the class, calls its decode and returns either a filled document
 * or an empty pointer. Registration results order their bytes differently from archive answers, so
 * they are first rearranged into the archive order and one set of offsets serves both. The flag
 * fromRegistrationRead selects that path and has to be set before decode runs. An acknowledgement
 * is decoded on its own and joined to a document later through attachTicket.
 */
#include "fs/fs_archive.h"

#include "base/text_utils.h"
#include "fs/fs_driver.h"
#include "fs/fs_msg.h"

namespace {

// Offsets count from the date-time, after the two leading bytes of a found document are cut off.
// The fields follow each other: head to 13, INN to 25, registration number to 45, tax systems at
// 45, work mode at 46; the 60-byte form adds the extended mode at 47 and the OFD INN from 48.
constexpr std::size_t kHeadSize = 13;        // date-time, document number, fiscal sign
constexpr std::size_t kNumberOffset = 5;
constexpr std::size_t kSignOffset = 9;
constexpr std::size_t kInnOffset = 13;
constexpr std::size_t kInnSize = 12;
constexpr std::size_t kRegNumberOffset = 25;
constexpr std::size_t kRegNumberSize = 20;
constexpr std::size_t kCloseSize = 45;
constexpr std::size_t kTaxOffset = 45;
constexpr std::size_t kWorkModeOffset = 46;
constexpr std::size_t kReg105Size = 47;
constexpr std::size_t kExtendedOffset = 47;
constexpr std::size_t kOfdInnOffset = 48;
constexpr std::size_t kReg12Size = 60;
constexpr std::size_t kReReg105Size = 48;
constexpr std::size_t kReReg12Size = 64;
constexpr std::size_t kResultTailSize = 8;    // number and sign at the end of a registration result
// A registration result has its number and sign at the end, so the fields behind them sit 8 bytes
// earlier than in the archive: 47 - 8 = 39 and 60 - 8 = 52.
constexpr std::size_t kResultReasonOffset = 39;
constexpr std::size_t kResultReasonsOffset = 52;
constexpr std::size_t kReasonsSize = 4;
constexpr std::size_t kShiftSize = 15;
constexpr std::size_t kShiftOffset = 13;
constexpr std::size_t kCheckSize = 19;
constexpr std::size_t kOperationOffset = 13;
constexpr std::size_t kTotalOffset = 14;
constexpr std::size_t kTotalSize = 5;
constexpr std::size_t kStateSize = 20;
constexpr std::size_t kPendingOffset = 13;
constexpr std::size_t kFirstPendingOffset = 17;
constexpr std::size_t kFoundHeaderSize = 2;
constexpr std::size_t kTicketSignOffset = 5;
constexpr std::size_t kTicketNumberOffset = 23;
// A registration without an OFD carries a zero-filled OFD INN.
constexpr char kNoOfdDigit = '0';

std::string text(BytesView data, std::size_t off, std::size_t n) { return textutil::trim(data.substr(off, n)); }

std::uint64_t readLeN(BytesView b, std::size_t off, std::size_t n) {
    std::uint64_t v = 0;
    // Goes from the highest byte down. The cast keeps a byte of 0x80 or more from being
    // sign-extended over the higher bits. Example: 10 27 00 00 00 gives 0x2710 = 10000.
    for (std::size_t i = n; i > 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[off + i - 1]);
    return v;
}

// The registration result carries number and sign at its end; the decoders
// read them after the date-time, as in the archive answer.
Bytes resultToArchiveLayout(BytesView d) {
    // Too short to rearrange; it goes back unchanged and the length tests of the decoders reject
    // it.
    if (d.size() < kHeadSize) return Bytes(d);
    // For 47 bytes: 0-4 stay, 39-46 move to 5-12, and 5-38 follow from 13.
    Bytes out(d.substr(0, kFsDateTimeSize));
    out.append(d.substr(d.size() - kResultTailSize));
    out.append(d.substr(kFsDateTimeSize, d.size() - kHeadSize));
    return out;
}

}  // namespace

bool FsArchiveOfdTicket::decode(BytesView data, FsArchiveOfdTicket& out) {
    // Cleared first, so a failed call leaves nothing of an earlier ticket. Bytes after the 27th
    // are ignored.
    out = FsArchiveOfdTicket();
    if (data.size() < kMinSize) return false;
    out.dateTime = decodeFsDateTime(data.substr(0, kFsDateTimeSize));
    out.ofdSign.assign(data.substr(kTicketSignOffset, kSignSize));
    out.number = le::get32(data, kTicketNumberOffset);
    return true;
}

// Does not check the length: each caller must have made sure of at least 13 bytes.
void FsArchiveReportBase::decodeHead(BytesView d) {
    dateTime = decodeFsDateTime(d.substr(0, kFsDateTimeSize));
    documentNumber = le::get32(d, kNumberOffset);
    fiscalSign = le::get32(d, kSignOffset);
}

// The ticket's number is not compared with documentNumber, so pairing them is up to the caller.
// The copy shows the ticket only if ticketReceived is set too.
void FsArchiveReportBase::attachTicket(const FsArchiveOfdTicket& ticket) {
    ticketSign = ticket.ofdSign;
    ticketTime = ticket.dateTime;
}

// ---- registration kinds ----

bool FsArchiveRegReport::decodeOwner(BytesView d) {
    decodeHead(d);
    inn = text(d, kInnOffset, kInnSize);
    regNumber = text(d, kRegNumberOffset, kRegNumberSize);
    // Both texts are trimmed, so a field of blanks alone also rejects the document.
    return !inn.empty() && !regNumber.empty();
}

bool FsArchiveRegReport::decodeFfd105(BytesView d) {
    if (d.size() != kReg105Size || !decodeOwner(d)) return false;
    taxSystems = le::get8(d, kTaxOffset);
    workMode = le::get8(d, kWorkModeOffset);
    formatVersion = kFormatFfd105;
    return true;
}

bool FsArchiveRegReport::decodeFfd12(BytesView d) {
    if (d.size() != kReg12Size || !decodeOwner(d)) return false;
    taxSystems = le::get8(d, kTaxOffset);
    workMode = le::get8(d, kWorkModeOffset);
    extendedMode = le::get8(d, kExtendedOffset);
    ofdInn = text(d, kOfdInnOffset, kInnSize);
    // A registration without an OFD has an all-zero OFD INN: nothing to print.
    if (ofdInn.find_first_not_of(kNoOfdDigit) == std::string::npos) ofdInn.clear();
    formatVersion = kFormatFfd12;
    return true;
}

bool FsArchiveRegReport::decode(BytesView data) {
    // Declared outside the branch because data becomes a view of it and is read until the function
    // returns.
    Bytes arranged;
    if (fromRegistrationRead) {
        arranged = resultToArchiveLayout(data);
        data = arranged;
    }
    if (data.size() == kReg105Size) return decodeFfd105(data);
    if (data.size() == kReg12Size) return decodeFfd12(data);
    return false;
}

// Takes the change reasons out and passes the remaining 47 or 60 bytes to the registration
// decoder, still in their original order, since that decoder does the rearranging itself.
bool FsArchiveReRegReport::decode(BytesView data) {
    if (data.size() == kReReg105Size) {
        if (!fromRegistrationRead) {
            reasonCode = le::get8(data, kReReg105Size - 1);
            return FsArchiveRegReport::decode(data.substr(0, kReg105Size));
        }
        // The reason byte sits between the work mode and the closing number and sign; cutting it
        // out leaves the 47-byte result layout.
        reasonCode = le::get8(data, kResultReasonOffset);
        Bytes rest(data.substr(0, kResultReasonOffset));
        rest.append(data.substr(kResultReasonOffset + 1));
        return FsArchiveRegReport::decode(rest);
    }
    // This length has no room for reasons, so both reason fields stay 0 and the copy is titled as
    // a plain registration.
    if (data.size() == kReg12Size) return FsArchiveRegReport::decode(data);
    if (data.size() == kReReg12Size) {
        Bytes d(data);
        if (fromRegistrationRead) {
            // Moves the reasons from 52-55 to the end, so that they start at 60 as in the archive
            // form and the first 60 bytes are a plain registration result.
            d = Bytes(data.substr(0, kResultReasonsOffset));
            d.append(data.substr(kResultReasonsOffset + kReasonsSize));
            d.append(data.substr(kResultReasonsOffset, kReasonsSize));
        }
        reasons = le::get32(d, kReg12Size);
        return FsArchiveRegReport::decode(BytesView(d).substr(0, kReg12Size));
    }
    return false;
}

bool FsArchiveCloseReport::decode(BytesView data) {
    // The data ends with the registration number, so the inherited tax and mode fields are not
    // filled.
    return data.size() == kCloseSize && decodeOwner(data);
}

// ---- shift, receipt and calculation-state kinds ----

bool FsArchiveReportCycleOpen::decode(BytesView d) {
    if (d.size() != kShiftSize) return false;
    decodeHead(d);
    shiftNo = le::get16(d, kShiftOffset);
    return true;
}

bool FsArchiveReportCheck::decode(BytesView d) {
    if (d.size() != kCheckSize) return false;
    decodeHead(d);
    operationType = le::get8(d, kOperationOffset);
    checkTotal = Amount::money(static_cast<std::int64_t>(readLeN(d, kTotalOffset, kTotalSize)));
    return true;
}

bool FsArchiveReportCycleState::decode(BytesView d) {
    if (d.size() != kStateSize) return false;
    decodeHead(d);
    pendingCount = le::get32(d, kPendingOffset);
    firstPendingDate = decodeFsDate(d.substr(kFirstPendingOffset, kFsDateSize));
    return true;
}

// ---- makers ----

namespace {

// Picks the class by type alone; the four receipt kinds share one class and differ in two flags
// set here, as their bytes do not carry the difference.
FsArchiveDocument makeForType(std::uint8_t type) {
    switch (type) {
    case doctype::Registration: return std::make_shared<FsArchiveRegReport>();
    case doctype::ReRegistration: return std::make_shared<FsArchiveReRegReport>();
    case doctype::FsClose: return std::make_shared<FsArchiveCloseReport>();
    case doctype::ShiftOpen: return std::make_shared<FsArchiveReportCycleOpen>();
    case doctype::ShiftClose: return std::make_shared<FsArchiveReportCycleClose>();
    case doctype::CalcReport: return std::make_shared<FsArchiveReportCycleState>();
    case doctype::Receipt:
    case doctype::StrictForm:
    case doctype::CorrectionReceipt:
    case doctype::CorrectionStrictForm: {
        auto c = std::make_shared<FsArchiveReportCheck>();
        c->isBso = type == doctype::StrictForm || type == doctype::CorrectionStrictForm;
        c->isCorrection = type == doctype::CorrectionReceipt || type == doctype::CorrectionStrictForm;
        return c;
    }
    default: return nullptr;
    }
}

}  // namespace

FsArchiveDocument makeArchiveDocument(BytesView data, std::vector<Bytes> lines) {
    // The type and flag bytes alone hold no fields, hence "not more than" rather than "less than".
    if (data.size() <= kFoundHeaderSize) return nullptr;
    const std::uint8_t type = le::get8(data, 0);
    FsArchiveDocument doc = makeForType(type);
    if (!doc || !doc->decode(data.substr(kFoundHeaderSize))) return nullptr;
    doc->headerLines = std::move(lines);
    doc->docType = type;
    doc->ticketReceived = le::get8(data, 1) != 0;
    // Keeps the whole answer, including the two leading bytes that decode did not get.
    doc->rawData.assign(data);
    return doc;
}

FsArchiveDocument makeRegistrationDocument(BytesView data, std::vector<Bytes> lines) {
    // The answer has no type byte, so the length decides: 48 and 64 are the two forms with change
    // reasons.
    const bool rereg = data.size() == kReReg105Size || data.size() == kReReg12Size;
    FsArchiveDocument doc;
    if (rereg)
        doc = std::make_shared<FsArchiveReRegReport>();
    else
        doc = std::make_shared<FsArchiveRegReport>();
    doc->docType = rereg ? doctype::ReRegistration : doctype::Registration;
    // Must come before decode, which reads it to choose the byte order.
    doc->fromRegistrationRead = true;
    if (!doc->decode(data)) return nullptr;
    doc->headerLines = std::move(lines);
    // This answer has no acknowledgement flag. Setting it lets an attached ticket print, while the
    // registration body leaves out its acknowledgement line.
    doc->ticketReceived = true;
    doc->rawData.assign(data);
    return doc;
}
