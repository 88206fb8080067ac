/*
 * Asks ReceiptsWorker itself which codes it takes, so its list of codes is not repeated here.
 */
#include "app/fiscal_worker_factory.h"

#include "receipts/receipts_worker.h"

std::unique_ptr<FsFiscalWorker> makeFiscalWorker(std::uint16_t code, Printer* printer, FsDriver* fs) {
    if (ReceiptsWorker::handles(code)) return std::make_unique<ReceiptsWorker>(printer, fs);
    return std::make_unique<FsFiscalWorker>(printer, fs);
}
