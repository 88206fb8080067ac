#pragma once
// Handlers of the configuration commands. One ConfigWorker is built on the
// stack for each configuration command, sharing the CoreWorker's printer and
// storage driver. The configuration work adds its handler members here, each
// of the form `CoreApiResult name(const CoreTransaction&)`, and one dispatch
// row per code in core_worker.cpp.

#include <ctime>
#include <functional>

#include "fiscal/base_worker.h"
#include "core/core_transaction.h"

class ConfigWorker : public BaseWorker {
public:
    using BaseWorker::BaseWorker;

    CoreApiResult readCashier(const CoreTransaction& t);          // 0x101
    CoreApiResult writeCashier(const CoreTransaction& t);         // 0x102
    CoreApiResult readClock(const CoreTransaction& t);            // 0x103
    // 0x104; the clock rules are the CoreWorker's.
    CoreApiResult setDateTime(const CoreTransaction& t, const std::function<bool(std::time_t)>& clockIsValid,
                              const std::function<bool(std::time_t)>& setSystemClock);
    CoreApiResult readFrSetting(const CoreTransaction& t);        // 0x140
    CoreApiResult writeFrSetting(const CoreTransaction& t);       // 0x141
    CoreApiResult readPrinterSetting(const CoreTransaction& t);   // 0x1C1
    CoreApiResult writePrinterSetting(const CoreTransaction& t);  // 0x1C2
    // 0x13F: writes the serial number once and makes the record current.
    CoreApiResult writeModelIdentity(const CoreTransaction& t);

    // Start-up step 1: the cashier file and the stored settings.
    static void prepareAtStart();
    // Start-up step 2: model data and device identifier from the EEPROM into
    // SharedState.
    static void loadIdentity();
};
