#pragma once
// Fiscal commands that are not part of a document: the plain passthrough of a
// storage command from the host, and the register's status answers. Made by
// makeFiscalWorker for one fiscal command, run once through handle, then
// destroyed. Document workers derive from it and fall back to it for codes
// they do not know.

#include <cstdint>

#include "core/base_worker.h"
#include "core/core_transaction.h"

// Fiscal command codes of the register's own (above the storage's range).
namespace fiscalcmd {
inline constexpr std::uint16_t ShiftTimes = 0x100;
inline constexpr std::uint16_t CashStatus = 0x1A2;
// Codes below this one are storage command codes.
inline constexpr std::uint16_t StorageRangeEnd = 0x100;
}  // namespace fiscalcmd

class FsFiscalWorker : public BaseWorker {
public:
    // Exchange limits of a passed-through storage command.
    static constexpr std::uint32_t kPassthroughAnswerMs = 10000;
    static constexpr std::uint32_t kPassthroughExtraMs = 2000;

    using BaseWorker::BaseWorker;
    virtual CoreApiResult handle(const CoreTransaction& t);

    // True for the codes this worker answers itself.
    static bool handles(std::uint16_t code);

protected:
    // The storage command of the code's low byte with the host's data; the
    // answer carries the exchange's code and the storage's data.
    CoreApiResult passthrough(const CoreTransaction& t, std::uint32_t answerMs = kPassthroughAnswerMs);
    // The 48-byte cash-drawer record after a refresh.
    CoreApiResult cashStatus();
    // Opening and closing time of the current or last shift (two LE32).
    CoreApiResult shiftTimes();
};
