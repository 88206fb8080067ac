/*
 * Carries out the host commands that begin, fill, finish and cancel fiscal documents other than
 * receipts. A begin command checks rights, storage, registration, clock, printer and shift, puts a
 * new document into pendingDocument and only then tells the storage to open its own. Data blocks
 * go first to that document and then to the storage. A finish command sends the closing request,
 * reads the finished document back, prints it, clears pendingDocument and refreshes SharedState.
 * Two tables describe the plain documents, while registration has its own pair of methods.
 * pendingDocument is shared between commands under documentMutex, and most failures after a begin
 * drop it together with the storage's document.
 */
#include "fiscal/documents_worker.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "base/text_utils.h"
#include "core/cash_status.h"
#include "fs/clock_check.h"
#include "core/shared_state.h"
#include "fiscal/pending_document.h"
#include "fiscal/reg_docs.h"
#include "fiscal/report_docs.h"
#include "fiscal/shift_docs.h"
#include "codec/tlv_tags.h"
#include "fiscal/reg_data_validator.h"
#include "base/hex_dump.h"
#include "platform/platform.h"
#include "print/printer.h"

namespace {

constexpr std::uint32_t kRightsReports = config::rights::Reports;
constexpr std::uint32_t kRightsRegistration = config::rights::Registration;
constexpr std::uint32_t kRightsShiftOpen = config::rights::ShiftOpen;
constexpr std::uint32_t kRightsShiftClose = config::rights::ShiftClose;

// Limits of the storage exchanges sent here directly.
constexpr FsTimeouts kDataLimits{fstimeout::Long, 1000};
constexpr FsTimeouts kRegistrationLimits{fstimeout::Document, 1000};
constexpr FsTimeouts kBeginRegistrationLimits{fstimeout::BeginRegistration, 1000};
constexpr FsTimeouts kCancelLimits{fstimeout::Short, 1000};
constexpr FsTimeouts kBeforeCancelLimits{fstimeout::Passthrough, 2000};

// Replies of the finish commands.
constexpr std::size_t kSignedReplySize = 8;        // FD number, fiscal sign
constexpr std::size_t kShiftReplySize = 10;        // shift number, FD number, fiscal sign
// Lies just past the kShiftReplySize bytes that finish insists on, so a valid reply may lack it
// and the size must be tested before reading.
constexpr std::size_t kShiftFlagsAt = 10;          // flags byte of the shift-close reply
constexpr std::size_t kCalcReplySize = 15;         // FD, sign, unsent count, first unsent date
constexpr std::size_t kUnsentCountAt = 8;
constexpr std::size_t kUnsentDateAt = 12;

// Registration: the print byte, the requested format version and the
// storage's format version.
constexpr std::size_t kRegKindAt = 0;
constexpr std::size_t kRegFormatAt = 1;
constexpr std::size_t kRegPrintByteAt = 2;
constexpr std::uint8_t kRegFormat = ffd::V12;
// The highest storage format that is still refused: beginRegistration compares with <=, so V11 and
// anything below it fail.
constexpr std::uint8_t kOldestRefusedFormat = ffd::V11;
constexpr std::size_t kStorageFormatIndex = 1;

// Reduces a print mode to the two bits that call for paper during or after the document. Zero
// means the command can run without a printer.
std::int32_t lowPrintBits(std::int32_t mode) { return mode & (printmode::Print | printmode::Progressive); }

// Gives each document class a factory with the same signature, so that a table row can hold it as
// a plain function pointer.
template <class Doc>
std::shared_ptr<BaseDoc> makeDoc() {
    return std::make_shared<Doc>();
}

// ---- begin commands ----

using Need = DocumentsWorker::ShiftNeed;
using Data = DocumentsWorker::BeginData;
constexpr FsTimeouts kBeginLimits{fstimeout::Document, 1000};

// The receipt rows (21, 23) live with the receipt commands (ReceiptsWorker).
constexpr DocumentsWorker::BeginFamily kBeginFamilies[] = {
    {doccmd::BeginFsClose, kRightsRegistration, Need::Closed, false, false, &makeDoc<FsCloseDoc>, nullptr,
     fs::cmd::BeginFsClose, Data::None, kBeginLimits},
    {doccmd::BeginShiftOpen, kRightsShiftOpen, Need::Closed, false, false, &makeDoc<CycleOpenDoc>, nullptr,
     fs::cmd::BeginShiftOpen, Data::Now, kBeginLimits},
    {doccmd::BeginShiftClose, kRightsShiftClose, Need::Open, false, false, &makeDoc<CycleCloseDoc>, nullptr,
     fs::cmd::BeginShiftClose, Data::Now, kBeginLimits},
    {doccmd::BeginCalcReport, kRightsReports, Need::Either, false, false, &makeDoc<CalcReportDoc>, nullptr,
     fs::cmd::BeginCalcReport, Data::Now, kBeginLimits},
};

// Upper limit for the answer time of exchanges made through sendToStorage; 0 means no limit. It is
// atomic because it belongs to no worker instance and no lock protects it.
std::atomic<std::uint32_t> answerCapMs{0};

// ---- finish commands ----

std::uint32_t fdOf(BytesView reply, std::size_t at) { return le::get32(reply, at); }

// Bytes 0-1 hold the shift number, 2-5 the FD number and 6-9 the fiscal sign, exactly the 10 bytes
// finish has checked for. The cast relies on takePending having matched the document type.
void takeShiftOpenReply(BaseDoc& doc, BytesView reply, bool) {
    auto& d = static_cast<CycleOpenDoc&>(doc);
    d.shiftNumber = le::get16(reply, 0);
    d.docNumber = fdOf(reply, 2);
    d.fiscalSign = fdOf(reply, 6);
}

// Same layout as the shift-open reply, plus an optional flags byte. The flags are taken only when
// the read-back failed and the reply is longer than 10 bytes; after a successful read-back
// fsWarnings is left alone.
void takeShiftCloseReply(BaseDoc& doc, BytesView reply, bool readBack) {
    auto& d = static_cast<CycleCloseDoc&>(doc);
    d.shiftNumber = le::get16(reply, 0);
    d.docNumber = fdOf(reply, 2);
    d.fiscalSign = fdOf(reply, 6);
    if (!readBack && reply.size() > kShiftFlagsAt) d.fsWarnings = le::get8(reply, kShiftFlagsAt);
}

// Needs all 15 bytes: three 4-byte numbers at 0, 4 and 8, then the date from offset 12.
void takeCalcReply(BaseDoc& doc, BytesView reply, bool) {
    auto& d = static_cast<CalcReportDoc&>(doc);
    d.docNumber = fdOf(reply, 0);
    d.fiscalSign = fdOf(reply, 4);
    // The storage's own figures win over what the read-back document says.
    d.unsentDocCount = fdOf(reply, kUnsentCountAt);
    d.firstUnsentTime = decodeFsDate(reply.substr(kUnsentDateAt, kFsDateSize));
}

// Uses only base class fields, so it needs no cast and fits any document whose reply starts with
// the FD number and the sign.
void takeSignedReply(BaseDoc& doc, BytesView reply, bool) {
    doc.docNumber = fdOf(reply, 0);
    doc.fiscalSign = fdOf(reply, 4);
}

// The number after the reply size is the offset of the FD number: 2 where a two-byte shift number
// comes first, 0 where the reply starts with it. It must agree with the offsets in the row's take
// function, because finish uses it separately for the read-back and the shared status.
constexpr DocumentsWorker::FinishFamily kFinishFamilies[] = {
    {doccmd::FinishShiftOpen, CycleOpenDoc::kDocType, fs::cmd::OpenShift, {fstimeout::Document, 1000}, false,
     kShiftReplySize, 2, true, &takeShiftOpenReply},
    {doccmd::FinishShiftClose, CycleCloseDoc::kDocType, fs::cmd::CloseShift, {fstimeout::Document, 1000}, false,
     kShiftReplySize, 2, false, &takeShiftCloseReply},
    {doccmd::FinishCalcReport, CalcReportDoc::kDocType, fs::cmd::MakeCalcReport, {fstimeout::Document, 1000},
     false, kCalcReplySize, 0, false, &takeCalcReply},
    {doccmd::FinishFsClose, FsCloseDoc::kDocType, fs::cmd::CloseFiscalMode, {fstimeout::Long, 1000}, true,
     kSignedReplySize, 0, false, &takeSignedReply},
};

}  // namespace

// Returns a pointer into the constant table, so it stays valid and nobody frees it. Null is a
// normal result that lets handle try the next group of commands.
const DocumentsWorker::BeginFamily* DocumentsWorker::beginFamily(std::uint16_t code) {
    for (const BeginFamily& f : kBeginFamilies)
        if (f.code == code) return &f;
    return nullptr;
}

const DocumentsWorker::FinishFamily* DocumentsWorker::finishFamily(std::uint16_t code) {
    for (const FinishFamily& f : kFinishFamilies)
        if (f.code == code) return &f;
    return nullptr;
}

void DocumentsWorker::capAnswerTimeouts(std::uint32_t ms) { answerCapMs = ms; }

// The cap can only shorten a limit: with a cap of 500 an answer time of 2000 becomes 500, while
// 300 stays 300. The cap is read once into a local, so a change from another thread cannot fall
// between the test and the use. Without a driver, rep is left untouched.
rc::Code DocumentsWorker::sendToStorage(std::uint8_t command, Bytes data, FsTimeouts limits, FsRep& rep) {
    if (!fs) return rc::FsNoExchange;
    if (const std::uint32_t cap = answerCapMs; cap != 0) limits.answerMs = std::min(limits.answerMs, cap);
    return fs->exec(FsReq(command, std::move(data)), rep, limits);
}

// The range test depends on the numbering of the codes: everything between BeginShiftOpen and
// FinishCalcReport is claimed, whether or not a table row exists for it. Codes without a row or a
// case here, such as ItemData and SplitItem, end up in the base class handler.
bool DocumentsWorker::handles(std::uint16_t code) {
    return code == doccmd::BeginFsClose || code == doccmd::FinishFsClose || code == doccmd::Cancel ||
           code == doccmd::Data || (code >= doccmd::BeginShiftOpen && code <= doccmd::FinishCalcReport) ||
           code == doccmd::BeginRegistration || code == doccmd::FinishRegistration || code == doccmd::ItemData ||
           code == doccmd::SplitItem;
}

CoreApiResult DocumentsWorker::handle(const CoreTransaction& t) {
    if (const BeginFamily* f = beginFamily(t.code)) return begin(t, *f);
    if (const FinishFamily* f = finishFamily(t.code)) return finish(t, *f);
    switch (t.code) {
    case doccmd::BeginRegistration: return beginRegistration(t);
    case doccmd::FinishRegistration: return finishRegistration(t);
    case doccmd::Data: return documentData(t);
    case doccmd::Cancel: return cancel(t);
    default: break;
    }
    return FsFiscalWorker::handle(t);
}

// ---- shared steps ----

rc::Code DocumentsWorker::checkDocumentReady(bool requireRegistration) {
    // Common gate of the begin commands, run before anything is changed in the storage.
    // beginRegistration passes false, since a register being registered for the first time has no
    // registration data to show.
    if (!fs || !fs->isPortOpen()) return rc::FsNoExchange;
    {
        // The lock is held across the status read, so no other thread can replace the pending
        // document between the storage's answer and the reset. If the read fails, the document
        // stays and the command is refused.
        std::lock_guard<std::mutex> lock(documentMutex);
        if (pendingDocument) {
            std::optional<FsStatusBlock> block;
            if (const rc::Code r = fs->readStatus(block)) return r;
            if (block->currentDocument != 0) return rc::FsDocumentOpen;
            // Left by an earlier failure: the storage has nothing open.
            pendingDocument.reset();
        }
    }
    const auto model = SharedState::modelData();
    if (!model || !model->isValid()) return rc::NoModelData;
    if (requireRegistration) {
        const auto reg = SharedState::regData();
        const auto status = SharedState::fsStatus();
        if (!reg || !reg->isRegistered() || !status || !status->isFiscalMode()) return rc::NotRegistered;
    }
    if (!clockIsValidFor(fs, platform::now())) return rc::TimeRejected;
    return rc::Ok;
}

// Drops the pending document and, if asked, the storage's one. The callers here release
// documentMutex first. The storage replies are ignored, so a failed step does not keep the later
// ones from being sent.
void DocumentsWorker::cancelPendingDocument(bool notifyStorage) {
    const PendingCancel c = takePendingForCancel();
    if (notifyStorage && fs && fs->isPortOpen()) {
        FsRep ignored;
        (void)sendToStorage(fs::cmd::QueryBeforeCancel, {}, kBeforeCancelLimits, ignored);
        // Sent only when the dropped document was marked, and before the cancel itself.
        if (c.marked) (void)sendToStorage(fs::cmd::ResetBeforeCancel, {}, kBeforeCancelLimits, ignored);
        (void)sendToStorage(fs::cmd::CancelDocument, {}, kCancelLimits, ignored);
    }
    // Depends only on the document having been printed progressively, so the notice appears even
    // when the storage could not be reached: part of the document may already be on paper.
    if (c.progressive) printCancelNotice(printer);
}

// The print byte is optional. With a one-byte payload and at = 2 there is nothing to read and the
// default mode applies.
std::int32_t DocumentsWorker::printModeOf(BytesView payload, std::size_t at) {
    return payload.size() > at ? static_cast<std::int32_t>(le::get8(payload, at)) : printmode::Default;
}

// A missing or faulty printer blocks the command only if the mode prints. The bool from
// checkPrinter can be dropped because code already carries the reason.
rc::Code DocumentsWorker::checkPrinterFor(std::int32_t printMode) {
    if (lowPrintBits(printMode) == 0) return rc::Ok;
    rc::Code code = rc::Ok;
    checkPrinter(code);
    return code;
}

// Empty text succeeds before the printer is even looked at, so an empty section of a document
// cannot fail the print.
rc::Code DocumentsWorker::printText(BytesView text) {
    if (text.empty()) return rc::Ok;
    if (!printer || !printer->isOpen()) return rc::PrinterNotReady;
    return printer->printText(text);
}

rc::Code DocumentsWorker::finishPrint() {
    if (!printer || !printer->isOpen()) return rc::PrinterNotReady;
    return printer->finish();
}

// Prints header, body, counters and footer, stopping at the first failure. A failure in the
// counters counts only with stopAtCounters; otherwise the footer still follows.
rc::Code DocumentsWorker::printPieces(const BaseDoc& doc, bool strict, bool stopAtCounters) {
    rc::Code r = printText(doc.header());
    if (r == rc::Ok) r = printText(doc.body());
    if (r == rc::Ok) {
        const rc::Code c = printText(doctext::render(doc.counterBlocks(strict)));
        if (stopAtCounters) r = c;
    }
    if (r == rc::Ok) r = printText(doc.footer());
    // Runs even after a failed piece. Its own code is returned only when the pieces went through,
    // so the first error is the one reported.
    const rc::Code f = finishPrint();
    return r != rc::Ok ? r : f;
}

// Hands out a shared reference and leaves pendingDocument in place; the caller clears it when
// done. Finishing with the wrong command cancels the open document and reports that none is open.
rc::Code DocumentsWorker::takePending(std::int32_t docType, std::shared_ptr<BaseDoc>& out) {
    out.reset();
    bool wrongKind = false;
    {
        std::lock_guard<std::mutex> lock(documentMutex);
        if (!pendingDocument) return rc::NoOpenDocument;
        if (pendingDocument->docType == docType)
            out = pendingDocument;
        else
            wrongKind = true;
    }
    // Cancelling waits until the block above has released documentMutex; the flag carries the
    // finding out of it.
    if (wrongKind) {
        cancelPendingDocument(true);
        return rc::NoOpenDocument;
    }
    return rc::Ok;
}

// Fills the document from what the storage actually recorded. The caller must have checked fs. On
// a failed read the document is not touched.
rc::Code DocumentsWorker::readBack(BaseDoc& doc, std::uint32_t fdNumber) {
    std::uint16_t type = 0;
    TlvList tlvs;
    if (const rc::Code r = fs->readDocumentTlv(fdNumber, type, tlvs)) return r;
    doc.fillFromTlvs(tlvs, false);
    return rc::Ok;
}

// Brings the shared status up to date after a finished document without another status exchange.
// Does nothing while no status block has been read yet.
void DocumentsWorker::noteDocumentMade(std::time_t docTime, std::uint32_t fdNumber) {
    const auto current = SharedState::fsStatus();
    if (!current || !current->statusBlock) return;
    // Works on a copy and publishes it whole, because other holders may still be reading the
    // current object.
    auto next = std::make_shared<FsFullStatus>(*current);
    FsStatusBlock block = *current->statusBlock;
    // The storage keeps whole minutes.
    const std::time_t minute = docTime - docTime % 60;
    // Neither the time nor the number may go backwards, hence the max. A document time of 125
    // seconds counts as 120 here.
    block.lastDocumentTime = std::max(block.lastDocumentTime, minute);
    block.lastDocumentNumber = std::max(block.lastDocumentNumber, fdNumber);
    next->setStatusBlock(block);
    SharedState::setFsStatus(next);
}

bool DocumentsWorker::strictForms() {
    const auto reg = SharedState::regData();
    return reg && (reg->usageFlags & usage::StrictForms) != 0;
}

// ---- begin ----

CoreApiResult DocumentsWorker::begin(const CoreTransaction& t, const BeginFamily& f) {
    // The cheap checks come first and nothing is altered until the document is installed below, so
    // every return before that point needs no cancelling.
    const config::AuthResult auth = config::authenticate(t.data);
    if (!auth.ok()) return CoreApiResult(auth.code);
    if ((auth.cashier.rights & f.rights) == 0) return CoreApiResult(rc::NoRight);
    if (auth.payload.empty()) return CoreApiResult(rc::BadPayload);

    if (const rc::Code r = checkDocumentReady(true)) return CoreApiResult(r);

    const std::int32_t mode = printModeOf(auth.payload, kPrintByteAt);
    if (const rc::Code r = checkPrinterFor(mode)) return CoreApiResult(r);

    std::optional<FsStatusBlock> status;
    // The shift state is read from the storage itself rather than from the shared status.
    // Need::Either passes both tests below.
    if (const rc::Code r = fs->readStatus(status)) return CoreApiResult(r);
    if (f.shift == ShiftNeed::Closed && status->shiftOpen) return CoreApiResult(rc::ShiftOpen);
    if (f.shift == ShiftNeed::Open && !status->shiftOpen) return CoreApiResult(rc::ShiftClosed);

    std::optional<FsShiftStatus> shift;
    if (f.readShift) {
        if (const rc::Code r = fs->readShiftStatus(shift)) return CoreApiResult(r);
    }

    // checkDocumentReady(true) has already turned the command away if the model or registration
    // data were absent.
    const auto model = SharedState::modelData();
    const auto reg = SharedState::regData();
    std::shared_ptr<BaseDoc> doc = f.make();
    {
        // The document becomes visible to other commands before it is filled, so the lock covers
        // both steps and nobody who takes it sees a half-filled document.
        std::lock_guard<std::mutex> lock(documentMutex);
        pendingDocument = doc;
        doc->setPrintMode(mode);
        // Has to follow setPrintMode, as the host's mode byte can itself contain the progressive
        // bit.
        if (!f.keepProgressive) doc->setProgressive(false);
        // Only documents derived from BaseWorkDoc have these fields; the others skip them. The
        // shift number is filled in only for families that asked for readShift.
        if (auto* work = dynamic_cast<BaseWorkDoc*>(doc.get())) {
            work->modelName = model->modelNameText();
            work->kktSerial = model->serialText();
            if (shift) work->shiftNumber = static_cast<std::uint16_t>(shift->shiftNumber);
        }
        doc->setRegData(reg.get(), false);
        doc->setCashier(auth.cashier.name, auth.cashier.inn);
        doc->docTime = platform::now();
        doc->fsNumber = textutil::trim(status->fsNumber);
    }
    Bytes data;
    // Now reads the clock again and may be slightly later than docTime, whereas DocumentTime sends
    // exactly the stored value. With None the command goes out without data.
    if (f.data == BeginData::Now) data = encodeFsDateTime(platform::now());
    if (f.data == BeginData::DocumentTime) data = encodeFsDateTime(doc->docTime);
    FsRep rep;
    // A family may bring its own send function, which gets the filled document; otherwise the
    // row's command and data are used. rep stays empty in the first case.
    const rc::Code sent = f.send ? f.send(*fs, *doc) : sendToStorage(f.fsCommand, std::move(data), f.limits, rep);
    if (const rc::Code r = sent) {
        // The document was installed before the exchange, so a refusal must remove it again or the
        // next begin would find it.
        cancelPendingDocument(true);
        return CoreApiResult(r);
    }
    return CoreApiResult(rc::Ok);
}

// ---- finish ----

CoreApiResult DocumentsWorker::finish(const CoreTransaction& t, const FinishFamily& f) {
    std::shared_ptr<BaseDoc> doc;
    // From here doc keeps the object alive, even if a cancel empties pendingDocument.
    if (const rc::Code r = takePending(f.docType, doc)) return CoreApiResult(r);
    if (!fs) return CoreApiResult(rc::FsNoExchange);

    Bytes data;
    if (f.withHostData) {
        // The storage gets the time fixed at the begin command, followed by whatever the host sent
        // after the leading bytes.
        data = encodeFsDateTime(doc->docTime);
        if (t.data.size() > kLeadingBytes) data.append(BytesView(t.data).substr(kLeadingBytes));
    }
    FsRep rep;
    const rc::Code sent = sendToStorage(f.fsCommand, std::move(data), f.limits, rep);
    if (sent != rc::Ok) {
        if (f.keepOnStorageError) {
            // The storage has dropped its document; ours stays until the next
            // begin command finds the storage free and drops it.
            FsRep ignored;
            (void)sendToStorage(fs::cmd::CancelDocument, {}, kCancelLimits, ignored);
        } else {
            cancelPendingDocument(true);
        }
        // The attempt may have changed which document the storage has open, so the shared status
        // is read anew. The host still gets the original error with the raw reply.
        std::optional<FsStatusBlock> block;
        (void)refreshFsStatus(block);
        return CoreApiResult(sent, t.id, rep.data);
    }
    // Must come before the cash, read-back and takeReply steps, which read at fixed offsets and
    // rely on this length.
    if (rep.data.size() < f.replySize) {
        cancelPendingDocument(true);
        return CoreApiResult(rc::FsBadAnswer, t.id, rep.data);
    }

    if (f.code == doccmd::FinishShiftOpen) {
        // A new shift starts the shift's cash figures from zero.
        CashStatusData cash;
        if (refreshCashStatus(&cash) == rc::Ok) {
            cash.newShift();
            // The shift is tied to the record only once the record is
            // stored; otherwise the next start-up starts it afresh.
            if (writeCashStatus(cash)) (void)writeCashShift(le::get16(rep.data, 0));
            // refreshCashStatus has already published the figures from before the new shift, so
            // the reset ones must be published over them, even if the record could not be written.
            SharedState::setCashStatus(cash);
        }
    } else if (f.code == doccmd::FinishShiftClose) {
        // Taken before printing so that the closing report can show the cash. A failed refresh
        // does not stop the finish, since the storage has already closed the shift.
        CashStatusData cash;
        (void)refreshCashStatus(&cash);
        static_cast<CycleCloseDoc&>(*doc).cashStatus = cash;
    }

    // The order matters: the read-back fills the document first, then takeReply overwrites the
    // number, sign and other reply fields. If the read-back fails, the reply alone still supplies
    // those.
    const bool readBackOk = readBack(*doc, le::get32(rep.data, f.fdAt)) == rc::Ok;
    f.takeReply(*doc, rep.data, readBackOk);

    // The print result is dropped on purpose: the document already exists in the storage, so the
    // host must be told it succeeded.
    if (doc->printsOnFinish()) (void)printPieces(*doc, strictForms(), false);

    setPendingDocument(nullptr);
    noteDocumentMade(doc->docTime, le::get32(rep.data, f.fdAt));
    std::optional<FsShiftStatus> shift;
    (void)refreshShiftStatus(true, shift);
    if (f.code == doccmd::FinishFsClose) {
        // Closing the storage changes more than the shift and the last document, so the whole
        // status block is read again.
        std::optional<FsStatusBlock> block;
        (void)refreshFsStatus(block);
    }
    return CoreApiResult(rc::Ok, t.id, rep.data);
}

// ---- registration ----

CoreApiResult DocumentsWorker::beginRegistration(const CoreTransaction& t) {
    const config::AuthResult auth = config::authenticate(t.data);
    if (!auth.ok()) return CoreApiResult(auth.code);
    if ((auth.cashier.rights & kRightsRegistration) == 0) return CoreApiResult(rc::NoRight);
    if (auth.payload.empty()) return CoreApiResult(rc::BadPayload);

    // Only the registration check is skipped; open document, model data and clock are still
    // tested.
    if (const rc::Code r = checkDocumentReady(false)) return CoreApiResult(r);

    const BytesView p = auth.payload;
    const std::uint8_t kind = le::get8(p, kRegKindAt);
    const std::int32_t mode = printModeOf(p, kRegPrintByteAt);
    if (const rc::Code r = checkPrinterFor(mode)) return CoreApiResult(r);
    // Format and print byte may both be missing. A payload of the single byte 0 means a first
    // registration in format V12 with the default print mode.
    const std::uint8_t format = p.size() > kRegFormatAt ? le::get8(p, kRegFormatAt) : kRegFormat;
    if (format != kRegFormat) return CoreApiResult(rc::FfdVersionNot4);

    std::array<std::uint8_t, 2> versions{};
    if (const rc::Code r = fs->readFormatVersions(versions)) return CoreApiResult(r);
    if (versions[kStorageFormatIndex] <= kOldestRefusedFormat) return CoreApiResult(rc::FsFormatTooOld);

    const auto model = SharedState::modelData();
    if (!model) return CoreApiResult(rc::NoModelData);

    std::shared_ptr<BaseRegDoc> doc;
    // Only 0 selects RegDoc; any other value makes a ReRegDoc, and the byte itself is passed on to
    // the storage unchanged.
    if (kind == 0)
        doc = std::make_shared<RegDoc>();
    else
        doc = std::make_shared<ReRegDoc>();
    {
        std::lock_guard<std::mutex> lock(documentMutex);
        pendingDocument = doc;
        doc->setPrintMode(mode);
        doc->setProgressive(false);
        // Starting values for the registration data. sendRegisterOwnTags later passes the versions
        // and the serial number to the storage where the host has not sent them.
        doc->regData.kktFormatVersion = kRegFormat;
        doc->regData.fsFormatVersion = kRegFormat;
        doc->regData.formatVersion = kRegFormat;
        doc->regData.kktVersion = model->versionTextRead();
        doc->regData.serialNumber = textutil::trim(model->serialText());
        doc->factorySerial = doc->regData.serialNumber;
        doc->docTime = platform::now();
        doc->setCashier(auth.cashier.name, auth.cashier.inn);
    }
    FsRep rep;
    // The data is two bytes, kind and format. The casts are needed because braces do not allow the
    // narrowing from uint8_t to char.
    const rc::Code r = sendToStorage(fs::cmd::BeginRegistration, Bytes{static_cast<char>(kind), static_cast<char>(kRegFormat)},
                                     kBeginRegistrationLimits, rep);
    if (r != rc::Ok) cancelPendingDocument(true);
    return CoreApiResult(r, t.id, rep.data);
}

// Prints the INN, its hex dump, the registration number and the serial number, one per line. The
// dump shows padding or stray bytes that plain text would hide.
void DocumentsWorker::printRefusedRegistration(const CoreRegData& reg) {
    const auto model = SharedState::modelData();
    Bytes text;
    for (const Bytes& s : {reg.userInn, Bytes(hexDump(reg.userInn)), reg.regNumber,
                           model ? Bytes(model->serialText()) : Bytes()}) {
        // The newline is added even for an empty value, so four lines always result and the
        // pop_back below has a character to remove.
        text.append(s);
        text.push_back('\n');
    }
    // With a style of its own: the printer still holds whatever the last
    // document left (centred, bold, wide line spacing).
    text.pop_back();
    (void)printText(PrintBuffer(text, docstyle::make(docstyle::kNoticeFont, docstyle::kLeft)).render());
    (void)finishPrint();
}

void DocumentsWorker::printStorageRefusal(const FsRep& rep, rc::Code code) {
    const PrintStyle notice = docstyle::make(docstyle::kNoticeFont, docstyle::kLeft);
    // The storage's own code comes first, then the result code: 5 and 600 print as "5 600 - 1".
    // The driver's last error text follows.
    const Bytes line = std::to_string(rep.code) + " " + std::to_string(code) + " - 1\n";
    (void)printText(PrintBuffer(line, notice).render());
    const PrintBuffer log(BytesView(fs->lastError()), notice);
    (void)printText(log.render(true));
}

rc::Code DocumentsWorker::sendRegisterOwnTags(const BaseRegDoc& doc, FsRep& rep) {
    // Values only the register knows, and the authenticated cashier the
    // report prints. Without its serial number the storage
    // keeps a registration that names no register, and the register cannot
    // tell at its next start that it is registered; without the version the
    // report's version line stays blank.
    const CoreRegData& r = doc.regData;
    // Collects only tags the host has not sent, so none goes to the storage twice. Empty strings
    // are skipped, while the two format versions are added whatever their value. With nothing left
    // to add there is no exchange and rep stays as it was.
    TlvList own;
    if (!doc.hostSent(tag::kSerialNumber) && !r.serialNumber.empty())
        own.push_back(Tlv().setString(tag::kSerialNumber, r.serialNumber));
    if (!doc.hostSent(tag::kKktVersion) && !r.kktVersion.empty())
        own.push_back(Tlv().setString(tag::kKktVersion, r.kktVersion));
    if (!doc.hostSent(tag::kKktFormatVersion)) own.push_back(Tlv().setByte(tag::kKktFormatVersion, r.kktFormatVersion));
    if (!doc.hostSent(tag::kFormatVersion)) own.push_back(Tlv().setByte(tag::kFormatVersion, r.formatVersion));
    if (!doc.hostSent(tag::kCashierName) && !r.cashierName.empty())
        own.push_back(Tlv().setString(tag::kCashierName, r.cashierName));
    if (!doc.hostSent(tag::kCashierInn) && !r.cashierInn.empty())
        own.push_back(Tlv().setString(tag::kCashierInn, r.cashierInn));
    if (own.empty()) return rc::Ok;
    return sendToStorage(fs::cmd::DocumentData, serialize(own), kDataLimits, rep);
}

CoreApiResult DocumentsWorker::finishRegistration(const CoreTransaction& t) {
    std::shared_ptr<BaseRegDoc> doc;
    bool wrongKind = false;
    {
        std::lock_guard<std::mutex> lock(documentMutex);
        if (!pendingDocument) return CoreApiResult(rc::NoOpenDocument);
        // The cast accepts a first registration and a re-registration alike and gives null for any
        // other document, which is then cancelled outside the lock.
        doc = std::dynamic_pointer_cast<BaseRegDoc>(pendingDocument);
        wrongKind = !doc;
    }
    if (wrongKind) {
        cancelPendingDocument(true);
        return CoreApiResult(rc::NoOpenDocument);
    }
    if (!fs) return CoreApiResult(rc::FsNoExchange);

    // A view into the transaction's data, not a copy. It is parsed into regData here and later
    // sent to the storage unchanged.
    const BytesView block =
        t.data.size() > kLeadingBytes ? BytesView(t.data).substr(kLeadingBytes) : BytesView();
    const auto model = SharedState::modelData();
    const Bytes serial = model ? textutil::trim(model->serialText()) : Bytes();
    const bool reRegistration = doc->docType == ReRegDoc::kDocType;
    if (!applyRegBlock(block, reRegistration, serial, doc->regData)) {
        cancelPendingDocument(true);
        return CoreApiResult(rc::BadPayload);
    }

    RegDataValidator validator;
    // Runs before anything from this command reaches the storage, so bad data costs only a
    // cancelled document. The refused values are printed for the operator.
    if (!validator.validate(doc->makeRegData())) {
        printRefusedRegistration(doc->regData);
        cancelPendingDocument(true);
        return CoreApiResult(validator.error());
    }

    FsRep rep;
    // The register's own tags must go in while the document is still open, so they precede
    // MakeRegistration. An error in either exchange takes the same refusal path.
    rc::Code sent = sendRegisterOwnTags(*doc, rep);
    if (sent == rc::Ok) {
        Bytes data = encodeFsDateTime(doc->docTime);
        data.append(block);
        sent = sendToStorage(fs::cmd::MakeRegistration, std::move(data), kRegistrationLimits, rep);
    }
    if (sent != rc::Ok) {
        // These two results mean there was no usable reply, so rep.code holds nothing to print.
        // The low byte of the result stands in: 600 would show as 88.
        if (sent == rc::FsNoExchange || sent == rc::FsBadAnswer) rep.code = static_cast<std::uint8_t>(sent & 0xFF);
        printStorageRefusal(rep, sent);
        cancelPendingDocument(true);
        return CoreApiResult(sent, t.id, rep.data);
    }

    std::optional<FsLifetime> lifetime;
    // Read after the registration was made, so 1 means this was the first. A later one reads 2 or
    // more and leaves the cash record alone.
    if (fs->readLifetime(lifetime) == rc::Ok && lifetime->registrationsDone == 1) {
        // The first registration of this storage starts the drawer afresh.
        (void)clearCashStatus();
    }
    if (rep.data.size() < kSignedReplySize) {
        cancelPendingDocument(true);
        return CoreApiResult(rc::FsBadAnswer, t.id, rep.data);
    }
    const std::uint32_t fd = le::get32(rep.data, 0);
    const std::uint32_t sign = le::get32(rep.data, 4);

    // Shared registration data is replaced only by what could be read back. If that fails, it
    // stays as before, nothing is printed and the host gets the error along with the storage's
    // reply.
    rc::Code code = readBack(*doc, fd);
    if (code == rc::Ok) {
        doc->docNumber = fd;
        doc->fiscalSign = sign;
        SharedState::setRegData(doc->makeRegData());
        if (doc->printsOnFinish()) {
            const bool strict = (doc->regData.usageFlags & usage::StrictForms) != 0;
            // Unlike in finish, a print failure, including one in the counters, is reported to the
            // host.
            code = printPieces(*doc, strict, true);
        }
    }
    setPendingDocument(nullptr);

    // Fetched again after the update above, so the storage information is read with the new modes
    // and flags. Without registration data both are 0.
    const auto reg = SharedState::regData();
    auto status = std::make_shared<FsFullStatus>();
    std::string errors;
    (void)fs->readFsInfo(status, reg ? reg->workModes : 0, reg ? reg->usageFlags : 0, errors);
    SharedState::setFsStatus(status);
    return CoreApiResult(code, t.id, rep.data);
}

// ---- data and cancel ----

CoreApiResult DocumentsWorker::documentData(const CoreTransaction& t) {
    rc::Code code = rc::Ok;
    {
        // Printing happens under the lock as well, so text from successive data blocks cannot mix
        // and the document cannot be dropped halfway.
        std::lock_guard<std::mutex> lock(documentMutex);
        if (!pendingDocument) {
            code = rc::NoOpenDocument;
        } else {
            Bytes printNow;
            // The document takes in the tags first and returns in printNow any text to print at
            // once. The storage later gets the host's bytes unaltered.
            code = pendingDocument->acceptHostTlvs(t.data, printNow);
            if (code == rc::Ok && !printNow.empty()) code = printText(printNow);
        }
    }
    // Refused tags and a failed print both end the whole document, on the register and in the
    // storage, so the two cannot drift apart.
    if (code != rc::Ok) {
        cancelPendingDocument(true);
        return CoreApiResult(code);
    }
    if (!fs) return CoreApiResult(rc::FsNoExchange);
    FsRep rep;
    const rc::Code sent = sendToStorage(fs::cmd::DocumentData, t.data, kDataLimits, rep);
    if (sent != rc::Ok) cancelPendingDocument(true);
    return CoreApiResult(sent, t.id, rep.data);
}

CoreApiResult DocumentsWorker::cancel(const CoreTransaction&) {
    // Reports Ok even if nothing was pending or the storage did not answer, so the host can send
    // it at any time to get back to a known state. The refresh then shows other readers what the
    // storage has open.
    cancelPendingDocument(true);
    std::optional<FsStatusBlock> block;
    (void)refreshFsStatus(block);
    return CoreApiResult(rc::Ok);
}
