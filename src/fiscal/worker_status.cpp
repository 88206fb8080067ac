// Status operations of the worker base: printer readiness and the refresh of
// the storage status, shift status and cash status kept in SharedState.

#include "fiscal/base_worker.h"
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
    // A new record replaces the published one; readers keep theirs whole.
    auto next = std::make_shared<FsFullStatus>(*SharedState::fsStatus());
    next->setStatusBlock(*out);
    SharedState::setFsStatus(std::move(next));
    return rc::Ok;
}

rc::Code BaseWorker::refreshShiftStatus(bool withTimes, std::optional<FsShiftStatus>& out) {
    out.reset();
    if (!fs || !fs->isPortOpen()) return rc::FsNoExchange;
    rc::Code r = fs->readShiftStatus(out);
    if (r != rc::Ok) return r;
    auto next = std::make_shared<FsFullStatus>(*SharedState::fsStatus());
    // The times belong to the shift just read, not to the one stored before.
    next->setShiftStatus(*out);
    if (withTimes) {
        std::time_t open = 0, close = 0;
        r = fs->readShiftDocumentTimes(next.get(), open, close);
        if (r == rc::Ok) {
            next->shiftOpenTime = open;
            next->shiftCloseTime = close;
        }
    }
    SharedState::setFsStatus(std::move(next));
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
        if (!cash::add(balance, cashBalance(counters), balance)) return rc::EepromUnavailable;
    }
    // The sums come raw from the EEPROM: a damaged record must give a
    // refusal, never a wrapped amount in the drawer.
    std::int64_t inDrawer = 0;
    if (!cash::add(balance, cash.totalCashInSum, inDrawer) || !cash::sub(inDrawer, cash.totalCashOutSum, inDrawer))
        return rc::EepromUnavailable;
    cash.cashInDrawer = inDrawer < 0 ? 0 : inDrawer;
    if (target) *target = cash;
    SharedState::setCashStatus(cash);
    return rc::Ok;
}
