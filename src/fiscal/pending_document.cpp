#include "fiscal/pending_document.h"

#include "core/cp866.h"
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

void cancelPendingDocument(FsDriver* fs, Printer* printer, bool notifyStorage) {
    bool progressive = false;
    bool marked = false;
    {
        std::lock_guard<std::mutex> lock(documentMutex);
        if (pendingDocument) {
            progressive = pendingDocument->progressive();
            marked = pendingDocument->isReceipt() && pendingDocument->markingApplies();
        }
        pendingDocument.reset();
    }
    if (notifyStorage && fs && fs->isPortOpen()) {
        (void)fs->queryBeforeCancel();
        if (marked) (void)fs->resetBeforeCancel();
        (void)fs->cancelDocument();
    }
    if (progressive && printer) {
        const PrintBuffer notice("\nДОКУМЕНТ ОТМЕНЕН\n"_cp866,
                                 docstyle::make(docstyle::kNoticeFont, docstyle::kNotice));
        (void)printer->printText(notice.render(true));
    }
}
