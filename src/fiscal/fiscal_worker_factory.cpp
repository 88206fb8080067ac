#include "fiscal/fiscal_worker_factory.h"

#include "fiscal/fs_fiscal_worker.h"

// Until the document workers exist every storage command code is passed
// through; the register's own fiscal codes get their worker as it lands.
std::unique_ptr<FsFiscalWorker> makeFiscalWorker(std::uint16_t code, Printer* printer, FsDriver* fs) {
    if (!FsFiscalWorker::handles(code)) return nullptr;
    return std::make_unique<FsFiscalWorker>(printer, fs);
}
