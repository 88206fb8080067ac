#pragma once
// The register's interface to the fiscal storage: one checked exchange (exec)
// that turns transport and answer errors into result codes, and one operation
// per storage command the register sends. Used only from the core loop.

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "codec/tlv.h"
#include "fs/fs_archive.h"
#include "fs/fs_counters.h"
#include "fs/fs_msg.h"
#include "fs/fs_port.h"
#include "codec/fs_status.h"

class RegData;

// Answer timeout of an exchange; the second value is carried along unused.
struct FsTimeouts {
    std::uint32_t answerMs = 2000;
    std::uint32_t extraMs = 1000;
};

// Answer timeouts of the storage commands.
namespace fstimeout {
inline constexpr std::uint32_t Short = 2000;       // status reads, cancel
inline constexpr std::uint32_t Labels = 5000;
inline constexpr std::uint32_t Exchange = 8000;
inline constexpr std::uint32_t Passthrough = 10000;
inline constexpr std::uint32_t NextTlv = 10000;
inline constexpr std::uint32_t BeginTlv = 20000;
inline constexpr std::uint32_t BeginRegistration = 20000;
inline constexpr std::uint32_t Document = 30000;   // begin/make documents, archive reads
inline constexpr std::uint32_t Long = 60000;       // counters, registration parameters
}  // namespace fstimeout

// FFD document types of the storage archive.
namespace doctype {
inline constexpr std::uint8_t Registration = 1;
inline constexpr std::uint8_t ShiftOpen = 2;
inline constexpr std::uint8_t Receipt = 3;
inline constexpr std::uint8_t StrictForm = 4;
inline constexpr std::uint8_t ShiftClose = 5;
inline constexpr std::uint8_t FsClose = 6;
inline constexpr std::uint8_t ReRegistration = 11;
inline constexpr std::uint8_t CalcReport = 21;
inline constexpr std::uint8_t CorrectionReceipt = 31;
inline constexpr std::uint8_t CorrectionStrictForm = 41;
}  // namespace doctype

class FsDriver {
public:
    // The registration tags read back from the storage at start.
    static constexpr std::array<std::uint16_t, 31> kRegParameterTags = {
        1001, 1002, 1009, 1012, 1013, 1017, 1018, 1021, 1036, 1037, 1040,
        1041, 1046, 1048, 1056, 1060, 1062, 1077, 1117, 1187, 1188, 1189,
        1190, 1203, 1209, 1213, 1274, 1275, 1290, 1205, 1157};

    FsDriver();
    // A driver on another line (tests, tools).
    explicit FsDriver(std::unique_ptr<FsPort> port);
    FsDriver(const FsDriver&) = delete;
    FsDriver& operator=(const FsDriver&) = delete;

    bool isPortOpen() const;
    rc::Code exec(const FsReq& req, FsRep& rep, FsTimeouts t);
    // The virtual register's tests of a silent or slow storage cut every
    // answer time-out of the process to `ms`, so that waiting out a 60 s
    // counter read takes a second (0: the real time-outs).
    static void capAnswerTimeouts(std::uint32_t ms);
    const std::string& lastError() const { return lastError_; }

    // ---- documents ----
    rc::Code beginFsClose();
    rc::Code cancelDocument();
    rc::Code beginShiftOpen(std::time_t t);
    rc::Code beginShiftClose(std::time_t t);
    rc::Code beginReceipt(std::time_t t);
    rc::Code beginCalcReport(std::time_t t);
    // The answer is also left in `rep`; on an exchange error its code is the
    // low byte of the result.
    rc::Code beginRegistration(std::uint8_t kind, FsRep& rep);
    rc::Code queryBeforeCancel();
    rc::Code resetBeforeCancel();
    // Marking-code data (kind 1 or 2, one TLV). On answer 0x0B with data,
    // `check` gets its first two bytes.
    rc::Code sendMarkingCode(std::uint8_t kind, BytesView tlv, std::uint16_t& check);

    // ---- status ----
    rc::Code readShiftStatus(std::optional<FsShiftStatus>& out);
    rc::Code readExchangeStatus(std::optional<FsExchangeStatus>& out);
    rc::Code readStatus(std::optional<FsStatusBlock>& out);
    rc::Code readFsNumber(std::string& out);
    rc::Code readLifetime(std::optional<FsLifetime>& out);
    rc::Code readVersion(std::string& text, bool& flag);
    rc::Code readCounters(std::uint8_t kind, FsCountersAnswer& out);
    rc::Code readFormatVersions(std::array<std::uint8_t, 2>& out);
    // Days left of the validity period, counted from `now`; -1 until read.
    rc::Code readRemainingDays(std::time_t now, int& days);
    rc::Code readMemoryResource(std::optional<FsMemoryResource>& out);
    rc::Code readReleaseText(std::string& out);
    rc::Code readLabelsExchangeStatus(std::optional<FsLabelsExchangeStatus>& out);

    // ---- archive ----
    // The archive document of that number; `lines` become its header lines.
    rc::Code findDocument(std::uint32_t number, FsArchiveDocument& out, std::vector<Bytes> lines = {});
    // The OFD acknowledgement of a document: at least 27 bytes.
    rc::Code readOfdTicket(std::uint32_t number, Bytes& out);
    rc::Code readOfdTicket(std::uint32_t number, FsArchiveOfdTicket& out);
    // The registration report data (0 = the latest registration).
    rc::Code readRegistrationReport(std::uint8_t regNumber, Bytes& out);
    // The same, decoded; an answer that holds no registration gives 0x5FF.
    rc::Code readRegistrationReport(std::uint8_t regNumber, FsArchiveDocument& out,
                                    std::vector<Bytes> lines = {});
    rc::Code readRegParameter(std::uint8_t regNumber, std::uint16_t tag, Tlv& out);
    // The registration tags in their fixed order; tags the storage does not
    // hold are skipped.
    rc::Code readRegParameterList(std::uint8_t regNumber, TlvList& out);
    rc::Code readRegParameters(std::uint8_t regNumber, RegData& out);
    // The registration-copy read: the registration result first (its
    // document in `report`), then the registration tags.
    rc::Code readRegParameters(std::uint8_t regNumber, FsArchiveDocument& report, TlvList& tlvs);
    rc::Code readDocumentTlv(std::uint32_t number, std::uint16_t& docType, TlvList& out);
    rc::Code findDocumentBackwards(std::uint8_t docType, std::uint32_t start, const FsFullStatus& status,
                                   FsArchiveDocument& out);
    rc::Code readShiftDocumentTimes(const FsFullStatus* status, std::time_t& openTime,
                                    std::time_t& closeTime);

    // The start-up and refresh read of everything the register keeps about
    // the storage. `workModes` and `usageFlags` are those of registration data.
    rc::Code readFsInfo(std::shared_ptr<FsFullStatus>& status, std::uint32_t workModes,
                        std::uint32_t usageFlags, std::string& errorText);

private:
    rc::Code simple(std::uint8_t code, Bytes data, std::uint32_t timeoutMs);
    rc::Code query(std::uint8_t code, Bytes data, std::uint32_t timeoutMs, FsRep& rep);

    std::unique_ptr<FsPort> port_;
    std::string lastError_;
};
