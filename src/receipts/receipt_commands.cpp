/*
 * Carries out the receipt commands on the worker's one pending document. A begin command has the
 * worker create it, item commands add lines and pass their data to the fiscal storage, and finish
 * has the storage make the receipt, prints it and clears the document. pendingDocument is reached
 * under documentMutex, and failed steps mostly cancel it, so the host has to begin again. Once the
 * storage has made the receipt, a print failure no longer cancels anything and is only reported.
 */
#include "receipts/receipt_commands.h"

#include <memory>
#include <mutex>

#include "config/cashiers.h"
#include "core/cash_status.h"
#include "core/shared_state.h"
#include "fiscal/documents_worker.h"
#include "fiscal/pending_document.h"
#include "fs/fs_driver.h"
#include "fs/fs_msg.h"
#include "codec/fs_status.h"
#include "receipts/receipt_doc.h"

namespace {

// Limits per kind of exchange, used by finish, itemData, splitItem and the register's own records
// in that order.
constexpr FsTimeouts kFinishLimits{fstimeout::Document, 1000};
constexpr FsTimeouts kItemLimits{fstimeout::Long, 1000};
constexpr FsTimeouts kSplitLimits{fstimeout::Passthrough, 2000};
constexpr FsTimeouts kOwnDataLimits{fstimeout::Long, 1000};

// Finish reply: receipt number (LE16), FD number, fiscal sign (LE32 each).
constexpr std::size_t kFinishReplySize = 10;
// Offsets in the ten-byte reply: the receipt number in bytes 0-1, the FD number in 2-5, the fiscal
// sign in 6-9.
constexpr std::size_t kReplyFdAt = 2;
constexpr std::size_t kReplySignAt = 6;

// First byte of a 0xB7 exchange for the two halves of a 439 item.
constexpr std::uint8_t kMarkedGoodsPart = 1;
constexpr std::uint8_t kItemPart = 2;

// The registration picks the strict-form variant. Without registration data the ordinary one is
// made.
std::shared_ptr<BaseDoc> makeFor(bool correction) {
    const auto reg = SharedState::regData();
    const bool strict = reg && (reg->usageFlags & usage::StrictForms) != 0;
    return makeReceipt(strict, correction);
}
std::shared_ptr<BaseDoc> makeSale() { return makeFor(false); }
std::shared_ptr<BaseDoc> makeCorrection() { return makeFor(true); }

// Receipts and correction receipts alike open with the receipt command.
rc::Code sendBegin(FsDriver& fs, const BaseDoc& doc) { return fs.beginReceipt(doc.docTime); }

// The two rows differ in command code, accepted rights and factory; both need an open shift and
// use the same sendBegin.
constexpr DocumentsWorker::BeginFamily kBeginReceipt{
    doccmd::BeginReceipt, config::rights::Receipts | config::rights::ReceiptsExtra,
    DocumentsWorker::ShiftNeed::Open, true, true, &makeSale, &sendBegin};
constexpr DocumentsWorker::BeginFamily kBeginCorrection{
    doccmd::BeginCorrection, config::rights::Correction | config::rights::CorrectionExtra,
    DocumentsWorker::ShiftNeed::Open, true, true, &makeCorrection, &sendBegin};

// A storage exchange's failure as the answer of a 439 item: the storage's own
// answer code, or a storage failure when the exchange itself broke down.
rc::Code storageAnswer(rc::Code sent) {
    // Codes above FsAnswerBase up to LastMapped pass unchanged. FsAnswerBase itself and everything
    // outside that range become StorageFailure.
    if (sent > rc::FsAnswerBase && sent <= rc::FsAnswerBase + fs::ans::LastMapped) return sent;
    return static_cast<rc::Code>(rc::FsAnswerBase + fs::ans::StorageFailure);
}

CoreApiResult begin(DocumentsWorker& w, const CoreTransaction& t, const DocumentsWorker::BeginFamily& row) {
    CoreApiResult r = w.begin(t, row);
    if (!r.ok()) return r;
    // A progressive receipt prints its title now; items follow as they come.
    const auto doc = currentPendingDocument();
    if (doc && doc->progressive()) {
        // Any code but 0 is a failure. The worker has already opened the document, so it is
        // cancelled rather than left pending without its title.
        if (const rc::Code p = w.printText(doc->header())) {
            w.cancelPendingDocument(true);
            return CoreApiResult(p);
        }
    }
    return r;
}

// The pending receipt, or the code that refuses the command: 285 without a
// document, 286 for a document that is not a receipt. Runs under the mutex.
rc::Code pendingReceipt(std::shared_ptr<BaseReceiptDoc>& out) {
    out.reset();
    if (!pendingDocument) return rc::NoOpenDocument;
    out = std::dynamic_pointer_cast<BaseReceiptDoc>(pendingDocument);
    return out ? rc::Ok : rc::NotAReceipt;
}

// The document takes the data first and prints what is due; then the same bytes go to the storage
// unchanged. The inner block ends the lock before the cancel and the exchange. A refusal by either
// side cancels the whole receipt, not just this item.
CoreApiResult itemData(DocumentsWorker& w, const CoreTransaction& t) {
    rc::Code code = rc::Ok;
    {
        std::lock_guard<std::mutex> lock(documentMutex);
        std::shared_ptr<BaseReceiptDoc> doc;
        code = pendingReceipt(doc);
        if (code == rc::Ok) {
            Bytes printNow;
            code = doc->itemData(t.data, &printNow);
            if (code == rc::Ok) code = w.printText(printNow);
        }
    }
    if (code != rc::Ok) {
        w.cancelPendingDocument(true);
        return CoreApiResult(code);
    }
    if (!w.fs) return CoreApiResult(rc::FsNoExchange);
    FsRep rep;
    const rc::Code sent = w.fs->exec(FsReq(fs::cmd::MarkingCodeData, t.data), rep, kItemLimits);
    if (sent != rc::Ok) w.cancelPendingDocument(true);
    return CoreApiResult(sent, t.id, rep.data);
}

// Sends one host item as two exchanges, first 1 plus the marking record, then 2 plus the item
// record. Unlike itemData, it keeps the mutex during the exchanges and prints only after both
// succeeded. A failed first half skips the second.
CoreApiResult splitItem(DocumentsWorker& w, const CoreTransaction& t) {
    rc::Code code = rc::Ok;
    bool storageFailed = false;
    FsRep rep;
    {
        std::lock_guard<std::mutex> lock(documentMutex);
        std::shared_ptr<BaseReceiptDoc> doc;
        code = pendingReceipt(doc);
        Tlv goods, item;
        Bytes printNow;
        // A failed validation still leaves the line in the document and text in printNow; the code
        // keeps that text from being printed and leads to the cancel below.
        if (code == rc::Ok) code = doc->splitItem(t.data, goods, item, &printNow);
        if (code == rc::Ok && (!w.fs || !w.fs->isPortOpen())) code = rc::FsNoExchange;
        if (code == rc::Ok) {
            for (const auto& [part, tlv] : {std::pair{kMarkedGoodsPart, &goods}, std::pair{kItemPart, &item}}) {
                Bytes data(1, static_cast<char>(part));
                data += tlv->serialize();
                const rc::Code sent = w.fs->exec(FsReq(fs::cmd::MarkingCodeData, std::move(data)), rep, kSplitLimits);
                if (sent != rc::Ok) {
                    code = storageAnswer(sent);
                    storageFailed = true;
                    break;
                }
            }
        }
        if (code == rc::Ok) code = w.printText(printNow);
    }
    if (code != rc::Ok) {
        w.cancelPendingDocument(true);
        // The storage's reply goes back to the host only when the storage itself caused the
        // failure.
        return storageFailed ? CoreApiResult(code, t.id, rep.data) : CoreApiResult(code);
    }
    return CoreApiResult(rc::Ok);
}

// Cash in the drawer now, in kopecks.
std::int64_t cashInDrawer(DocumentsWorker& w) {
    CashStatusData cash;
    if (w.refreshCashStatus(&cash) == rc::Ok) return cash.cashInDrawer;
    const auto known = SharedState::cashStatus();
    return known ? known->cashInDrawer : 0;
}

// The shared pointer keeps the receipt alive after the lock is released and after the pending slot
// is cleared.
CoreApiResult finish(DocumentsWorker& w, const CoreTransaction& t) {
    std::shared_ptr<BaseReceiptDoc> doc;
    bool wrongKind = false;
    const BytesView hostData =
        t.data.size() > DocumentsWorker::kLeadingBytes ? BytesView(t.data).substr(DocumentsWorker::kLeadingBytes)
                                                       : BytesView();
    {
        std::lock_guard<std::mutex> lock(documentMutex);
        if (!pendingDocument) return CoreApiResult(rc::NoOpenDocument);
        doc = std::dynamic_pointer_cast<BaseReceiptDoc>(pendingDocument);
        wrongKind = !doc;
        // Operation type and total have to be in the document before the cash check,
        // registerOwnTlvs and storageFinishData below, which rely on them.
        if (doc) doc->setFinishData(hostData);
    }
    if (wrongKind) {
        w.cancelPendingDocument(true);
        return CoreApiResult(rc::NoOpenDocument);
    }
    if (!w.fs) return CoreApiResult(rc::FsNoExchange);

    const std::uint8_t op = doc->operationType;
    const auto& cash = doc->cashPaymentOf();
    // Only operations that pay money out are checked. The payment is brought to money scale first,
    // so that both sides compare in kopecks.
    if ((op == BaseReceiptDoc::kIncomeReturn || op == BaseReceiptDoc::kExpense) && cash &&
        cash->rescaled(Amount::kMoneyScale).value() > cashInDrawer(w)) {
        w.cancelPendingDocument(true);
        return CoreApiResult(rc::NotEnoughCash);
    }

    // The requisites the register knows and the host left out travel with
    // the receipt, so that the OFD gets what the paper shows.
    FsRep rep;
    rc::Code sent = rc::Ok;
    if (const TlvList own = doc->registerOwnTlvs(); !own.empty())
        sent = w.fs->exec(FsReq(fs::cmd::DocumentData, serialize(own)), rep, kOwnDataLimits);
    if (sent == rc::Ok) {
        // The same docTime goes to the storage and into the QR code, so the two name one moment.
        Bytes data = encodeFsDateTime(doc->docTime);
        data.append(doc->storageFinishData(hostData));
        sent = w.fs->exec(FsReq(fs::cmd::MakeReceipt, std::move(data)), rep, kFinishLimits);
    }
    if (sent != rc::Ok) {
        w.cancelPendingDocument(true);
        std::optional<FsStatusBlock> block;
        (void)w.refreshFsStatus(block);
        return CoreApiResult(sent, t.id, rep.data);
    }
    if (rep.data.size() < kFinishReplySize) {
        w.cancelPendingDocument(true);
        return CoreApiResult(rc::FsBadAnswer, t.id, rep.data);
    }
    const std::uint32_t fd = le::get32(rep.data, kReplyFdAt);
    (void)w.readBack(*doc, fd);
    // Set after readBack, so the numbers from the finish reply are the ones that get printed. They
    // must be in place before header and body are rendered.
    doc->receiptNumber = le::get16(rep.data, 0);
    doc->docNumber = fd;
    doc->fiscalSign = le::get32(rep.data, kReplySignAt);

    rc::Code printed = rc::Ok;
    if (doc->printsOnFinish()) {
        // A progressive receipt has already printed its title and lines, so only the body and
        // footer remain.
        if (!doc->progressive()) {
            printed = w.printText(doc->header());
            if (printed == rc::Ok) printed = w.printText(doc->linesText());
        }
        if (printed == rc::Ok) printed = w.printText(doc->body());
        if (printed == rc::Ok) printed = w.printText(doc->footer());
        // Runs even after a failed print step, but the first failure is the one reported.
        const rc::Code f = w.finishPrint();
        if (printed == rc::Ok) printed = f;
    }
    // Done whatever the printer answered, because the storage has already made the document and a
    // repeated finish must not make a second one.
    setPendingDocument(nullptr);
    DocumentsWorker::noteDocumentMade(doc->docTime, fd);

    std::optional<FsShiftStatus> shift;
    (void)w.refreshShiftStatus(false, shift);
    (void)w.refreshCashStatus();
    return CoreApiResult(printed, t.id, rep.data);
}

}  // namespace

namespace receiptcmd {

// Has to list the same codes as the switch in handle; a code known only here would end in
// NoHandler.
bool handles(std::uint16_t code) {
    return code == doccmd::BeginReceipt || code == doccmd::BeginCorrection || code == doccmd::FinishReceipt ||
           code == doccmd::ItemData || code == doccmd::SplitItem;
}

CoreApiResult handle(DocumentsWorker& w, const CoreTransaction& t) {
    switch (t.code) {
        case doccmd::BeginReceipt: return begin(w, t, kBeginReceipt);
        case doccmd::BeginCorrection: return begin(w, t, kBeginCorrection);
        case doccmd::FinishReceipt: return finish(w, t);
        case doccmd::ItemData: return itemData(w, t);
        case doccmd::SplitItem: return splitItem(w, t);
        default: return CoreApiResult(rc::NoHandler);
    }
}

}  // namespace receiptcmd
