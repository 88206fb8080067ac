#pragma once
// The register setting (/nv/FR_SETTINGS, one byte: the rounding mode) with its
// process-wide cache, and the printer settings (/nv/PRINTER_SETTINGS, five
// bytes: paper width, then a 32-bit little-endian second setting).
// A missing file means the defaults; the first save creates it.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/result_codes.h"

namespace config {

// Setting numbers as the host names them.
inline constexpr std::uint8_t kSettingRoundingMode = 1;
inline constexpr std::uint8_t kSettingPaperWidth = 1;
inline constexpr std::uint8_t kSettingPrinterSecond = 2;

struct FrSettings {
    // 1 rounds amounts half to even, any other value half up.
    std::uint8_t roundingMode = 0;
};

FrSettings loadFrSettings();
// The cached settings, loaded on first use.
std::shared_ptr<const FrSettings> getFrSettings();
void reloadFrSettings();
// Writes the file, then the cache. When the file cannot be written nothing
// changes (file and cache keep the old value) and the answer is false.
bool saveFrSettings(const FrSettings& s);
// The current rounding mode (the receipts' amount rounding asks for it).
std::uint8_t roundingMode();
// Forgets the cached value (a restart of the register; used by tests).
void clearFrSettingsCache();

// Host access by setting number: nothing / UnsupportedRecord for a number
// without a setting. A write whose file cannot be written answers
// SettingWriteFailed and changes nothing.
std::optional<Bytes> getFrSetting(std::uint8_t number);
rc::Code setFrSetting(std::uint8_t number, BytesView value);

struct PrinterSettings {
    std::uint8_t paperWidth = 60;  // above 60 selects the wide layout
    std::uint32_t second = 0;      // stored and reported only
};

// Defaults for whatever the file does not hold.
PrinterSettings loadPrinterSettings();
bool savePrinterSettings(const PrinterSettings& s);
// Loads the printer settings and makes their paper width the print layout's
// default (start of the register).
void applyPrinterSettings();

std::optional<Bytes> getPrinterSetting(std::uint8_t number);
// Setting 1 becomes the print layout's default paper width as soon as it is
// stored; a file that cannot be written answers SettingWriteFailed and
// changes nothing. Setting 2 needs four value bytes (BadData).
rc::Code setPrinterSetting(std::uint8_t number, BytesView value);

}  // namespace config
