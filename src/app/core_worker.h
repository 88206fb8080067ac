#pragma once
// The one worker that lives for the whole process: it owns the printer, the
// storage driver and the core loop's queue handle, runs the start-up sequence
// and the core loop, and dispatches each command code to its handler.
//
// Adding a command: write a handler `CoreApiResult name(const CoreTransaction&)`
// (here for core commands, in ConfigWorker for configuration commands) and add
// one row to the table in dispatchTable() (core_worker.cpp).

#include <chrono>
#include <ctime>
#include <memory>

#include "fiscal/base_worker.h"
#include "app/config_worker.h"
#include "core/core_queue.h"
#include "core/core_transaction.h"

struct FsFullStatus;

class CoreWorker : public BaseWorker {
public:
    CoreWorker();
    ~CoreWorker() override;

    // The start-up sequence; never fails (each step reports its own problems).
    void startUp();
    // The core loop: wait for a transaction, dispatch it, store the result.
    // It has no timer of its own and never stops, so it sleeps until a
    // transaction is queued. Never returns.
    [[noreturn]] void runLoop();
    // One pass of the loop: waits at most `maxWait` (negative: without a
    // limit) for a transaction and runs it; true when one ran.
    bool runOnce(std::chrono::milliseconds maxWait = std::chrono::milliseconds(0));
    // Runs one transaction.
    CoreApiResult dispatch(const CoreTransaction& t);

    // Clock checks of the start-up sequence and the set-time command.
    bool clockIsValid(std::time_t t);
    bool setSystemClock(std::time_t t);
    void printStartBanner();
    // 0x13F: the one-time write of the model identity.
    CoreApiResult writeModelIdentity(const CoreTransaction& t);

    CoreQueue& coreQueue() { return *queue; }

    // Longest wait for a transaction of a loop that must look at something
    // else as well (the benchmarks' in-process loop, which can be stopped).
    static constexpr int kLoopSleepMs = 20;

private:
    // Start-up steps, in order.
    void prepareCashierFile();     // 1
    void loadModelData();          // 2
    void resetFsStatus();          // 3
    void readFsInfo();             // 4
    void readLabelsStatus();       // 5
    void storeFsStatus();          // 6
    void cancelOrphanedDocument();  // 6a: a document the last process left open
    void checkClock();             // 7
    void readRegistration();       // 8
    void alignCashRecord();        // 8a: the cash record's shift after a crash

    // The line printed for a code that has no handler.
    void printUnhandledCode(const CoreTransaction& t);

    // The storage status read in steps 3 to 5, stored in step 6.
    std::shared_ptr<FsFullStatus> startupStatus_;

    std::unique_ptr<Printer> ownedPrinter_;
    std::unique_ptr<FsDriver> ownedFs_;
    CoreQueue* queue;  // owned
};
