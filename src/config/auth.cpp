/*
 * Decides whether the 5-byte prefix of a host command names a cashier with the right password, and
 * hands back that cashier with the rest of the data. authenticate checks length, number and lock
 * in that order before it compares passwords, first with the cashier records and then with the
 * built-in service password. gLimits, guarded by gLimitMutex, carries the wrong-password counts
 * from one call to the next.
 */
#include "config/auth.h"

#include <map>
#include <mutex>
#include <optional>

#include "config/build_settings.h"
#include "platform/platform.h"

namespace config {
namespace {

// Per cashier number (the service selector included). Times are the
// platform's monotonic clock, so setting the wall clock back opens no lock.
struct WrongPasswords {
    unsigned inARow = 0;
    std::optional<std::int64_t> lockedUntilMs;
};

std::mutex gLimitMutex;
std::map<unsigned, WrongPasswords> gLimits;

bool loginsLocked(unsigned number, std::int64_t nowMs) {
    std::lock_guard lk(gLimitMutex);
    const auto it = gLimits.find(number);
    if (it == gLimits.end() || !it->second.lockedUntilMs) return false;
    if (nowMs < *it->second.lockedUntilMs) return true;
    it->second.lockedUntilMs.reset();
    return false;
}

void noteLogin(unsigned number, bool ok, std::int64_t nowMs) {
    std::lock_guard lk(gLimitMutex);
    if (ok) {
        gLimits.erase(number);
        return;
    }
    WrongPasswords& w = gLimits[number];
    // The count restarts as the lock is set: the fifth wrong password in a row locks the number
    // for 30 seconds, and once that has passed it takes five more to lock it again.
    if (++w.inARow >= kMaxWrongPasswords) {
        w.inARow = 0;
        w.lockedUntilMs = nowMs + kLoginLockMs;
    }
}

}  // namespace

void clearLoginLimits() {
    std::lock_guard lk(gLimitMutex);
    gLimits.clear();
}

Cashier makeServiceCashier(std::uint32_t password) {
    Cashier c;
    // Number 1, not 255 or 20, so writeCashierCommand refuses this cashier a rewrite of record 20.
    c.number = kFirstCashier;
    c.rights = rights::CashierRecords | rights::Reports | rights::Settings;
    c.password = password;
    c.name = "SERVICE";
    c.login = "SERVICE";
    c.passwordText = std::to_string(password);
    return c;
}

AuthResult authenticate(BytesView data) {
    AuthResult r;
    // Filled before the checks because writeCashierCommand echoes the payload of a failed login
    // too.
    if (data.size() >= kAuthPrefixSize) r.payload = Bytes(data.substr(kAuthPrefixSize));
    if (data.size() < kAuthPrefixSize) {
        r.code = rc::AuthTooShort;
        return r;
    }
    const unsigned number = le::get8(data, 0);
    const std::uint32_t password = le::get32(data, 1);
    if (!isCashierNumber(number) && number != kServiceCashierSelector) {
        r.code = rc::AuthTooShort;
        return r;
    }
    const std::int64_t nowMs = platform::monotonicMs();
    if (loginsLocked(number, nowMs)) {
        r.code = rc::BadCashier;
        return r;
    }
    bool unreadable = false;
    // Number 255 is outside 1..20, so findCashier gives nothing and leaves unreadable false; the
    // service password comparison then decides.
    if (auto c = findCashier(number, password, &unreadable)) {
        r.code = rc::Ok;
        r.cashier = std::move(*c);
    } else if (number == kServiceCashierSelector && password == servicePassword()) {
        r.code = rc::Ok;
        r.cashier = makeServiceCashier(password);
    } else if (unreadable) {
        // A fault of the register's memory (no descriptor left, an I/O
        // error) says nothing about the password: its own answer, and no
        // step toward the lock-out.
        r.code = rc::CashierUnreadable;
        return r;
    } else {
        r.code = rc::BadCashier;
    }
    noteLogin(number, r.ok(), nowMs);
    return r;
}

}  // namespace config
