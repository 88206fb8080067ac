/*
 * Asks DocumentsWorker::handles first and gives every other code to the base worker, so a worker
 * always comes back.
 */
#include "fiscal/fiscal_worker_factory.h"

#include "fiscal/documents_worker.h"
#include "fiscal/fs_fiscal_worker.h"

std::unique_ptr<FsFiscalWorker> makeFiscalWorker(std::uint16_t code, Printer* printer, FsDriver* fs) {
    if (DocumentsWorker::handles(code)) return std::make_unique<DocumentsWorker>(printer, fs);
    return std::make_unique<FsFiscalWorker>(printer, fs);
}
