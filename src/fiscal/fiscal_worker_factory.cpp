#include "fiscal/fiscal_worker_factory.h"

// The fiscal-storage work adds the passthrough and document workers here.
std::unique_ptr<FsFiscalWorker> makeFiscalWorker(std::uint16_t, Printer*, FsDriver*) { return nullptr; }
