/*
 * Keeps two small settings files and answers host reads and writes on them by number. The register
 * setting is served from one shared cache behind a mutex, and a save reaches that cache only after
 * the file has been replaced. The printer settings have no cache: each get or set reads the file
 * again, and a stored paper width is then passed to the print layout.
 */
#include "config/settings.h"

#include <mutex>

#include "config/file_io.h"
#include "platform/platform.h"
#include "print/paper_width.h"

namespace config {
namespace {

constexpr std::string_view kFrFile = "FR_SETTINGS";
constexpr std::string_view kPrinterFile = "PRINTER_SETTINGS";
// One byte of paper width plus kSecondSize bytes for the second setting: 1 + 4 = 5.
constexpr std::size_t kPrinterFileSize = 5;
constexpr std::size_t kSecondSize = 4;

std::mutex gSettingsMutex;
// Points to a const object that is replaced, not edited, so a caller holding an earlier pointer
// keeps a consistent snapshot. Empty means not loaded yet. Guarded by gSettingsMutex.
std::shared_ptr<const FrSettings> gFrCache;

std::string frPath() { return platform::paths().nvFile(kFrFile); }
std::string printerPath() { return platform::paths().nvFile(kPrinterFile); }

}  // namespace

// Takes no lock, because getFrSettings and reloadFrSettings call it while holding the
// non-recursive gSettingsMutex; calling either of them from here would deadlock.
FrSettings loadFrSettings() {
    FrSettings s;
    const fileio::File f = fileio::openExisting(frPath());
    const Bytes b = f.readAt(0, 1);
    if (b.size() == 1) s.roundingMode = le::get8(b, 0);
    return s;
}

std::shared_ptr<const FrSettings> getFrSettings() {
    std::lock_guard lk(gSettingsMutex);
    if (!gFrCache) gFrCache = std::make_shared<const FrSettings>(loadFrSettings());
    return gFrCache;
}

void reloadFrSettings() {
    std::lock_guard lk(gSettingsMutex);
    gFrCache = std::make_shared<const FrSettings>(loadFrSettings());
}

bool saveFrSettings(const FrSettings& s) {
    Bytes b;
    le::put8(b, s.roundingMode);
    if (!fileio::replaceRange(frPath(), 0, b, false)) return false;
    std::lock_guard lk(gSettingsMutex);
    gFrCache = std::make_shared<const FrSettings>(s);
    return true;
}

std::uint8_t roundingMode() { return getFrSettings()->roundingMode; }

void clearFrSettingsCache() {
    std::lock_guard lk(gSettingsMutex);
    gFrCache.reset();
}

std::optional<Bytes> getFrSetting(std::uint8_t number) {
    if (number != kSettingRoundingMode) return std::nullopt;
    Bytes b;
    le::put8(b, getFrSettings()->roundingMode);
    return b;
}

rc::Code setFrSetting(std::uint8_t number, BytesView value) {
    // An empty value gets the same answer as an unknown number; bytes after the first are ignored.
    if (number != kSettingRoundingMode || value.empty()) return rc::UnsupportedRecord;
    FrSettings s = *getFrSettings();
    s.roundingMode = le::get8(value, 0);
    // An unwritable file keeps the old value, in memory too.
    return saveFrSettings(s) ? rc::Ok : rc::SettingWriteFailed;
}

PrinterSettings loadPrinterSettings() {
    PrinterSettings s;
    const fileio::File f = fileio::openExisting(printerPath());
    const Bytes b = f.readAt(0, kPrinterFileSize);
    if (b.size() >= 1) s.paperWidth = le::get8(b, 0);
    // Needs all its bytes: a file of 3 bytes gives the width and leaves `second` at 0.
    if (b.size() >= 1 + kSecondSize) s.second = le::get32(b, 1);
    return s;
}

bool savePrinterSettings(const PrinterSettings& s) {
    Bytes b;
    le::put8(b, s.paperWidth);
    le::put32(b, s.second);
    return fileio::replaceRange(printerPath(), 0, b, false);
}

void applyPrinterSettings() { print::setDefaultPaperWidth(loadPrinterSettings().paperWidth); }

std::optional<Bytes> getPrinterSetting(std::uint8_t number) {
    const PrinterSettings s = loadPrinterSettings();
    Bytes b;
    if (number == kSettingPaperWidth) le::put8(b, s.paperWidth);
    else if (number == kSettingPrinterSecond) le::put32(b, s.second);
    else return std::nullopt;
    return b;
}

rc::Code setPrinterSetting(std::uint8_t number, BytesView value) {
    // Both settings are loaded first because a save writes all five bytes; the one the host did
    // not name keeps its stored value.
    PrinterSettings s = loadPrinterSettings();
    if (number == kSettingPaperWidth) {
        if (value.empty()) return rc::BadData;
        s.paperWidth = le::get8(value, 0);
    } else if (number == kSettingPrinterSecond) {
        if (value.size() < kSecondSize) return rc::BadData;
        s.second = le::get32(value, 0);
    } else {
        return rc::UnsupportedRecord;
    }
    // The width takes effect only once stored: a width in memory alone would
    // be lost by the next restart.
    if (!savePrinterSettings(s)) return rc::SettingWriteFailed;
    if (number == kSettingPaperWidth) print::setDefaultPaperWidth(s.paperWidth);
    return rc::Ok;
}

}  // namespace config
