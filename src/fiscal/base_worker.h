#pragma once
// Base of every command handler class. The printer and the storage driver are
// created once by the CoreWorker and live until the process ends; workers
// only borrow them.

#include <optional>

#include "base/result_codes.h"

class Printer;
class FsDriver;
struct CashStatusData;
struct FsStatusBlock;
struct FsShiftStatus;

class BaseWorker {
public:
    BaseWorker(Printer* printer, FsDriver* fs) : printer(printer), fs(fs) {}
    virtual ~BaseWorker() = default;
    BaseWorker(const BaseWorker&) = delete;
    BaseWorker& operator=(const BaseWorker&) = delete;

    // Status operations shared by the handlers (worker_status.cpp).
    // True when the printer is ready; `code` is 976 without an open printer,
    // else the printer's status.
    bool checkPrinter(rc::Code& code);
    // Reads the storage status and stores it in the shared full status.
    rc::Code refreshFsStatus(std::optional<FsStatusBlock>& out);
    // Reads the shift parameters (and with `withTimes` the shift's opening and
    // closing times) and stores them in the shared full status.
    rc::Code refreshShiftStatus(bool withTimes, std::optional<FsShiftStatus>& out);
    // Recomputes the cash in the drawer from the EEPROM record and the
    // storage's counters, stores it in SharedState and in `target` if given.
    rc::Code refreshCashStatus(CashStatusData* target = nullptr);

    Printer* printer;  // non-owning
    FsDriver* fs;      // non-owning
};
