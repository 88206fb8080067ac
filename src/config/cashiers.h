#pragma once
// Cashier records, their file /nv/CASHIERS and the process-wide cashier cache.
//
// File layout: 20 records of 345 bytes, record n (1..20) at (n-1)*345.
//   0  number (1)          1 rights (4, LE)      5 password (4, LE)
//   9  reserved, 0 (4)    13 name (256)        269 login (32)
//   301 password text (32)                     333 taxpayer number (12)
// Texts are NUL-padded; the last byte of name, login and password text is a
// terminator, the taxpayer number uses all 12 bytes when it needs them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace config {

namespace rights {
inline constexpr std::uint32_t Receipts = 0x1;
inline constexpr std::uint32_t Reports = 0x2;          // calculation report, archive reads
inline constexpr std::uint32_t Settings = 0x4;         // register/printer settings, clock
inline constexpr std::uint32_t Registration = 0x8;     // (re-)registration, storage close
inline constexpr std::uint32_t ReceiptsExtra = 0x10;
inline constexpr std::uint32_t ModelIdentity = 0x20;   // writing the model identity
inline constexpr std::uint32_t ShiftOpen = 0x40;
inline constexpr std::uint32_t ShiftClose = 0x80;
inline constexpr std::uint32_t Correction = 0x100;
inline constexpr std::uint32_t CorrectionExtra = 0x200;
inline constexpr std::uint32_t Unused = 0x400;
inline constexpr std::uint32_t CashierRecords = 0x800;  // records of kind 1
inline constexpr std::uint32_t OtherRecords = 0x1000;   // records of kinds 2 and 3
inline constexpr std::uint32_t All = 0x1FFF;
}  // namespace rights

inline constexpr std::uint8_t kFirstCashier = 1;
inline constexpr std::uint8_t kCashierCount = 20;
inline constexpr std::uint8_t kAdminCashier = 20;  // the system administrator
inline constexpr std::size_t kCashierRecordSize = 345;
inline constexpr std::size_t kCashierFileSize = kCashierRecordSize * kCashierCount;

struct Cashier {
    std::uint8_t number = 0;
    std::uint32_t rights = 0;
    std::uint32_t password = 0;
    std::string name;
    std::string login;
    std::string passwordText;
    std::string inn;

    // Only complete records authenticate.
    bool complete() const;
    bool has(std::uint32_t right) const { return (rights & right) == right; }
    bool operator==(const Cashier&) const = default;
};

inline bool isCashierNumber(unsigned n) { return n >= kFirstCashier && n <= kCashierCount; }

// The 345 bytes of a record: zeros, then the fields cut to their sizes.
Bytes encodeCashier(const Cashier& c);
// Parses a record of exactly 345 bytes; nothing for any other size.
std::optional<Cashier> decodeCashier(BytesView record);

// The file as created on a fresh register: records 1..19 hold only their
// number, record 20 is the administrator with the initial password.
Bytes defaultCashierFile();

// Creates /nv/CASHIERS with the default records when it does not exist.
// The file appears whole or not at all. It holds passwords in the clear, so
// it is readable by its owner only, and an older file is made so as well.
// False when it had to be created and could not be.
bool prepareCashiers();

// Record `number` straight from the file (no cache, no password check), its
// number byte set to `number`. Nothing when the number is out of range or the
// whole record cannot be read.
std::optional<Cashier> readCashierRecord(unsigned number);

// The cashier when `password` matches a complete record. Looks in the cache
// first, else reads the file and caches what it read (matching or not).
// `unreadable` (when given) tells a record that could not be read (the file
// cannot be opened or is short: a fault of the register's memory) from a
// password that does not match.
std::optional<Cashier> findCashier(unsigned number, std::uint32_t password, bool* unreadable = nullptr);

// Writes the record to its slot of the existing file (the file is replaced
// whole, so a failure keeps every old record) and, on success, into the
// cache.
bool writeCashier(const Cashier& c);

// Forgets every cached record (a restart of the register; used by tests).
void clearCashierCache();

}  // namespace config
