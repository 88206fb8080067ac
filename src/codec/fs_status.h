#pragma once
// What the register knows about its fiscal storage: the full status record
// and its sub-records, each decoded from one storage answer. SharedState
// holds the current FsFullStatus.

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "base/bytes.h"

// Result of decoding one storage answer into a record.
enum class FsDecode : int {
    Ok = 0,
    WrongLength = 3,
    InvalidBlock = 5,
};

// Storage life phases the register accepts in a status answer.
namespace fsphase {
inline constexpr std::uint8_t Ready = 1;        // ready for fiscalisation
inline constexpr std::uint8_t Fiscal = 3;       // fiscal mode
inline constexpr std::uint8_t Closed = 7;       // fiscal mode closed, archive readable
inline constexpr std::uint8_t ArchiveOnly = 15; // archive read out
inline constexpr std::uint8_t Invalid = 127;
// A phase above this one means fiscal mode or later.
inline constexpr std::uint8_t LastNonFiscal = 2;
}  // namespace fsphase

// Answer of command 0x30.
struct FsStatusBlock {
    static constexpr std::size_t kAnswerSize = 30;
    static constexpr std::size_t kFsNumberSize = 16;

    std::uint8_t phase = fsphase::Invalid;
    std::uint8_t currentDocument = 0;
    bool documentDataReceived = false;
    bool shiftOpen = false;
    std::uint8_t warningFlags = 0;
    std::time_t lastDocumentTime = 0;
    std::string fsNumber;
    std::uint32_t lastDocumentNumber = 0;

    bool isFiscal() const { return phase > fsphase::LastNonFiscal; }
    bool isValid() const;
    bool operator==(const FsStatusBlock&) const = default;
};

// Answer of command 0x32, plus the days left from command 0x3B.
struct FsLifetime {
    static constexpr std::size_t kAnswerSize = 5;

    std::time_t endDate = 0;
    int remainingReregistrations = 0;
    int registrationsDone = 0;
    int daysLeft = -1;
    bool operator==(const FsLifetime&) const = default;
};

// Answer of command 0x3D.
struct FsMemoryResource {
    static constexpr std::size_t kMinAnswerSize = 8;
    static constexpr std::size_t kFullAnswerSize = 9;

    std::uint32_t resource1 = 0;
    std::uint32_t resource2 = 0;
    int resource3 = -1;
    bool operator==(const FsMemoryResource&) const = default;
};

// Answer of command 0x10.
struct FsShiftStatus {
    static constexpr std::size_t kMinAnswerSize = 5;

    bool shiftOpen = false;
    int shiftNumber = -1;
    int receiptNumber = -1;
    bool operator==(const FsShiftStatus&) const = default;
};

// Answer of command 0x20 (exchange with the fiscal data operator).
struct FsExchangeStatus {
    static constexpr std::size_t kMinAnswerSize = 13;

    std::uint8_t exchangeFlags = 0;
    bool readingMessage = false;
    std::uint16_t pendingCount = 0;
    std::uint32_t firstPendingNumber = 0;
    std::time_t firstPendingTime = 0;
    bool operator==(const FsExchangeStatus&) const = default;
};

// Answer of command 0xBA (exchange of marking notifications).
struct FsLabelsExchangeStatus {
    static constexpr std::size_t kAnswerSize = 13;

    std::uint8_t labelsFlags = 0;
    std::uint16_t pendingNotifications = 0;
    std::uint32_t firstNotificationNumber = 0;
    std::time_t firstNotificationTime = 0;
    std::uint8_t labelsLastByte = 0;
    bool operator==(const FsLabelsExchangeStatus&) const = default;
};

// Decoders: clear `out`, decode `data`, set `out` only on FsDecode::Ok.
FsDecode decodeStatusBlock(BytesView data, std::optional<FsStatusBlock>& out);
FsDecode decodeLifetime(BytesView data, std::optional<FsLifetime>& out);
FsDecode decodeMemoryResource(BytesView data, std::optional<FsMemoryResource>& out);
FsDecode decodeShiftStatus(BytesView data, std::optional<FsShiftStatus>& out);
FsDecode decodeExchangeStatus(BytesView data, std::optional<FsExchangeStatus>& out);
FsDecode decodeLabelsExchangeStatus(BytesView data, std::optional<FsLabelsExchangeStatus>& out);

// Format version codes of the fiscal data format.
namespace ffd {
inline constexpr std::uint8_t V105 = 1;
inline constexpr std::uint8_t V11 = 3;
inline constexpr std::uint8_t V12 = 4;
// The code kept for a received version byte: itself when known, else 0.
std::uint8_t keepKnown(std::uint8_t code);
}  // namespace ffd

struct FsFullStatus {
    // Value of lastReadError before the first complete read.
    static constexpr std::uint16_t kNeverRead = 30;

    std::optional<FsStatusBlock> statusBlock;
    std::optional<FsLifetime> lifetime;
    std::string fsVersion;
    bool fsVersionFlag = true;
    std::string releaseText;
    std::string fsNumber;
    std::array<std::uint8_t, 2> formatVersions{0, 0};
    std::optional<FsMemoryResource> memoryResource;
    std::optional<FsShiftStatus> shiftStatus;
    std::optional<FsExchangeStatus> exchangeStatus;
    std::optional<FsLabelsExchangeStatus> labelsExchangeStatus;
    std::string registerSerial;
    std::time_t shiftOpenTime = 0;
    std::time_t shiftCloseTime = 0;
    std::uint16_t lastReadError = kNeverRead;

    // A status block is present and its phase is above 2.
    bool isFiscalMode() const;
    // The number from command 0x31, else the one inside the status block.
    std::string fsNumberText() const;
    // Keeps the lifetime only when its end date and remaining
    // re-registrations are both above 0; otherwise it becomes absent.
    void storeLifetime(const FsLifetime& l);
    void setStatusBlock(const FsStatusBlock& b) { statusBlock = b; }
    void setMemoryResource(const FsMemoryResource& m) { memoryResource = m; }
    void setShiftStatus(const FsShiftStatus& s) { shiftStatus = s; }
    void setExchangeStatus(const FsExchangeStatus& e) { exchangeStatus = e; }
    void setLabelsExchangeStatus(const FsLabelsExchangeStatus& l) { labelsExchangeStatus = l; }
    // Registrations done according to the lifetime record (0 when absent).
    int registrationsDone() const { return lifetime ? lifetime->registrationsDone : 0; }
};
