#pragma once
// Messages to and from the fiscal storage: the frame layout, the request
// validity table, the answer codes the register recognises and the two date
// encodings used inside storage data.
//
// Frame (both directions):  04 | L (LE16) | code | data (L-1 bytes) | CRC16 (LE)
// where L = 1 + data length and the CRC (CCITT-FALSE) covers L, code and data.
//
// The same classes serve both ends of the line: the register builds FsReq and
// parses FsRep; a storage device parses FsReq (fromFrame) and builds FsRep
// (code + data, toFrame).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <utility>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "codec/fs_datetime.h"

namespace fs {

inline constexpr std::uint8_t kFrameStart = 0x04;
inline constexpr std::size_t kFrameOverhead = 5;  // start, length, CRC
inline constexpr std::size_t kMinFrameSize = 6;   // overhead + code
inline constexpr std::size_t kLengthFieldEnd = 3; // start byte + LE16 length
// Code of a default message: not a valid command and not a known answer.
inline constexpr std::uint8_t kNoCode = 0x7F;
inline constexpr std::uint8_t kAnswerFlagBit = 0x80;

// Result of parsing a frame (FsRep::status).
enum class ParseStatus : std::uint8_t {
    Ok = 0,
    NoStart = 1,
    TooShort = 2,
    BadLength = 3,
    BadCrc = 4,
    NotParsed = 255,
};

// Storage command codes the register sends itself or knows by name.
namespace cmd {
inline constexpr std::uint8_t BeginFsClose = 0x04;
inline constexpr std::uint8_t CloseFiscalMode = 0x05;
inline constexpr std::uint8_t CancelDocument = 0x06;
inline constexpr std::uint8_t DocumentData = 0x07;
inline constexpr std::uint8_t ShiftParameters = 0x10;
inline constexpr std::uint8_t BeginShiftOpen = 0x11;
inline constexpr std::uint8_t OpenShift = 0x12;
inline constexpr std::uint8_t BeginShiftClose = 0x13;
inline constexpr std::uint8_t CloseShift = 0x14;
inline constexpr std::uint8_t BeginReceipt = 0x15;
inline constexpr std::uint8_t MakeReceipt = 0x16;
inline constexpr std::uint8_t BeginCalcReport = 0x18;
inline constexpr std::uint8_t MakeCalcReport = 0x19;
inline constexpr std::uint8_t ExchangeStatus = 0x20;
// The OFD exchange: the host's transport reads the message and writes the
// ticket through the register, which passes these commands on unchanged.
inline constexpr std::uint8_t TransportState = 0x21;
inline constexpr std::uint8_t BeginMessage = 0x22;
inline constexpr std::uint8_t ReadMessage = 0x23;
inline constexpr std::uint8_t CancelMessage = 0x24;
inline constexpr std::uint8_t EndMessage = 0x25;
inline constexpr std::uint8_t WriteTicket = 0x26;
inline constexpr std::uint8_t Status = 0x30;
inline constexpr std::uint8_t FsNumber = 0x31;
inline constexpr std::uint8_t Lifetime = 0x32;
inline constexpr std::uint8_t Version = 0x33;
inline constexpr std::uint8_t Counters = 0x36;
inline constexpr std::uint8_t FormatVersions = 0x3A;
inline constexpr std::uint8_t RemainingDays = 0x3B;
inline constexpr std::uint8_t MemoryResource = 0x3D;
inline constexpr std::uint8_t ReleaseText = 0x3F;
inline constexpr std::uint8_t FindDocument = 0x40;
inline constexpr std::uint8_t OfdTicket = 0x41;
inline constexpr std::uint8_t RegistrationReport = 0x43;
inline constexpr std::uint8_t RegistrationParameter = 0x44;
inline constexpr std::uint8_t BeginDocumentTlv = 0x45;
inline constexpr std::uint8_t NextDocumentTlv = 0x46;
inline constexpr std::uint8_t BeginRegistration = 0xA2;
inline constexpr std::uint8_t MakeRegistration = 0xA3;
inline constexpr std::uint8_t QueryBeforeCancel = 0xA7;
inline constexpr std::uint8_t ResetBeforeCancel = 0xB3;
inline constexpr std::uint8_t MarkingCodeData = 0xB7;
inline constexpr std::uint8_t LabelsExchangeStatus = 0xBA;
}  // namespace cmd

// The 35 storage answer codes the register recognises (bit 7 cleared).
namespace ans {
inline constexpr std::uint8_t Ok = 0x00;
inline constexpr std::uint8_t UnknownCommand = 0x01;
inline constexpr std::uint8_t WrongState = 0x02;
inline constexpr std::uint8_t StorageFailure = 0x03;
inline constexpr std::uint8_t CryptoFailure = 0x04;
inline constexpr std::uint8_t LifetimeOver = 0x05;
inline constexpr std::uint8_t ArchiveFull = 0x06;
inline constexpr std::uint8_t BadDateTime = 0x07;
inline constexpr std::uint8_t NoData = 0x08;
inline constexpr std::uint8_t BadParameters = 0x09;
inline constexpr std::uint8_t WrongForFormat = 0x0A;
inline constexpr std::uint8_t UnallowedRequisites = 0x0B;
inline constexpr std::uint8_t DuplicateData = 0x0C;
inline constexpr std::uint8_t MissingData = 0x0D;
inline constexpr std::uint8_t TooManyItems = 0x0E;
inline constexpr std::uint8_t TlvTooLong = 0x10;
inline constexpr std::uint8_t NoTransport = 0x11;
inline constexpr std::uint8_t KeysExhausted = 0x12;
inline constexpr std::uint8_t ResourceExhausted = 0x14;
inline constexpr std::uint8_t OfdWaitOver = 0x15;
inline constexpr std::uint8_t ShiftOver24h = 0x16;
inline constexpr std::uint8_t BadTimeDifference = 0x17;
inline constexpr std::uint8_t BadRequisite = 0x18;
inline constexpr std::uint8_t BadRegParameter = 0x19;
inline constexpr std::uint8_t OfdMessageRejected = 0x20;
inline constexpr std::uint8_t KeysServiceRequired = 0x23;
inline constexpr std::uint8_t UnknownOfdReply = 0x24;
inline constexpr std::uint8_t MarkingNotAllowed = 0x30;
inline constexpr std::uint8_t MarkingBadData = 0x32;
inline constexpr std::uint8_t MarkingNotChecked = 0x33;
inline constexpr std::uint8_t MarkingTooMany = 0x34;
inline constexpr std::uint8_t MarkingBadTlv = 0x35;
inline constexpr std::uint8_t MarkingNoKeys = 0x36;
inline constexpr std::uint8_t LabelsStorageFull = 0x3C;
inline constexpr std::uint8_t InternalError = 0x3E;
// Highest code that maps to FsAnswerBase + code; 0x3E and unknown codes do not.
inline constexpr std::uint8_t LastMapped = 0x3D;

// True for the 35 codes above.
bool isKnown(std::uint8_t code);
}  // namespace ans

// Request check: true when `code` is a command the register may send with a
// data part of `dataLength` bytes.
bool requestLengthOk(std::uint8_t code, std::size_t dataLength);

// Parses a frame: on return `code` and `data` hold what the frame carried
// (see FsMsg::fromFrame for the exact rules).
ParseStatus parseFrame(BytesView frame, std::uint8_t& code, Bytes& data);
Bytes buildFrame(std::uint8_t code, BytesView data);

// Collects one frame from a byte stream: bytes before a start byte are
// skipped; `push` returns true when the frame is complete (frame() holds it).
class FrameCollector {
public:
    bool push(std::uint8_t byte);
    void reset();
    bool started() const { return started_; }
    const Bytes& frame() const { return frame_; }
    bool complete() const;

private:
    Bytes frame_;
    bool started_ = false;
    std::size_t expected_ = 0;  // L + overhead once the length field is in
};

}  // namespace fs

// A storage message of either direction.
class FsMsg {
public:
    FsMsg() = default;
    FsMsg(std::uint8_t code, Bytes data) : code(code), data(std::move(data)) {}
    FsMsg(const FsMsg&) = default;
    FsMsg& operator=(const FsMsg&) = default;

    virtual bool isValid() const = 0;
    virtual Bytes toFrame() const;
    // Parses `frame` into code and data; returns the parse status byte.
    virtual std::uint8_t fromFrame(BytesView frame);
    virtual ~FsMsg() = default;
    virtual bool hasData() const { return !data.empty(); }

    std::uint8_t code = fs::kNoCode;
    Bytes data;
};

// A request to the storage (or, on the device side, a request received).
class FsReq : public FsMsg {
public:
    FsReq() = default;
    explicit FsReq(std::uint8_t code) : FsMsg(code, {}) {}
    FsReq(std::uint8_t code, Bytes data) : FsMsg(code, std::move(data)) {}

    bool isValid() const override;
};

// An answer of the storage (or, on the device side, an answer to send).
class FsRep : public FsMsg {
public:
    FsRep() = default;
    explicit FsRep(BytesView frame) { fromFrame(frame); }
    // Builds an answer to send (device side); status stays "not parsed".
    static FsRep make(std::uint8_t code, Bytes data = {});

    bool isValid() const override;
    std::uint8_t fromFrame(BytesView frame) override;

    // `code` with bit 7 cleared when that is a known answer code, else 0x7F.
    std::uint8_t answerCode() const;
    // The result code the register reports for this answer.
    rc::Code coreResult() const;

    std::uint8_t status = static_cast<std::uint8_t>(fs::ParseStatus::NotParsed);
};

// Result code for a storage answer code as received (bit 7 may be set).
rc::Code fsCoreResult(std::uint8_t rawAnswerCode);

