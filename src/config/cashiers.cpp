/*
 * Keeps cashier records in a file of fixed-size slots and answers logins from a cache in memory.
 * encodeCashier and decodeCashier translate between a Cashier and its slot, and the reading and
 * writing functions are built on them. A login fills the cache on its first successful read of a
 * number, and a successful write refreshes that entry, so the two stay in step as long as changes
 * go through writeCashier. gCashierMutex covers file and cache together.
 */
#include "config/cashiers.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "config/build_settings.h"
#include "config/file_io.h"
#include "base/cp866.h"
#include "platform/platform.h"

using namespace cp866::literals;

namespace config {
namespace {

constexpr std::string_view kFileName = "CASHIERS";
constexpr mode_t kPrivateMode = 0600;
constexpr std::string_view kAdminName = "СИС. АДМИНИСТРАТОР"_cp866;
constexpr std::string_view kAdminLogin = "su";

// Field offsets and sizes inside one record.
constexpr std::size_t kOffNumber = 0;
constexpr std::size_t kOffRights = 1;
constexpr std::size_t kOffPassword = 5;
constexpr std::size_t kOffName = 13, kSizeName = 256;
constexpr std::size_t kOffLogin = 269, kSizeLogin = 32;
constexpr std::size_t kOffPasswordText = 301, kSizePasswordText = 32;
constexpr std::size_t kOffInn = 333, kSizeInn = 12;

std::mutex gCashierMutex;                  // the cache and every access to the file
std::map<unsigned, Cashier> gCashierCache;

std::string path() { return platform::paths().nvFile(kFileName); }

// Copies without a terminator and leaves the rest of the field alone; the NUL padding comes from
// the zeroed record that encodeCashier passes in.
void putText(Bytes& rec, std::size_t off, std::size_t maxLen, std::string_view text) {
    const std::size_t n = std::min(maxLen, text.size());
    std::copy_n(text.data(), n, rec.begin() + static_cast<std::ptrdiff_t>(off));
}

// The text of a field up to its first NUL, never beyond `maxLen` bytes.
std::string getText(BytesView rec, std::size_t off, std::size_t maxLen) {
    // Without a NUL in the field, find gives npos and substr keeps the whole field, which is how a
    // 12-byte taxpayer number comes back complete.
    const BytesView field = rec.substr(off, maxLen);
    return std::string(field.substr(0, field.find('\0')));
}

// The caller must already hold gCashierMutex; it is not recursive, so locking it here again would
// hang or worse.
std::optional<Cashier> readRecordLocked(unsigned number) {
    if (!isCashierNumber(number)) return std::nullopt;
    const fileio::File f = fileio::openExisting(path());
    if (!f.isOpen()) return std::nullopt;
    // Record 20 starts at 19 * 345 = 6555 and ends with the file at 6900. A short read yields
    // fewer than 345 bytes, which decodeCashier turns into nothing.
    auto c = decodeCashier(f.readAt((number - 1) * kCashierRecordSize, kCashierRecordSize));
    if (c) c->number = static_cast<std::uint8_t>(number);
    return c;
}

}  // namespace

// The taxpayer number may be blank. The default records 1..19 fail here, so a login with password
// 0 does not match them.
bool Cashier::complete() const {
    return isCashierNumber(number) && rights != 0 && password != 0 && !name.empty() &&
           !login.empty() && !passwordText.empty();
}

Bytes encodeCashier(const Cashier& c) {
    Bytes rec(kCashierRecordSize, '\0');
    rec[kOffNumber] = static_cast<char>(c.number);
    // Lowest byte first: rights 0x1FFF are stored as FF 1F 00 00.
    for (int i = 0; i < 4; ++i) {
        rec[kOffRights + static_cast<std::size_t>(i)] = static_cast<char>((c.rights >> (8 * i)) & 0xFF);
        rec[kOffPassword + static_cast<std::size_t>(i)] =
            static_cast<char>((c.password >> (8 * i)) & 0xFF);
    }
    // One byte less than the field is offered, so the last byte stays 0 as terminator; the
    // taxpayer number below may fill its field.
    putText(rec, kOffName, kSizeName - 1, c.name);
    putText(rec, kOffLogin, kSizeLogin - 1, c.login);
    putText(rec, kOffPasswordText, kSizePasswordText - 1, c.passwordText);
    putText(rec, kOffInn, kSizeInn, c.inn);
    return rec;
}

std::optional<Cashier> decodeCashier(BytesView rec) {
    if (rec.size() != kCashierRecordSize) return std::nullopt;
    Cashier c;
    c.number = le::get8(rec, kOffNumber);
    c.rights = le::get32(rec, kOffRights);
    c.password = le::get32(rec, kOffPassword);
    // The last byte of each text field is its terminator, whatever it holds.
    c.name = getText(rec, kOffName, kSizeName - 1);
    c.login = getText(rec, kOffLogin, kSizeLogin - 1);
    c.passwordText = getText(rec, kOffPasswordText, kSizePasswordText - 1);
    c.inn = getText(rec, kOffInn, kSizeInn);
    return c;
}

Bytes defaultCashierFile() {
    Bytes file;
    file.reserve(kCashierFileSize);
    // Empty records still take a full slot, which puts the administrator's record at the offset
    // readRecordLocked computes for number 20.
    for (unsigned n = kFirstCashier; n < kAdminCashier; ++n) {
        Cashier empty;
        empty.number = static_cast<std::uint8_t>(n);
        file += encodeCashier(empty);
    }
    Cashier admin;
    admin.number = kAdminCashier;
    admin.rights = rights::All;
    admin.password = initialAdminPassword();
    admin.name = std::string(kAdminName);
    admin.login = std::string(kAdminLogin);
    admin.passwordText = std::to_string(admin.password);
    file += encodeCashier(admin);
    return file;
}

bool prepareCashiers() {
    std::lock_guard lk(gCashierMutex);
    const std::string p = path();
    if (fileio::exists(p)) {
        // Made readable by everyone before files like it were kept private.
        (void)::chmod(p.c_str(), kPrivateMode);
        return true;
    }
    return fileio::createWhole(p, defaultCashierFile(), platform::durable::Access::OwnerOnly);
}

std::optional<Cashier> readCashierRecord(unsigned number) {
    std::lock_guard lk(gCashierMutex);
    return readRecordLocked(number);
}

std::optional<Cashier> findCashier(unsigned number, std::uint32_t password, bool* unreadable) {
    std::lock_guard lk(gCashierMutex);
    if (unreadable) *unreadable = false;
    auto it = gCashierCache.find(number);
    if (it == gCashierCache.end()) {
        auto rec = readRecordLocked(number);
        if (!rec) {
            // A number outside 1..20 has no record to read, so it is not reported as a fault of
            // the memory.
            if (unreadable) *unreadable = isCashierNumber(number);
            return std::nullopt;
        }
        // Cached before the password is compared, so repeated wrong passwords do not read the file
        // again. A failed read is not cached, and the next login tries the file once more.
        it = gCashierCache.emplace(number, *rec).first;
    }
    const Cashier& c = it->second;
    if (c.password != password || !c.complete()) return std::nullopt;
    return c;
}

bool writeCashier(const Cashier& c) {
    if (!isCashierNumber(c.number)) return false;
    std::lock_guard lk(gCashierMutex);
    const Bytes rec = encodeCashier(c);
    // The true demands an existing file: otherwise a missing one would be created with this record
    // and zeros before it, without an administrator.
    if (!fileio::replaceRange(path(), (c.number - 1u) * kCashierRecordSize, rec, true,
                              platform::durable::Access::OwnerOnly))
        return false;
    // The cache holds what a later read of the file gives back.
    gCashierCache[c.number] = *decodeCashier(rec);
    return true;
}

void clearCashierCache() {
    std::lock_guard lk(gCashierMutex);
    gCashierCache.clear();
}

}  // namespace config
