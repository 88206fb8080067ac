#include "app/core_worker.h"

#include <map>

#include "base/build_time.h"
#include "fs/clock_check.h"
#include "base/command_codes.h"
#include "app/printer_commands.h"
#include "core/shared_state.h"
#include "app/fiscal_worker_factory.h"
#include "fiscal/fs_fiscal_worker.h"
#include "fiscal/pending_document.h"
#include "fs/fs_driver.h"
#include "platform/serial.h"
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
        {cmd::Config101, &config<&ConfigWorker::readCashier>},
        {cmd::Config102, &config<&ConfigWorker::writeCashier>},
        {cmd::Config103, &config<&ConfigWorker::readClock>},
        {cmd::SetDateTime,
         [](CoreWorker& w, const CoreTransaction& t) {
             ConfigWorker cw(w.printer, w.fs);
             return cw.setDateTime(
                 t, [&w](std::time_t x) { return clockIsSettableFor(w.fs, x); },
                 [&w](std::time_t x) { return w.setSystemClock(x); });
         }},
        {cmd::WriteModelIdentity, &core<&CoreWorker::writeModelIdentity>},
        {cmd::Config140, &config<&ConfigWorker::readFrSetting>},
        {cmd::Config141, &config<&ConfigWorker::writeFrSetting>},
        {cmd::Config1C1, &config<&ConfigWorker::readPrinterSetting>},
        {cmd::Config1C2, &config<&ConfigWorker::writePrinterSetting>},
        {cmd::PrinterStatus, &printcmd::printerStatusCommand},
        {cmd::PrintText, &printcmd::printTextCommand},
        {cmd::PrintRaw, &printcmd::printRawCommand},
        {cmd::FinishDocument, &printcmd::finishDocumentCommand},
        {cmd::PrintImage, &printcmd::printImageCommand},
        {cmd::PrintBarcode, &printcmd::printBarcodeCommand},
        {cmd::PrintQr, &printcmd::printQrCommand},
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
    cancelOrphanedDocument();
    checkClock();
    readRegistration();
    alignCashRecord();
    refreshCashStatus();
    printStartBanner();
}

void CoreWorker::prepareCashierFile() { ConfigWorker::prepareAtStart(); }
void CoreWorker::loadModelData() { ConfigWorker::loadIdentity(); }
void CoreWorker::resetFsStatus() { SharedState::resetFsStatus(); }

// A document open in the storage at start was begun by a process that died
// (power cut, crash, kill): its document object died with it, so nothing can
// finish it, and left open it would refuse the host's next begin and keep a
// progressive receipt's printed lines without a word that they do not count.
// It is cancelled the way a cancel with nothing pending does, and the notice
// goes on the paper once the storage's status shows it closed. A storage that
// cannot be reached or refuses the cancel only costs the attempt: the host's
// own cancel still works.
void CoreWorker::cancelOrphanedDocument() {
    const auto& block = startupStatus_->statusBlock;
    const bool open = block && block->currentDocument != 0;
    if (!open || !fs->isPortOpen()) return;
    cancelPendingDocument(fs, printer, true);
    std::optional<FsStatusBlock> now;
    if (fs->readStatus(now) != rc::Ok) return;
    // A new record: the one stored a step ago is not changed under a reader.
    startupStatus_ = std::make_shared<FsFullStatus>(*startupStatus_);
    startupStatus_->setStatusBlock(*now);
    storeFsStatus();
    if (now->currentDocument != 0) return;
    // The printer may hold half a command of the dead process.
    (void)printer->open();
    (void)printer->reinit();
    printCancelNotice(printer);
}
// printStartBanner: core/start_banner.cpp; printUnhandledCode: core/printer_commands.cpp.

bool CoreWorker::setSystemClock(std::time_t t) {
    if (!clockIsValid(t)) return false;
    const bool set = platform::current().setClock(t);
    (void)clockIsValid(platform::now());
    return set;
}

CoreApiResult CoreWorker::writeModelIdentity(const CoreTransaction& t) {
    return ConfigWorker(printer, fs).writeModelIdentity(t);
}

bool CoreWorker::runOnce(std::chrono::milliseconds maxWait) {
    CoreTransaction t;
    if (!queue->waitPop(t, maxWait)) return false;
    CoreApiResult r = dispatch(t);
    r.id = t.id;
    queue->postResult(r);
    return true;
}

void CoreWorker::runLoop() {
    for (;;) runOnce(std::chrono::milliseconds(-1));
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
