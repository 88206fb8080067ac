#pragma once
// The host commands that open, feed, finish or cancel a fiscal document.
// Codes it does not know go to FsFiscalWorker::handle.
//
// The commands come in families that share one algorithm and differ in a
// few values, so each family is one routine driven by a row of a table in
// documents_worker.cpp:
//   - begin (4, 17, 19, 24; the receipts' 21 and 23): BeginFamily rows;
//   - finish of a storage-formed report (5, 18, 20, 25): FinishFamily rows;
//   - registration (162, 163), data (7) and cancel (6) have routines of
//     their own.
// The receipt commands (21, 22, 23, 183, 439) belong to ReceiptsWorker
// (receipts/), a DocumentsWorker that takes them before this one: it uses
// begin() with rows of its own and builds its finish and item commands from
// the shared steps below (takePending, sendToStorage, readBack, printPieces,
// cancelPendingDocument).

#include <cstdint>
#include <ctime>
#include <memory>

#include "config/auth.h"
#include "fiscal/base_doc.h"
#include "fiscal/fs_fiscal_worker.h"
#include "fs/fs_driver.h"

// Host command codes of the document commands.
namespace doccmd {
inline constexpr std::uint16_t BeginFsClose = 0x04;
inline constexpr std::uint16_t FinishFsClose = 0x05;
inline constexpr std::uint16_t Cancel = 0x06;
inline constexpr std::uint16_t Data = 0x07;
inline constexpr std::uint16_t BeginShiftOpen = 0x11;
inline constexpr std::uint16_t FinishShiftOpen = 0x12;
inline constexpr std::uint16_t BeginShiftClose = 0x13;
inline constexpr std::uint16_t FinishShiftClose = 0x14;
inline constexpr std::uint16_t BeginReceipt = 0x15;
inline constexpr std::uint16_t FinishReceipt = 0x16;
inline constexpr std::uint16_t BeginCorrection = 0x17;
inline constexpr std::uint16_t BeginCalcReport = 0x18;
inline constexpr std::uint16_t FinishCalcReport = 0x19;
inline constexpr std::uint16_t BeginRegistration = 0xA2;
inline constexpr std::uint16_t FinishRegistration = 0xA3;
inline constexpr std::uint16_t ItemData = 0xB7;
inline constexpr std::uint16_t SplitItem = 0x1B7;
}  // namespace doccmd

class DocumentsWorker : public FsFiscalWorker {
public:
    // Bytes of a begin payload and of a finish command's data that the
    // register replaces with its own date-time.
    static constexpr std::size_t kLeadingBytes = 5;
    // Offset of the print byte in a begin payload.
    static constexpr std::size_t kPrintByteAt = 5;

    enum class ShiftNeed : std::uint8_t { Closed, Open, Either };
    // What the storage's begin command carries.
    enum class BeginData : std::uint8_t { None, Now, DocumentTime };

    struct BeginFamily {
        std::uint16_t code;
        std::uint32_t rights;  // any one of these bits
        ShiftNeed shift;
        bool keepProgressive;  // receipts keep bit 1 of the print byte
        bool readShift;        // receipts: the shift parameters give the shift number
        std::shared_ptr<BaseDoc> (*make)();
        // Sends the storage's begin command for the new document; when null,
        // the command below is sent with the worker's own exchange.
        rc::Code (*send)(FsDriver& fs, const BaseDoc& doc) = nullptr;
        std::uint8_t fsCommand = 0;
        BeginData data = BeginData::None;
        FsTimeouts limits{};
    };

    struct FinishFamily {
        std::uint16_t code;
        std::int32_t docType;      // the document the command finishes
        std::uint8_t fsCommand;
        FsTimeouts limits;
        bool withHostData;         // document date-time, then host data from offset 5
        std::size_t replySize;     // shorter replies answer 1533
        std::size_t fdAt;          // offset of the FD number in the reply
        bool keepOnStorageError;   // shift open: only 0x06, the document stays pending
        // Takes the reply's numbers into the document; `readBack` tells
        // whether the document was read back from the storage.
        void (*takeReply)(BaseDoc& doc, BytesView reply, bool readBack);
    };

    using FsFiscalWorker::FsFiscalWorker;
    CoreApiResult handle(const CoreTransaction& t) override;

    // Tests of a silent storage shorten every answer time-out of the
    // document exchanges to `ms` (0: the real time-outs).
    static void capAnswerTimeouts(std::uint32_t ms);
    // One storage exchange of a document command.
    rc::Code sendToStorage(std::uint8_t command, Bytes data, FsTimeouts limits, FsRep& rep);

    // Codes this worker is made for.
    static bool handles(std::uint16_t code);

    // ---- steps shared by the command routines ----
    // Storage line open, no document left open, model data valid,
    // registration (when asked for) and clock; the first failure's code.
    rc::Code checkDocumentReady(bool requireRegistration);
    void cancelPendingDocument(bool notifyStorage);
    // The print byte at `at`, or printMode 1 without one.
    static std::int32_t printModeOf(BytesView payload, std::size_t at);
    // 0 when the print mode prints nothing or the printer is ready.
    rc::Code checkPrinterFor(std::int32_t printMode);
    // Prints rendered text (nothing for empty text); 976 without a printer.
    rc::Code printText(BytesView text);
    rc::Code finishPrint();
    // Header, body, counter blocks and footer; the counters' print errors
    // are ignored unless `stopAtCounters`. Stops at the first other error
    // and finishes the printed document in any case.
    rc::Code printPieces(const BaseDoc& doc, bool strictForms, bool stopAtCounters);
    // The pending document when it has `docType`; else 285 (after
    // cancelling a document of another kind).
    rc::Code takePending(std::int32_t docType, std::shared_ptr<BaseDoc>& out);
    // The shared storage status follows the documents made since it was
    // read: the clock check compares the time with its last document.
    static void noteDocumentMade(std::time_t docTime, std::uint32_t fdNumber);
    // Reads the finished document back and fills `doc` from it.
    rc::Code readBack(BaseDoc& doc, std::uint32_t fdNumber);

    CoreApiResult begin(const CoreTransaction& t, const BeginFamily& f);
    CoreApiResult finish(const CoreTransaction& t, const FinishFamily& f);
    CoreApiResult beginRegistration(const CoreTransaction& t);
    CoreApiResult finishRegistration(const CoreTransaction& t);
    CoreApiResult documentData(const CoreTransaction& t);
    CoreApiResult cancel(const CoreTransaction& t);

    static const BeginFamily* beginFamily(std::uint16_t code);
    static const FinishFamily* finishFamily(std::uint16_t code);

private:
    // Usage flag 0x4 of the current registration.
    static bool strictForms();
    // Sends the register's own registration requisites (serial number,
    // version, format versions) that the host's code-7 data left out.
    rc::Code sendRegisterOwnTags(const BaseRegDoc& doc, FsRep& rep);
    // Prints the registration data that the validator refused.
    void printRefusedRegistration(const CoreRegData& reg);
    // Prints the storage's refusal of a registration and the exchange log.
    void printStorageRefusal(const FsRep& rep, rc::Code code);
};
