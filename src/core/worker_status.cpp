// Status operations of the worker base: printer readiness and the refresh of
// the storage status, shift status and cash status kept in SharedState.

#include "core/base_worker.h"
#include "core/cash_status.h"
#include "core/shared_state.h"
#include "fs/fs_driver.h"
#include "print/printer.h"

bool BaseWorker::checkPrinter(rc::Code& code) {
    if (!printer || !printer->isOpen()) {
        code = rc::PrinterNotReady;
        return false;
    }
    code = printer->status();
    return code == rc::Ok;
}

rc::Code BaseWorker::refreshFsStatus(std::optional<FsStatusBlock>& out) {
    out.reset();
    if (!fs || !fs->isPortOpen()) return rc::FsNoExchange;
    // An answer that does not decode is an error too: a stand-in block
    // (phase 127) would pass for fiscal mode.
    if (const rc::Code r = fs->readStatus(out)) return r;
    if (auto full = SharedState::fsStatus()) {
        full->setStatusBlock(*out);
        SharedState::setFsStatus(full);
    }
    return rc::Ok;
}

rc::Code BaseWorker::refreshShiftStatus(bool withTimes, std::optional<FsShiftStatus>& out) {
    out.reset();
    if (!fs || !fs->isPortOpen()) return rc::FsNoExchange;
    rc::Code r = fs->readShiftStatus(out);
    if (r != rc::Ok) return r;
    if (auto full = SharedState::fsStatus()) {
        if (withTimes) {
            std::time_t open = 0, close = 0;
            r = fs->readShiftDocumentTimes(full.get(), open, close);
            if (r == rc::Ok) {
                full->shiftOpenTime = open;
                full->shiftCloseTime = close;
            }
        }
        full->setShiftStatus(*out);
        SharedState::setFsStatus(full);
    }
    return r;
}

rc::Code BaseWorker::refreshCashStatus(CashStatusData* target) {
    if (!fs || !fs->isPortOpen()) return rc::FsNoExchange;
    const std::optional<CashStatusData> stored = readCashStatus();
    if (!stored) return rc::EepromUnavailable;
    CashStatusData cash = *stored;

    // The status first: its short time-out finds a silent storage before the
    // counters' long one would.
    std::optional<FsStatusBlock> block;
    if (const rc::Code r = fs->readStatus(block)) return r;
    FsCountersAnswer counters;
    if (const rc::Code r = fs->readCounters(FsCountersAnswer::kStorageKind, counters)) return r;
    std::int64_t balance = cashBalance(counters);
    if (block->shiftOpen) {
        if (const rc::Code r = fs->readCounters(FsCountersAnswer::kShiftKind, counters)) return r;
        balance += cashBalance(counters);
    }
    const std::int64_t inDrawer = balance + cash.totalCashInSum - cash.totalCashOutSum;
    cash.cashInDrawer = inDrawer < 0 ? 0 : inDrawer;
    if (target) *target = cash;
    SharedState::setCashStatus(cash);
    return rc::Ok;
}
