#pragma once
// The register's cash-drawer record, kept in the EEPROM right after the
// identity record. The same 48 bytes are its form in host answers.
// SharedState holds the current one.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/result_codes.h"

namespace cash {
// Checked sums of kopeck amounts: false (and `out` untouched) on overflow.
inline bool add(std::int64_t a, std::int64_t b, std::int64_t& out) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return false;
    out = r;
    return true;
}
inline bool sub(std::int64_t a, std::int64_t b, std::int64_t& out) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return false;
    out = r;
    return true;
}
}  // namespace cash

struct CashStatusData {
    static constexpr std::size_t kSize = 48;
    // Offset in the EEPROM: directly after the 70-byte identity record.
    static constexpr long kEepromOffset = 70;

    std::uint16_t shiftCashInCount = 0;
    std::int64_t shiftCashInSum = 0;
    std::uint16_t shiftCashOutCount = 0;
    std::int64_t shiftCashOutSum = 0;
    std::uint16_t totalCashInCount = 0;
    std::int64_t totalCashInSum = 0;
    std::uint16_t totalCashOutCount = 0;
    std::int64_t totalCashOutSum = 0;
    std::int64_t cashInDrawer = 0;  // kopecks

    Bytes toBytes() const;
    // Exactly kSize bytes; 48 bytes of 0xFF (never written) read as zeros.
    static std::optional<CashStatusData> fromBytes(BytesView b);

    // Count the operation and add it to the sums and the drawer. A sum that
    // would leave the 64-bit range refuses with BadData and leaves the record
    // as it was.
    rc::Code cashIn(std::int64_t amount);
    rc::Code cashOut(std::int64_t amount);
    void newShift();

    bool operator==(const CashStatusData&) const = default;
};

// EEPROM operations (the EEPROM file of the platform paths).
std::optional<CashStatusData> readCashStatus();
bool writeCashStatus(const CashStatusData& c);
bool clearCashStatus();

// The storage's shift number the record's per-shift figures belong to, kept
// in /nv/CASH_SHIFT (4 bytes, little-endian) because the EEPROM record has no
// room for it. Written when a shift opens, after the record.
std::optional<std::uint32_t> readCashShift();
bool writeCashShift(std::uint32_t shift);

// Start-up repair of a crash between the storage signing a shift opening and
// the record being updated: when the storage's current shift differs from
// the one the figures belong to, the per-shift figures start from zero
// (totals and the drawer stay) and the record is tied to the storage's
// shift. Without a stored shift (a register from before) the record is tied
// to the current shift as it is. True when the figures were reset.
bool alignCashShift(std::uint32_t storageShift);
