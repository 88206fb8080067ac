#pragma once
// The virtual fiscal storage's logic: one request (command code and data) in,
// one answer (answer code and data) out, with its memory kept in a folder.
// Transport, framing and fault injection live in fs_server.h.

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "fs/fs_msg.h"
#include "fs/fs_state.h"
#include "ofd/ofd_wire.h"

namespace fssim {

// Answer codes of this storage, by what they mean here. Several situations
// share the storage's one "wrong state" code. The register reports a code c
// as 0x500 + c.
namespace fsanswer {
constexpr std::uint8_t kOk = fs::ans::Ok;
constexpr std::uint8_t kBadCommand = fs::ans::UnknownCommand;     // unknown command, or data of the wrong length
constexpr std::uint8_t kWrongPhase = fs::ans::WrongState;         // not allowed in the storage's life phase
constexpr std::uint8_t kDocumentOpen = fs::ans::WrongState;       // a document begun while another is open
constexpr std::uint8_t kShiftState = fs::ans::WrongState;         // the shift is open (or closed) where it must not be
constexpr std::uint8_t kFailure = fs::ans::StorageFailure;        // the storage could not keep its memory
constexpr std::uint8_t kExpired = fs::ans::LifetimeOver;          // validity period over, or no registrations left
constexpr std::uint8_t kArchiveFull = fs::ans::ArchiveFull;       // no room for another document
constexpr std::uint8_t kBadDateTime = fs::ans::BadDateTime;       // invalid date-time, or earlier than the last document
constexpr std::uint8_t kNoData = fs::ans::NoData;                 // no such document, registration, tag or ticket; end of a read
constexpr std::uint8_t kBadValue = fs::ans::BadParameters;        // a value the storage does not accept
constexpr std::uint8_t kNoOpenDocument = fs::ans::WrongForFormat; // no document open, or not the kind this command needs
constexpr std::uint8_t kMarkingRefused = fs::ans::UnallowedRequisites;  // marking data without its leading record
constexpr std::uint8_t kTooLarge = fs::ans::TlvTooLong;           // the document's data exceed what the storage takes
constexpr std::uint8_t kNoTransport = fs::ans::NoTransport;       // no transport connection to the OFD
constexpr std::uint8_t kShiftTooLong = fs::ans::ShiftOver24h;     // the shift has lasted more than 24 hours
constexpr std::uint8_t kOfdRefused = fs::ans::OfdMessageRejected; // OFD ticket not accepted
constexpr std::uint8_t kOfdWaitOver = fs::ans::OfdWaitOver;       // a document has waited too long for the OFD
}  // namespace fsanswer

// Command codes the storage answers.
namespace fscmd {
constexpr std::uint8_t kBeginClose = 0x04, kClose = 0x05, kCancel = 0x06, kData = 0x07;
constexpr std::uint8_t kShiftParams = 0x10, kBeginShiftOpen = 0x11, kShiftOpen = 0x12;
constexpr std::uint8_t kBeginShiftClose = 0x13, kShiftClose = 0x14, kBeginReceipt = 0x15, kReceipt = 0x16;
constexpr std::uint8_t kBeginCorrection = 0x17, kBeginCalcReport = 0x18, kCalcReport = 0x19;
constexpr std::uint8_t kExchangeStatus = 0x20, kTransportState = 0x21, kBeginMessage = 0x22;
constexpr std::uint8_t kReadMessage = 0x23, kCancelMessage = 0x24, kEndMessage = 0x25, kOfdTicket = 0x26;
constexpr std::uint8_t kStatus = 0x30, kNumber = 0x31, kValidity = 0x32, kVersion = 0x33, kCounters = 0x36;
constexpr std::uint8_t kFormatVersions = 0x3A, kDaysLeft = 0x3B, kMemory = 0x3D, kRelease = 0x3F;
constexpr std::uint8_t kFindDocument = 0x40, kDocumentTicket = 0x41, kRegistrationResult = 0x43;
constexpr std::uint8_t kRegistrationParam = 0x44, kBeginDocRead = 0x45, kDocRead = 0x46;
constexpr std::uint8_t kBeginRegistration = 0xA2, kRegistration = 0xA3, kCancelQuery = 0xA7;
constexpr std::uint8_t kMarkingReset = 0xB3, kMarkingData = 0xB7, kLabelsStatus = 0xBA;
}  // namespace fscmd

// FFD document types the storage makes.
namespace fsdoc {
constexpr std::uint8_t kRegistration = 1, kShiftOpen = 2, kReceipt = 3, kBso = 4, kShiftClose = 5;
constexpr std::uint8_t kFsClose = 6, kReRegistration = 11, kCalcReport = 21, kCorrection = 31, kBsoCorrection = 41;
}  // namespace fsdoc

// Life phases.
namespace fsphase {
constexpr std::uint8_t kReady = 1, kFiscal = 3, kClosed = 7;
}

struct FsAnswer {
    std::uint8_t code = fsanswer::kOk;
    Bytes data;
    std::string note;  // why a document's data were refused, for the journal
};

struct FsStorageOptions {
    std::string fsNumber = "9999078900000001";  // used when the storage is created
    Bytes signKey;        // empty: a random key is made when the storage is created
    bool autoAck = false; // every finished document is acknowledged by the OFD at once
    int validityMonths = 36;
    // The format-and-logic check of receipts before they are signed; off,
    // the storage signs whatever adds up to its counters.
    bool checkReceipts = true;
    // Key of the OFD whose tickets the storage takes (0x26); the virtual
    // OFD signs with the same key.
    Bytes ofdKey = ofdwire::defaultOfdKey();
};

class FsStorage {
public:
    // Opens the storage kept in `dir` (creating it when there is none).
    FsStorage(std::string dir, FsStorageOptions options);
    ~FsStorage();
    FsStorage(const FsStorage&) = delete;
    FsStorage& operator=(const FsStorage&) = delete;

    // False when the kept state could not be read; every command then answers
    // kFailure and the files are left as they are.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    FsAnswer handle(std::uint8_t code, const Bytes& data);

    // OFD acknowledgement of document `number` (0: every unsent one); the
    // number of documents newly acknowledged, or -1 when it could not be kept.
    int acknowledge(std::uint32_t number);
    void setAutoAck(bool on) { options_.autoAck = on; }
    void setReceiptChecks(bool on) { options_.checkReceipts = on; }
    void setOfdKey(const Bytes& key) { options_.ofdKey = key; }

    const FsState& state() const { return state_; }
    std::string statePath() const;

private:
    FsAnswer dispatch(FsState& s, std::uint8_t code, const Bytes& data, bool& changed);

    std::string dir_;
    int lockFd_ = -1;  // one storage per folder: two would each think they own it
    FsStorageOptions options_;
    FsState state_;
    std::string error_;

    // Open TLV read (0x45/0x46) and OFD message read (0x22..0x25): not kept.
    std::optional<std::uint32_t> readDoc_;
    std::size_t readOffset_ = 0;
    std::optional<std::uint32_t> messageDoc_;
    bool messageRead_ = false;  // 0x25 seen for the message being read
};

// Helpers the tests share with the storage.
std::int64_t civilSeconds(BytesView fsDateTime);  // -1 when not a valid date-time
std::uint32_t localUnixTime(BytesView fsDateTime);

}  // namespace fssim
