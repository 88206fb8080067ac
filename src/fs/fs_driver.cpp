/*
 * Sends commands to the fiscal storage over one port and turns each answer into a result code and,
 * for reads, a decoded value. Every command here goes through exec, which opens the port on
 * demand, applies the process-wide time-out cap and tells a failed exchange from a malformed
 * answer and from the storage's own result. The reads clear their outputs first, return an
 * exchange or storage error next, and only then check and decode the data. Archive searches and
 * multi-block reads are built from these single commands. The error text is cleared at the start
 * of each exec, so it must be read before the next command.
 */
#include "fs/fs_driver.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "base/text_utils.h"
#include "codec/reg_data.h"
#include "codec/tlv_tags.h"
#include "base/hex_dump.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kFsNumberSize = 16;
constexpr std::size_t kVersionSize = 16;
// Sixteen text bytes and one flag byte, 17 in all.
constexpr std::size_t kVersionAnswerSize = kVersionSize + 1;
constexpr std::size_t kReleaseSize = 48;
constexpr std::size_t kFormatVersionsSize = 2;
constexpr std::size_t kDaysSize = 2;
constexpr std::size_t kOfdTicketMinSize = 27;
constexpr std::size_t kFoundHeaderSize = 2;  // type, acknowledgement flag
constexpr std::size_t kCheckAnswerSize = 2;  // first bytes of a marking answer
constexpr std::size_t kMinTlvTail = 3;       // a "no data" answer still carrying records
constexpr std::size_t kMaxTlvBlocks = 4096;
constexpr std::uint8_t kRegistrationFormat = ffd::V12;
constexpr rc::Code kMarkingRejected = rc::FsAnswerBase + fs::ans::UnallowedRequisites;  // 0x50B
constexpr rc::Code kNotFound = rc::FsAnswerBase + fs::ans::NoData;                 // 0x508

// Folds every decoding failure into FsBadAnswer, so the callers do not pass on why the decoder
// refused.
rc::Code decodeResult(FsDecode d) { return d == FsDecode::Ok ? rc::Ok : rc::FsBadAnswer; }

// Device texts may carry a NUL; it becomes a blank so the text stays whole.
std::string deviceText(BytesView raw) {
    // The length does not change: "AB", NUL, "C" becomes "AB C". Only the first NUL is looked for.
    std::string s(raw);
    const auto nul = s.find('\0');
    if (nul != std::string::npos) s[nul] = ' ';
    return s;
}

// Document numbers go out low byte first: 258 (0x102) becomes 02 01 00 00.
Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}

// Shared by all drivers of the process; atomic, so it may be set while another thread is inside
// exec. Zero means no cap.
std::atomic<std::uint32_t> answerCapMs{0};

}  // namespace

void FsDriver::capAnswerTimeouts(std::uint32_t ms) { answerCapMs = ms; }

FsDriver::FsDriver() : port_(std::make_unique<FsPort>()) {}

// Takes ownership of the port. A null port is tolerated: isPortOpen gives false and exec returns
// FsNoExchange.
FsDriver::FsDriver(std::unique_ptr<FsPort> port) : port_(std::move(port)) {}

bool FsDriver::isPortOpen() const { return port_ && port_->isOpen(); }

rc::Code FsDriver::exec(const FsReq& req, FsRep& rep, FsTimeouts t) {
    lastError_.clear();
    // A closed port is opened here, so callers need not open it first. If that fails nothing is
    // sent, and the error text keeps a dump of the frame that was meant to go out.
    if (!port_ || (!port_->isOpen() && !port_->openPort())) {
        lastError_ = "IN:\n" + hexDump(req.toFrame()) + "\n" + "PORT IS NOT OPEN in exec";
        return rc::FsNoExchange;
    }
    // The cap can only shorten a wait: with a cap of 1000, 60000 becomes 1000 and 500 stays 500.
    // It is read once into a local, so the test and the minimum use the same value.
    if (const std::uint32_t cap = answerCapMs; cap != 0) t.answerMs = std::min(t.answerMs, cap);
    if (!port_->exchange(req, rep, t.answerMs)) {
        lastError_ = "IN:\n" + hexDump(req.toFrame()) + "\nAPI EXEC ERROR\n" + port_->log();
        return rc::FsNoExchange;
    }
    // The parse status must be checked before the result is taken from the answer; otherwise a
    // damaged frame could pass for a real reply of the storage.
    if (rep.status != static_cast<std::uint8_t>(fs::ParseStatus::Ok)) return rc::FsBadAnswer;
    return rep.coreResult();
}

rc::Code FsDriver::query(std::uint8_t code, Bytes data, std::uint32_t timeoutMs, FsRep& rep) {
    return exec(FsReq(code, std::move(data)), rep, FsTimeouts{timeoutMs});
}

// For commands where only the result matters; any data in the answer is dropped.
rc::Code FsDriver::simple(std::uint8_t code, Bytes data, std::uint32_t timeoutMs) {
    FsRep rep;
    return query(code, std::move(data), timeoutMs, rep);
}

rc::Code FsDriver::beginFsClose() { return simple(fs::cmd::BeginFsClose, {}, fstimeout::Document); }
rc::Code FsDriver::cancelDocument() { return simple(fs::cmd::CancelDocument, {}, fstimeout::Short); }
rc::Code FsDriver::beginShiftOpen(std::time_t t) {
    return simple(fs::cmd::BeginShiftOpen, encodeFsDateTime(t), fstimeout::Document);
}
rc::Code FsDriver::beginShiftClose(std::time_t t) {
    return simple(fs::cmd::BeginShiftClose, encodeFsDateTime(t), fstimeout::Document);
}
rc::Code FsDriver::beginReceipt(std::time_t t) {
    return simple(fs::cmd::BeginReceipt, encodeFsDateTime(t), fstimeout::Document);
}
rc::Code FsDriver::beginCalcReport(std::time_t t) {
    return simple(fs::cmd::BeginCalcReport, encodeFsDateTime(t), fstimeout::Document);
}

rc::Code FsDriver::beginRegistration(std::uint8_t kind, FsRep& rep) {
    Bytes data;
    le::put8(data, kind);
    le::put8(data, kRegistrationFormat);
    const rc::Code r = query(fs::cmd::BeginRegistration, std::move(data), fstimeout::BeginRegistration, rep);
    // Without a usable answer there is no storage code to show, so the code is filled from the
    // result and a caller that looks only at `rep` still sees the failure.
    if (r == rc::FsNoExchange || r == rc::FsBadAnswer) rep.code = static_cast<std::uint8_t>(r & 0xFF);
    return r;
}

rc::Code FsDriver::queryBeforeCancel() {
    return simple(fs::cmd::QueryBeforeCancel, {}, fstimeout::Passthrough);
}
rc::Code FsDriver::resetBeforeCancel() {
    return simple(fs::cmd::ResetBeforeCancel, {}, fstimeout::Passthrough);
}

rc::Code FsDriver::sendMarkingCode(std::uint8_t kind, BytesView tlv, std::uint16_t& check) {
    check = 0;
    Bytes data;
    le::put8(data, kind);
    data.append(tlv);
    FsRep rep;
    const rc::Code r = query(fs::cmd::MarkingCodeData, std::move(data), fstimeout::Passthrough, rep);
    // The data is looked at for this one refusal only, and only if both bytes are there; otherwise
    // `check` stays 0. The bytes 34 12 give 0x1234. The refusal itself is still returned.
    if (r == kMarkingRejected && rep.data.size() >= kCheckAnswerSize) check = le::get16(rep.data, 0);
    return r;
}

rc::Code FsDriver::readShiftStatus(std::optional<FsShiftStatus>& out) {
    out.reset();
    FsRep rep;
    // This form, used by the reads below too, relies on rc::Ok being zero: any other code returns
    // at once and leaves the output cleared.
    if (const rc::Code r = query(fs::cmd::ShiftParameters, {}, fstimeout::Short, rep)) return r;
    return decodeResult(decodeShiftStatus(rep.data, out));
}

rc::Code FsDriver::readExchangeStatus(std::optional<FsExchangeStatus>& out) {
    out.reset();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::ExchangeStatus, {}, fstimeout::Exchange, rep)) return r;
    return decodeResult(decodeExchangeStatus(rep.data, out));
}

rc::Code FsDriver::readStatus(std::optional<FsStatusBlock>& out) {
    out.reset();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::Status, {}, fstimeout::Short, rep)) return r;
    return decodeResult(decodeStatusBlock(rep.data, out));
}

rc::Code FsDriver::readFsNumber(std::string& out) {
    out.clear();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::FsNumber, {}, fstimeout::Short, rep)) return r;
    // The number must be exactly 16 bytes and is stored as received, with no NUL replaced, unlike
    // the version and release texts.
    if (rep.data.size() != kFsNumberSize) return rc::FsBadAnswer;
    out = rep.data;
    return rc::Ok;
}

rc::Code FsDriver::readLifetime(std::optional<FsLifetime>& out) {
    out.reset();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::Lifetime, {}, fstimeout::Short, rep)) return r;
    return decodeResult(decodeLifetime(rep.data, out));
}

rc::Code FsDriver::readVersion(std::string& text, bool& flag) {
    text.clear();
    flag = false;
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::Version, {}, fstimeout::Short, rep)) return r;
    if (rep.data.size() != kVersionAnswerSize) return rc::FsBadAnswer;
    text = deviceText(BytesView(rep.data).substr(0, kVersionSize));
    // The flag is the byte after the text, at index 16; any non-zero value counts as true.
    flag = le::get8(rep.data, kVersionSize) != 0;
    return rc::Ok;
}

rc::Code FsDriver::readCounters(std::uint8_t kind, FsCountersAnswer& out) {
    out = FsCountersAnswer();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::Counters, Bytes(1, static_cast<char>(kind)), fstimeout::Long, rep))
        return r;
    // The requested kind goes to the decoder together with the data. Use `out` only on Ok, as it
    // is not cleared again when decoding fails.
    return decodeCountersAnswer(kind, rep.data, out) ? rc::Ok : rc::FsBadAnswer;
}

rc::Code FsDriver::readFormatVersions(std::array<std::uint8_t, 2>& out) {
    out = {0, 0};
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::FormatVersions, {}, fstimeout::Short, rep)) return r;
    if (rep.data.size() != kFormatVersionsSize) return rc::FsBadAnswer;
    out = {ffd::keepKnown(le::get8(rep.data, 0)), ffd::keepKnown(le::get8(rep.data, 1))};
    return rc::Ok;
}

rc::Code FsDriver::readRemainingDays(std::time_t now, int& days) {
    days = -1;
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::RemainingDays, encodeFsDateTime(now), fstimeout::Short, rep)) return r;
    if (rep.data.size() != kDaysSize) return rc::FsBadAnswer;
    // The two bytes give 0 to 65535, so the initial -1 cannot be mistaken for an answer.
    days = le::get16(rep.data, 0);
    return rc::Ok;
}

rc::Code FsDriver::readMemoryResource(std::optional<FsMemoryResource>& out) {
    out.reset();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::MemoryResource, {}, fstimeout::Short, rep)) return r;
    return decodeResult(decodeMemoryResource(rep.data, out));
}

rc::Code FsDriver::readReleaseText(std::string& out) {
    out.clear();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::ReleaseText, {}, fstimeout::Short, rep)) return r;
    if (rep.data.size() != kReleaseSize) return rc::FsBadAnswer;
    out = deviceText(rep.data);
    return rc::Ok;
}

rc::Code FsDriver::readLabelsExchangeStatus(std::optional<FsLabelsExchangeStatus>& out) {
    out.reset();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::LabelsExchangeStatus, {}, fstimeout::Labels, rep)) return r;
    // Data that cannot be decoded gives FsUnknownAnswer here, not the FsBadAnswer of the other
    // status reads, so decodeResult does not fit.
    return decodeLabelsExchangeStatus(rep.data, out) == FsDecode::Ok ? rc::Ok : rc::FsUnknownAnswer;
}

rc::Code FsDriver::findDocument(std::uint32_t number, FsArchiveDocument& out, std::vector<Bytes> lines) {
    out.reset();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::FindDocument, le32(number), fstimeout::Document, rep)) return r;
    // Two bytes or fewer hold at most the type and the acknowledgement flag, with no document
    // behind them.
    if (rep.data.size() <= kFoundHeaderSize) return rc::FsUnknownAnswer;
    out = makeArchiveDocument(rep.data, std::move(lines));
    return out ? rc::Ok : rc::FsBadAnswer;
}

rc::Code FsDriver::readOfdTicket(std::uint32_t number, Bytes& out) {
    out.clear();
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::OfdTicket, le32(number), fstimeout::Document, rep)) return r;
    // This is a lower bound only; a longer ticket is kept whole for the decoding overload.
    if (rep.data.size() < kOfdTicketMinSize) return rc::FsBadAnswer;
    out = rep.data;
    return rc::Ok;
}

rc::Code FsDriver::readOfdTicket(std::uint32_t number, FsArchiveOfdTicket& out) {
    out = FsArchiveOfdTicket();
    Bytes raw;
    // The Bytes argument picks the raw overload, which does the exchange and the length check.
    if (const rc::Code r = readOfdTicket(number, raw)) return r;
    return FsArchiveOfdTicket::decode(raw, out) ? rc::Ok : rc::FsBadAnswer;
}

rc::Code FsDriver::readRegistrationReport(std::uint8_t regNumber, FsArchiveDocument& out, std::vector<Bytes> lines) {
    out.reset();
    Bytes raw;
    if (const rc::Code r = readRegistrationReport(regNumber, raw)) return r;
    out = makeRegistrationDocument(raw, std::move(lines));
    return out ? rc::Ok : rc::FsUnknownAnswer;
}

rc::Code FsDriver::readRegistrationReport(std::uint8_t regNumber, Bytes& out) {
    out.clear();
    Bytes data;
    // Number 0 is not sent as a byte; the request then goes out with no data at all.
    if (regNumber != 0) le::put8(data, regNumber);
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::RegistrationReport, std::move(data), fstimeout::Document, rep))
        return r;
    out = rep.data;
    return rc::Ok;
}

rc::Code FsDriver::readRegParameter(std::uint8_t regNumber, std::uint16_t tag, Tlv& out) {
    out.clear();
    Bytes data;
    // The number byte is left out for 0 here too. Tag 1009 (0x03F1) goes out as F1 03 for number 0
    // and as 02 F1 03 for number 2.
    if (regNumber != 0) le::put8(data, regNumber);
    le::put16(data, tag);
    FsRep rep;
    if (const rc::Code r = query(fs::cmd::RegistrationParameter, std::move(data), fstimeout::Long, rep))
        return r;
    return out.parseExact(rep.data) ? rc::Ok : rc::FsBadAnswer;
}

rc::Code FsDriver::readRegParameterList(std::uint8_t regNumber, TlvList& out) {
    out.clear();
    TlvList list;
    for (const std::uint16_t tag : kRegParameterTags) {
        Tlv t;
        const rc::Code r = readRegParameter(regNumber, tag, t);
        // Only the "no data" answer means that the tag is absent. Any other error drops what was
        // gathered, and since `out` is filled at the very end, the caller never gets a partial
        // list. Each tag costs one exchange.
        if (r == kNotFound) continue;
        if (r != rc::Ok) return r;
        list.push_back(std::move(t));
    }
    out = std::move(list);
    return rc::Ok;
}

rc::Code FsDriver::readRegParameters(std::uint8_t regNumber, RegData& out) {
    out.clear();
    TlvList list;
    if (const rc::Code r = readRegParameterList(regNumber, list)) return r;
    // Reached only when the whole list was read, so a failed read leaves the registration data
    // cleared rather than half filled.
    for (const Tlv& t : list) out.setFromTlv(t);
    return rc::Ok;
}

rc::Code FsDriver::readRegParameters(std::uint8_t regNumber, FsArchiveDocument& report, TlvList& tlvs) {
    tlvs.clear();
    // If the report fails, no tag is read. If the tags fail, `report` stays filled while `tlvs` is
    // empty.
    if (const rc::Code r = readRegistrationReport(regNumber, report)) return r;
    return readRegParameterList(regNumber, tlvs);
}

rc::Code FsDriver::readDocumentTlv(std::uint32_t number, std::uint16_t& docType, TlvList& out) {
    docType = 0;
    out.clear();
    FsRep rep;
    // This must come before the block reads: NextDocumentTlv carries no document number and
    // continues from the document chosen here.
    if (const rc::Code r = query(fs::cmd::BeginDocumentTlv, le32(number), fstimeout::BeginTlv, rep)) return r;
    if (rep.data.size() < 2) return rc::FsBadAnswer;
    docType = le::get16(rep.data, 0);
    // The storage hands the document out block by block and ends with "no
    // data"; a block may come with that last answer too.
    rc::Code r = rc::Ok;
    // The limit is tested before each request, so at most 4096 blocks are asked for.
    for (std::size_t block = 0;; ++block) {
        if (block == kMaxTlvBlocks) {
            r = rc::FsBadAnswer;  // a device that never ends the document
            break;
        }
        r = query(fs::cmd::NextDocumentTlv, {}, fstimeout::NextTlv, rep);
        // `rep` is reused for each block, so after a failed exchange its answer code must not be
        // taken for that of the current block.
        if (r == rc::FsNoExchange || r == rc::FsBadAnswer) break;
        const std::uint8_t a = rep.answerCode();
        // Answers Ok, Ok and "no data" with 10 bytes give three parts; with 2 bytes the last one
        // only ends the document.
        if (a == fs::ans::Ok || (a == fs::ans::NoData && rep.data.size() >= kMinTlvTail)) {
            TlvList part = parseList(rep.data);
            // Blocks are appended in the order they arrive, so the records keep the document's
            // order.
            if (out.empty()) out = std::move(part);
            else out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        if (a != fs::ans::Ok) break;
    }
    // "No data" is the normal end and so counts as success. Any other ending clears the type and
    // the records, so a document cut off halfway is never returned as a whole one.
    const std::uint8_t last = rep.answerCode();
    if (r != rc::FsNoExchange && r != rc::FsBadAnswer && (last == fs::ans::Ok || last == fs::ans::NoData))
        return rc::Ok;
    docType = 0;
    out.clear();
    return r == rc::FsNoExchange || r == rc::FsBadAnswer ? r : rep.coreResult();
}

// Walks document numbers downwards and returns the first match, which is the newest document of
// that type at or below `start`. Each step is a full findDocument exchange, so a close starting
// point matters.
rc::Code FsDriver::findDocumentBackwards(std::uint8_t type, std::uint32_t start, const FsFullStatus& status,
                                         FsArchiveDocument& out) {
    out.reset();
    const FsStatusBlock block = status.statusBlock.value_or(FsStatusBlock{});
    const bool knownType = type == doctype::Registration || type == doctype::ReRegistration ||
                           type == doctype::ShiftOpen || type == doctype::CalcReport ||
                           type == doctype::Receipt || type == doctype::CorrectionReceipt ||
                           type == doctype::StrictForm || type == doctype::CorrectionStrictForm ||
                           type == doctype::ShiftClose || type == doctype::FsClose;
    // An unlisted type, or a phase up to LastNonFiscal, gives "not found" without a single
    // exchange.
    if (block.phase <= fsphase::LastNonFiscal || !knownType) return kNotFound;
    // With start 100 and last document 80 the search begins at 80.
    std::uint32_t n = std::min(start, block.lastDocumentNumber);
    // Documents of these kinds cannot sit below the first registration.
    std::uint32_t floor = 0;
    // The floor itself is not read: floor 1 makes 2 the lowest number tried, floor 2 makes it 3,
    // and a registration is searched down to 1.
    if (type == doctype::ShiftOpen || type == doctype::ReRegistration || type == doctype::CalcReport)
        floor = 1;
    else if (type != doctype::Registration)
        floor = 2;
    while (n > floor) {
        FsArchiveDocument doc;
        // An error on any number ends the search and is returned as it is; the number is not
        // skipped.
        if (const rc::Code r = findDocument(n, doc)) return r;
        --n;
        // The pointer can be followed without a test, because findDocument returns Ok only with a
        // document set.
        if (doc->docType == type) {
            out = std::move(doc);
            return rc::Ok;
        }
    }
    return kNotFound;
}

// Finds the times of the shift's opening and closing reports by searching the archive backwards.
// An open shift has no closing report yet, so its closing time stays 0.
rc::Code FsDriver::readShiftDocumentTimes(const FsFullStatus* status, std::time_t& openTime,
                                          std::time_t& closeTime) {
    openTime = 0;
    closeTime = 0;
    if (!status || !status->statusBlock || !status->shiftStatus) return rc::FsNoDataBlock;
    const FsShiftStatus& shift = *status->shiftStatus;
    const std::uint32_t last = status->statusBlock->lastDocumentNumber;
    // With no shift or no document there is nothing to look up; both times stay 0 and the result
    // is Ok.
    if (shift.shiftNumber == 0 || last == 0) return rc::Ok;

    std::uint32_t searchFrom = last;
    FsArchiveDocument doc;
    if (!shift.shiftOpen) {
        const rc::Code r = findDocumentBackwards(doctype::ShiftClose, last, *status, doc);
        // A missing closing report is tolerated: closeTime stays 0 and the search for the opening
        // starts at the last document.
        if (r != rc::Ok && r != kNotFound) return r;
        if (r == rc::Ok) {
            closeTime = doc->dateTime;
            // A closing report numbered 0 (a damaged answer) has nothing
            // before it; wrapping would restart the search at the last document.
            searchFrom = doc->documentNumber > 0 ? doc->documentNumber - 1 : 0;
        }
    }
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // number and leave nothing to search.
    const auto receipts = static_cast<std::uint32_t>(std::max(shift.receiptNumber, 0));
    // Jumps over the shift's receipts instead of reading each one. With the closing report at 120
    // and 15 receipts, the search starts at 119 - 15 = 104. If the receipts outnumber the
    // documents, it starts at 0 and finds nothing.
    searchFrom = searchFrom > receipts ? searchFrom - receipts : 0;
    const rc::Code r = findDocumentBackwards(doctype::ShiftOpen, searchFrom, *status, doc);
    if (r == rc::Ok) openTime = doc->dateTime;
    // The result is that of the opening search, so closeTime may already be set when this returns
    // "not found" or another error.
    return r;
}
