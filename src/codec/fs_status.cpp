/*
 * Decodes raw storage answers into status records and answers questions about the combined status.
 * Each decoder empties its output, checks the length, reads fields at fixed offsets into a local
 * record and publishes it last, so a failed decode leaves no old or partial data behind. Only the
 * status block is also checked for content while decoding; a lifetime is checked when it is
 * stored.
 */
#include "codec/fs_status.h"

#include "base/text_utils.h"
#include "codec/fs_datetime.h"

namespace {

bool acceptedPhase(std::uint8_t p) {
    return p == fsphase::Ready || p == fsphase::Fiscal || p == fsphase::Closed ||
           p == fsphase::ArchiveOnly;
}

}  // namespace

bool FsStatusBlock::isValid() const {
    if (!acceptedPhase(phase)) return false;
    // A number of only blanks or NULs is no number.
    if (textutil::trim(fsNumber).empty()) return false;
    // A nonzero last document number needs a time to go with it; with number 0 a missing time is
    // accepted.
    return !(lastDocumentTime < 1 && lastDocumentNumber != 0);
}

FsDecode decodeStatusBlock(BytesView d, std::optional<FsStatusBlock>& out) {
    out.reset();
    if (d.size() != FsStatusBlock::kAnswerSize) return FsDecode::WrongLength;
    FsStatusBlock b;
    const std::uint8_t phase = le::get8(d, 0);
    // An unaccepted phase is replaced by Invalid, which isValid then rejects, so the answer ends
    // as InvalidBlock.
    b.phase = acceptedPhase(phase) ? phase : fsphase::Invalid;
    b.currentDocument = le::get8(d, 1);
    b.documentDataReceived = le::get8(d, 2) == 1;
    b.shiftOpen = le::get8(d, 3) == 1;
    b.warningFlags = le::get8(d, 4);
    b.lastDocumentTime = decodeFsDateTime(d.substr(5, kFsDateTimeSize));
    // Copied with its padding; isValid trims only for its own test.
    b.fsNumber.assign(d.substr(10, FsStatusBlock::kFsNumberSize));
    b.lastDocumentNumber = le::get32(d, 26);
    if (!b.isValid()) return FsDecode::InvalidBlock;
    out = b;
    return FsDecode::Ok;
}

FsDecode decodeLifetime(BytesView d, std::optional<FsLifetime>& out) {
    out.reset();
    if (d.size() != FsLifetime::kAnswerSize) return FsDecode::WrongLength;
    FsLifetime l;
    // A date that does not decode becomes 0 here and is not an error; storeLifetime drops such a
    // record. daysLeft stays -1, as this answer does not carry it.
    l.endDate = decodeFsDate(d.substr(0, kFsDateSize));
    l.remainingReregistrations = le::get8(d, 3);
    l.registrationsDone = le::get8(d, 4);
    out = l;
    return FsDecode::Ok;
}

FsDecode decodeMemoryResource(BytesView d, std::optional<FsMemoryResource>& out) {
    out.reset();
    if (d.size() < FsMemoryResource::kMinAnswerSize) return FsDecode::WrongLength;
    FsMemoryResource m;
    m.resource1 = le::get32(d, 0);
    m.resource2 = le::get32(d, 4);
    // The third value is read only from an answer of exactly 9 bytes; at any other accepted length
    // it stays -1.
    if (d.size() == FsMemoryResource::kFullAnswerSize) m.resource3 = le::get8(d, 8);
    out = m;
    return FsDecode::Ok;
}

FsDecode decodeShiftStatus(BytesView d, std::optional<FsShiftStatus>& out) {
    out.reset();
    // Longer answers are accepted, and the bytes past the fifth are ignored.
    if (d.size() < FsShiftStatus::kMinAnswerSize) return FsDecode::WrongLength;
    FsShiftStatus s;
    s.shiftOpen = le::get8(d, 0) != 0;
    s.shiftNumber = le::get16(d, 1);
    s.receiptNumber = le::get16(d, 3);
    out = s;
    return FsDecode::Ok;
}

FsDecode decodeExchangeStatus(BytesView d, std::optional<FsExchangeStatus>& out) {
    out.reset();
    if (d.size() < FsExchangeStatus::kMinAnswerSize) return FsDecode::WrongLength;
    FsExchangeStatus e;
    e.exchangeFlags = le::get8(d, 0);
    e.readingMessage = le::get8(d, 1) != 0;
    e.pendingCount = le::get16(d, 2);
    e.firstPendingNumber = le::get32(d, 4);
    e.firstPendingTime = decodeFsDateTime(d.substr(8));
    out = e;
    return FsDecode::Ok;
}

FsDecode decodeLabelsExchangeStatus(BytesView d, std::optional<FsLabelsExchangeStatus>& out) {
    out.reset();
    if (d.size() != FsLabelsExchangeStatus::kAnswerSize) return FsDecode::WrongLength;
    FsLabelsExchangeStatus l;
    l.labelsFlags = le::get8(d, 0);
    l.pendingNotifications = le::get16(d, 1);
    l.firstNotificationNumber = le::get32(d, 3);
    l.firstNotificationTime = decodeFsDateTime(d.substr(7, kFsDateTimeSize));
    l.labelsLastByte = le::get8(d, 12);
    out = l;
    return FsDecode::Ok;
}

std::uint8_t ffd::keepKnown(std::uint8_t code) {
    return (code == V105 || code == V11 || code == V12) ? code : 0;
}

bool FsFullStatus::isFiscalMode() const { return statusBlock && statusBlock->isFiscal(); }

std::string FsFullStatus::fsNumberText() const {
    if (!fsNumber.empty()) return fsNumber;
    return statusBlock ? statusBlock->fsNumber : std::string();
}

void FsFullStatus::storeLifetime(const FsLifetime& l) {
    // Clearing in the other case keeps an earlier lifetime from staying on as current, and
    // registrationsDone then gives 0.
    if (l.endDate > 0 && l.remainingReregistrations > 0)
        lifetime = l;
    else
        lifetime.reset();
}
