/*
 * Sends a transaction to the receipt commands when they claim its code and to DocumentsWorker
 * otherwise, and picks the object for a document copy in the same fall-back way.
 */
#include "receipts/receipts_worker.h"

#include "fs/fs_driver.h"
#include "receipts/receipt_commands.h"
#include "receipts/receipt_doc.h"

CoreApiResult ReceiptsWorker::handle(const CoreTransaction& t) {
    if (receiptcmd::handles(t.code)) return receiptcmd::handle(*this, t);
    return DocumentsWorker::handle(t);
}

std::shared_ptr<BaseDoc> ReceiptsWorker::makeCopyDocument(std::uint16_t docType) {
    switch (docType) {
    // The first flag selects a strict form and the second a correction, so (true, true) is a
    // correction strict form.
    case doctype::Receipt: return makeReceipt(false, false);
    case doctype::StrictForm: return makeReceipt(true, false);
    case doctype::CorrectionReceipt: return makeReceipt(false, true);
    case doctype::CorrectionStrictForm: return makeReceipt(true, true);
    default: return DocumentsWorker::makeCopyDocument(docType);
    }
}

bool ReceiptsWorker::handles(std::uint16_t code) {
    return receiptcmd::handles(code) || DocumentsWorker::handles(code) || code == fiscalcmd::CopyDocument;
}
