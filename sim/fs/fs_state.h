#pragma once
// Everything the virtual fiscal storage remembers, and how it keeps it on
// disk: DIR/fs-state.json and one file per finished document in
// DIR/fs-archive/, each replaced atomically (temporary file, fsync, rename,
// fsync of the folder). A new document's file is written before the state
// that counts it, so a kill at any moment leaves either the state before a
// command or the state after it; a document file beyond the count is a
// leftover of such a kill and is written over by the next document.

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/durable_file.h"

namespace fssim {

// Sums of one operation kind (income, income return, expense, expense return),
// in kopecks.
struct FsOpSums {
    std::uint32_t count = 0;
    std::uint64_t total = 0, cash = 0, electronic = 0, prepayment = 0, credit = 0, other = 0;
    std::uint64_t vat20 = 0, vat10 = 0, turnoverVat0 = 0, turnoverNoVat = 0, vat20of120 = 0, vat10of110 = 0;
    bool operator==(const FsOpSums&) const = default;
};

struct FsTotals {
    std::uint32_t receipts = 0;          // receipts and correction receipts
    std::array<FsOpSums, 4> ops{};       // by operation type 1..4
    std::uint32_t corrections = 0;       // correction receipts alone
    std::array<FsOpSums, 4> corrOps{};   // their sums (count, total and payments used)
    bool operator==(const FsTotals&) const = default;
};

// One finished document in the archive.
struct FsArchivedDoc {
    std::uint32_t number = 0;
    std::uint8_t type = 0;
    Bytes dateTime;   // FsDateTime, 5 bytes
    std::uint32_t sign = 0;
    Bytes tlvs;       // the requisites as the storage composed them (wire form)
    Bytes fields;     // the find-document answer after type and acknowledgement flag
    bool acknowledged = false;
    Bytes ticketTime; // FsDateTime of the OFD ticket
    Bytes ticketSign; // 18 bytes
};

// One registration or re-registration, in the order they were done.
struct FsRegistration {
    std::uint32_t docNumber = 0;
    Bytes result;     // answer of the registration-result read (date-time first)
};

// The document open between a begin command and its finishing command.
struct FsOpenDoc {
    std::uint8_t kind = 0;     // document type being made (1, 11, 2, 5, 3, 31, 21, 6)
    Bytes dateTime;            // from the begin command (empty when it carries none)
    Bytes tlvs;                // requisites received so far
    bool dataReceived = false;
    std::uint8_t reportKind = 0;  // registration report kind of 0xA2
    Bytes marking;             // marking-code requests (not part of the document)
    // Where in `tlvs` the 1059 of the last marked line (0xB7 kind 2) sits,
    // and whether a new marked line (kind 1) has begun since: a second
    // kind 2 for the same line replaces its 1059.
    std::int64_t markedItemAt = -1;
    bool markedLineBegun = false;
};

struct FsState {
    std::uint8_t phase = 1;
    Bytes fsNumber;            // 16 characters
    Bytes versionText;         // 16 bytes
    Bytes releaseText;         // 48 bytes
    std::uint8_t ffdInUse = 4;
    std::uint8_t ffdMax = 4;
    Bytes validUntil;          // FsDate, empty before the first registration
    int validityMonths = 36;
    std::uint8_t reregistrationsLeft = 11;
    std::uint8_t registrationsDone = 0;
    std::uint8_t warnings = 0;
    Bytes signKey;

    bool shiftOpen = false;
    std::uint16_t shiftNumber = 0;
    Bytes shiftOpenTime;       // FsDateTime of the open shift's report
    std::uint16_t receiptsInShift = 0;
    std::uint32_t docsInShift = 0;

    std::uint32_t lastDocNumber = 0;
    Bytes lastDocTime;         // FsDateTime, 5 zero bytes before the first document

    std::optional<FsOpenDoc> openDoc;
    // Documents are never changed in place: a changed one (its acknowledgement)
    // is replaced, so copies of the state share the unchanged ones.
    std::vector<std::shared_ptr<const FsArchivedDoc>> archive;
    std::vector<FsRegistration> registrations;
    FsTotals shiftTotals;
    FsTotals fsTotals;

    std::uint8_t ofdConnection = 0;  // as last set by the transport-status command

    // The current registration, as the storage needs it for later documents.
    Bytes userInn;             // 12 characters
    Bytes regNumber;           // 20 characters
    std::uint32_t usageFlags = 0;
    std::uint8_t workModes = 0;
};

// A fresh storage, ready for fiscalisation.
FsState makeFreshState(const std::string& fsNumber, const Bytes& signKey);

// Loads the state kept in `dir`; false (with a reason) when there is none
// (`missing` set) or when it is not a state this device wrote.
bool loadState(const std::string& dir, FsState& s, bool& missing, std::string& error);
// Keeps `next` in `dir`, writing only the documents that differ from `kept`.
bool saveState(const std::string& dir, const FsState& kept, const FsState& next, std::string& error);
std::string statePath(const std::string& dir);
std::string archivePath(const std::string& dir, std::uint32_t number);

// Atomic replacement of `path` (temporary file, sync, rename, folder sync),
// with the mode `access` gives on every replacement; false with a reason
// when any step failed, and then the temporary file is gone and the old
// file untouched. Every file of the virtual devices is written this way.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error,
                         platform::durable::Access access = platform::durable::Access::Everyone);

}  // namespace fssim
