#include "core/core_worker.h"

#include <map>

#include "core/build_time.h"
#include "core/command_codes.h"
#include "core/shared_state.h"
#include "fiscal/fiscal_worker_factory.h"
#include "fiscal/fs_fiscal_worker.h"
#include "fs/fs_driver.h"
#include "hostlink/serial.h"
#include "platform/platform.h"
#include "print/printer.h"

namespace {

using Handler = CoreApiResult (*)(CoreWorker&, const CoreTransaction&);

// A row that runs a CoreWorker member.
template <CoreApiResult (CoreWorker::*H)(const CoreTransaction&)>
CoreApiResult core(CoreWorker& w, const CoreTransaction& t) {
    return (w.*H)(t);
}

// A row that runs a ConfigWorker member on a fresh worker sharing the
// CoreWorker's printer and driver.
template <CoreApiResult (ConfigWorker::*H)(const CoreTransaction&)>
CoreApiResult config(CoreWorker& w, const CoreTransaction& t) {
    ConfigWorker cw(w.printer, w.fs);
    return (cw.*H)(t);
}

// Non-fiscal command codes and their handlers. A code missing here answers
// "no handler" (266).
//   e.g. {cmd::SetDateTime, &config<&ConfigWorker::setDateTime>},
//        {cmd::PrinterStatus, &core<&CoreWorker::printerStatus>},
const std::map<cmd::Code, Handler>& dispatchTable() {
    static const std::map<cmd::Code, Handler> table = {
    };
    return table;
}

}  // namespace

CoreWorker::CoreWorker()
    : BaseWorker(nullptr, nullptr),
      ownedPrinter_(std::make_unique<Printer>()),
      ownedFs_(std::make_unique<FsDriver>()) {
    printer = ownedPrinter_.get();
    fs = ownedFs_.get();
    queue = new CoreQueue;
}

// In the daemon the CoreWorker lives until the process ends, so the printer
// and driver do too; a test that destroys its worker gets them released.
CoreWorker::~CoreWorker() { delete queue; }

void CoreWorker::startUp() {
    prepareCashierFile();
    loadModelData();
    resetFsStatus();
    readFsInfo();
    readLabelsStatus();
    storeFsStatus();
    checkClock();
    readRegistration();
    refreshCashStatus();
    printStartBanner();
}

// Filled in by the configuration work (cashier file with its default records).
void CoreWorker::prepareCashierFile() {}
// Filled in by the configuration work (model data and device id from the EEPROM).
void CoreWorker::loadModelData() {}
void CoreWorker::resetFsStatus() { SharedState::resetFsStatus(); }
// Filled in by the printing work.
void CoreWorker::printStartBanner() {}
// Filled in by the printing work: "<code> - <id>", then feed and cut.
void CoreWorker::printUnhandledCode(const CoreTransaction&) {}

void CoreWorker::setSystemClock(std::time_t t) {
    if (!clockIsValid(t)) return;
    platform::current().setClock(t);
    (void)clockIsValid(platform::now());
}

bool CoreWorker::runOnce() {
    CoreTransaction t;
    if (!queue->pop(t)) return false;
    CoreApiResult r = dispatch(t);
    r.id = t.id;
    queue->postResult(r);
    return true;
}

void CoreWorker::runLoop() {
    for (;;) {
        runOnce();
        sleepMs(kLoopSleepMs);
    }
}

CoreApiResult CoreWorker::dispatch(const CoreTransaction& t) {
    if (t.isFiscal()) {
        std::unique_ptr<FsFiscalWorker> worker = makeFiscalWorker(t.code, printer, fs);
        if (!worker) return CoreApiResult(rc::NoFiscalWorker);
        return worker->handle(t);
    }
    const auto& table = dispatchTable();
    if (auto it = table.find(t.code); it != table.end()) return it->second(*this, t);
    printUnhandledCode(t);
    return CoreApiResult(rc::NoHandler);
}
