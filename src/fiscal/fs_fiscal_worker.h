#pragma once
// Fiscal commands that are not part of a document: archive reads forwarded or
// printed, copies of fiscal documents, cash in and out with their printed
// notes, the register's status answers, and the plain passthrough of a
// storage command from the host. Made by makeFiscalWorker for one fiscal
// command, run once through handle, then destroyed. Document workers derive
// from it and fall back to it for codes they do not know.

#include <cstdint>
#include <memory>
#include <vector>

#include "fiscal/base_worker.h"
#include "base/bytes.h"
#include "core/core_transaction.h"
#include "fs/fs_archive.h"

class BaseDoc;

// Fiscal command codes of the register's own (above the storage's range),
// and the storage codes this worker answers itself.
namespace fiscalcmd {
inline constexpr std::uint16_t ArchiveDocument = 0x40;
inline constexpr std::uint16_t OfdTicket = 0x41;
inline constexpr std::uint16_t RegistrationResult = 0x43;
inline constexpr std::uint16_t ShiftTimes = 0x100;
inline constexpr std::uint16_t CopyDocument = 0x105;
inline constexpr std::uint16_t CopyRegistration = 0x106;
inline constexpr std::uint16_t CashStatus = 0x1A2;
inline constexpr std::uint16_t CashIn = 0x1A3;
inline constexpr std::uint16_t CashOut = 0x1A4;
// Codes below this one are storage command codes.
inline constexpr std::uint16_t StorageRangeEnd = 0x100;
}  // namespace fiscalcmd

class FsFiscalWorker : public BaseWorker {
public:
    // Exchange limits of a passed-through storage command.
    static constexpr std::uint32_t kPassthroughAnswerMs = 10000;
    static constexpr std::uint32_t kPassthroughExtraMs = 2000;
    // Exchange limits of a forwarded archive read.
    static constexpr std::uint32_t kArchiveAnswerMs = 30000;
    static constexpr std::uint32_t kArchiveExtraMs = 1000;
    // A registration older than this (seconds) is not reprinted from the
    // archive; its parameters are read instead.
    static constexpr std::int64_t kRecentRegistrationSeconds = 2591999;

    using BaseWorker::BaseWorker;
    virtual CoreApiResult handle(const CoreTransaction& t);

    // True for the codes this worker answers itself.
    static bool handles(std::uint16_t code);

    // Header lines of archive copies and cash notes, from the current
    // registration and storage status; none when either is missing.
    static std::vector<Bytes> archiveHeaderLines();
    // The document object for a copy of an archived document of `docType`;
    // null for a type that has none. The receipt types are the receipt
    // worker's, which overrides this.
    virtual std::shared_ptr<BaseDoc> makeCopyDocument(std::uint16_t docType);

protected:
    // The storage command of the code's low byte with the host's data; the
    // answer carries the exchange's code and the storage's data.
    CoreApiResult passthrough(const CoreTransaction& t, std::uint32_t answerMs = kPassthroughAnswerMs);
    // The 48-byte cash-drawer record after a refresh.
    CoreApiResult cashStatus();
    // Opening and closing time of the current or last shift (two LE32).
    CoreApiResult shiftTimes();
    // 64, 65, 67: forwarded unchanged, or printed.
    CoreApiResult archiveRead(const CoreTransaction& t);
    // 261: a copy of a fiscal document by FD number.
    CoreApiResult copyDocument(const CoreTransaction& t);
    // 262: a copy of a registration report.
    CoreApiResult copyRegistration(const CoreTransaction& t);
    // 419, 420.
    CoreApiResult cashInOut(const CoreTransaction& t);

private:
    // Reads the document back, fills a copy of it and prints it.
    rc::Code printCopy(std::uint32_t fdNumber);
    // Prints rendered text and finishes the printed document; the first
    // failing code.
    rc::Code printAndFinish(BytesView text);
    rc::Code printText(BytesView text);
};
