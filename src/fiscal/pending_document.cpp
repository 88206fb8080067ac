/*
 * Keeps the single open document behind one mutex and carries out its cancel. takePendingForCancel
 * copies what the cancel needs and empties the slot in one locked step; cancelPendingDocument then
 * talks to the storage and the printer with the mutex free, so slow devices do not hold up other
 * users of the slot.
 */
#include "fiscal/pending_document.h"

#include "base/cp866.h"
#include "fiscal/base_doc.h"
#include "fs/fs_driver.h"
#include "print/printer.h"

using namespace cp866::literals;

std::mutex documentMutex;
std::shared_ptr<BaseDoc> pendingDocument;

std::shared_ptr<BaseDoc> currentPendingDocument() {
    std::lock_guard<std::mutex> lock(documentMutex);
    return pendingDocument;
}

void setPendingDocument(std::shared_ptr<BaseDoc> doc) {
    std::lock_guard<std::mutex> lock(documentMutex);
    pendingDocument = std::move(doc);
}

PendingCancel takePendingForCancel() {
    PendingCancel c;
    std::lock_guard<std::mutex> lock(documentMutex);
    if (pendingDocument) {
        // Both flags are read before the reset below, which may destroy the document.
        c.progressive = pendingDocument->progressive();
        c.marked = pendingDocument->isReceipt() && pendingDocument->markingApplies();
    }
    pendingDocument.reset();
    return c;
}

void printCancelNotice(Printer* printer) {
    if (!printer || !printer->isOpen()) return;
    const PrintBuffer notice("\nДОКУМЕНТ ОТМЕНЕН\n"_cp866, docstyle::make(docstyle::kNoticeFont, docstyle::kNotice));
    (void)printer->printText(notice.render(true));
}

void cancelPendingDocument(FsDriver* fs, Printer* printer, bool notifyStorage) {
    const PendingCancel c = takePendingForCancel();
    if (notifyStorage && fs && fs->isPortOpen()) {
        (void)fs->queryBeforeCancel();
        if (c.marked) (void)fs->resetBeforeCancel();
        (void)fs->cancelDocument();
    }
    // With no document pending the flag keeps its default false, and no notice is printed.
    if (c.progressive) printCancelNotice(printer);
}
