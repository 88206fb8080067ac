/*
 * Turns numeric command codes into the English names that the tools print. Two constant tables,
 * one for the storage's commands and one for the register's own host commands, are searched by the
 * same lookup template. A host code is tried in the host table first; if it is missing there and
 * lies below 0x100, the storage table is asked and the name gets a "storage: " prefix. Whatever
 * remains gets a fixed text, so commandName does not return an empty string. The tables are
 * compile-time constants, so calls from several threads need no lock.
 */
#include "hostclient/command_names.h"

#include "base/command_codes.h"
#include "fs/fs_msg.h"

namespace hostclient {

namespace {

// The name is a view of a string literal, which lives as long as the program, so it can be handed
// out without a copy.
struct Named {
    std::uint16_t code;
    std::string_view name;
};

namespace sc = fs::cmd;

// The order of the entries has no meaning for the search, except that the first of two entries
// with the same code would win. A new name must not be empty, because the callers take an empty
// view as "not found".
constexpr Named kStorageCommands[] = {
    {sc::BeginFsClose, "begin storage close"},
    {sc::CloseFiscalMode, "close fiscal mode"},
    {sc::CancelDocument, "cancel document"},
    {sc::DocumentData, "document data"},
    {sc::ShiftParameters, "shift parameters"},
    {sc::BeginShiftOpen, "begin shift open"},
    {sc::OpenShift, "open shift"},
    {sc::BeginShiftClose, "begin shift close"},
    {sc::CloseShift, "close shift"},
    {sc::BeginReceipt, "begin receipt"},
    {sc::MakeReceipt, "make receipt"},
    {sc::BeginCalcReport, "begin settlements report"},
    {sc::MakeCalcReport, "make settlements report"},
    {sc::ExchangeStatus, "OFD exchange status"},
    {sc::TransportState, "OFD transport state"},
    {sc::BeginMessage, "begin OFD message"},
    {sc::ReadMessage, "read OFD message"},
    {sc::CancelMessage, "cancel OFD message"},
    {sc::EndMessage, "end OFD message"},
    {sc::WriteTicket, "write OFD ticket"},
    {sc::Status, "status"},
    {sc::FsNumber, "storage number"},
    {sc::Lifetime, "lifetime"},
    {sc::Version, "version"},
    {sc::Counters, "counters"},
    {sc::FormatVersions, "format versions"},
    {sc::RemainingDays, "days left"},
    {sc::MemoryResource, "memory resource"},
    {sc::ReleaseText, "release text"},
    {sc::FindDocument, "find document"},
    {sc::OfdTicket, "OFD ticket of a document"},
    {sc::RegistrationReport, "registration result"},
    {sc::RegistrationParameter, "registration parameter"},
    {sc::BeginDocumentTlv, "begin document TLV read"},
    {sc::NextDocumentTlv, "next document TLVs"},
    {sc::BeginRegistration, "begin registration"},
    {sc::MakeRegistration, "make registration"},
    {sc::QueryBeforeCancel, "query before cancel"},
    {sc::ResetBeforeCancel, "reset before cancel"},
    {sc::MarkingCodeData, "marking code data"},
    {sc::LabelsExchangeStatus, "labels exchange status"},
};

// The register's own host commands (documents, archive, cash, configuration,
// printer, identity); every other code below 0x100 is the storage's.
constexpr Named kHostCommands[] = {
    {4, "begin storage close"},
    {5, "finish storage close"},
    {6, "cancel document"},
    {7, "document TLV data"},
    {17, "begin shift open"},
    {18, "finish shift open"},
    {19, "begin shift close"},
    {20, "finish shift close"},
    {21, "begin receipt"},
    {22, "finish receipt"},
    {23, "begin correction receipt"},
    {24, "begin settlements report"},
    {25, "finish settlements report"},
    {64, "archive document"},
    {65, "OFD ticket of a document"},
    {67, "registration result"},
    {162, "begin registration"},
    {163, "finish registration"},
    {183, "item data"},
    {0x100, "shift times"},
    {cmd::Config101, "read cashier record"},
    {cmd::Config102, "write cashier record"},
    {cmd::Config103, "read clock"},
    {cmd::SetDateTime, "set clock"},
    {0x105, "copy of a document"},
    {0x106, "copy of a registration report"},
    {cmd::ModelIdentity, "model identity"},
    {cmd::DeviceIdentity, "device identity"},
    {cmd::FirmwareVersion, "firmware version"},
    {cmd::WriteModelIdentity, "write model identity"},
    {cmd::Config140, "read register setting"},
    {cmd::Config141, "write register setting"},
    {0x1A2, "cash status"},
    {0x1A3, "cash in"},
    {0x1A4, "cash out"},
    {0x1B7, "split item data"},
    {cmd::PrinterStatus, "printer status"},
    {cmd::Config1C1, "read printer setting"},
    {cmd::Config1C2, "write printer setting"},
    {cmd::PrintText, "print text"},
    {cmd::PrintRaw, "print raw bytes"},
    {cmd::FinishDocument, "finish printed document"},
    {cmd::PrintImage, "print image"},
    {cmd::PrintBarcode, "print barcode"},
    {cmd::PrintQr, "print QR code"},
};

// Codes at and above this one never reach the storage.
constexpr std::uint16_t kFirstRegisterOnlyCode = 0x100;

// Taking the array by reference lets the compiler deduce its length, so a table can grow without a
// count kept beside it. The scan is linear, which is enough for tables this short.
template <std::size_t N>
std::string_view find(const Named (&table)[N], std::uint16_t code) {
    for (const Named& n : table)
        if (n.code == code) return n.name;
    // An empty view is the sign for "no such code"; callers test it with empty().
    return {};
}

}  // namespace

// The one-byte parameter limits the question to codes 0 to 0xFF. A code that is not in the table
// gives an empty view, and the caller decides what to show.
std::string_view storageCommandName(std::uint8_t code) { return find(kStorageCommands, code); }

// The host table has to come first, because the register handles some codes below 0x100 itself: 21
// gives plain "begin receipt", with no "storage: " in front.
std::string commandName(std::uint16_t code) {
    if (const std::string_view own = find(kHostCommands, code); !own.empty()) return std::string(own);
    if (code < kFirstRegisterOnlyCode) {
        // The cast to one byte loses nothing, because the code has just been found to be below
        // 0x100.
        const std::string_view storage = storageCommandName(static_cast<std::uint8_t>(code));
        // A low code that neither table knows still goes to the storage, so the text says that
        // much and does not call it unknown.
        return storage.empty() ? "passed to the storage" : "storage: " + std::string(storage);
    }
    return "unknown command";
}

}  // namespace hostclient
