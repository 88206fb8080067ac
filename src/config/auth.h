#pragma once
// Cashier authentication of protected host commands. Their command data starts
// with a 5-byte prefix: cashier number (1..20, or 255 for the service
// cashier), then the password as a little-endian 32-bit number.

#include <cstdint>

#include "config/cashiers.h"
#include "base/bytes.h"
#include "base/result_codes.h"

namespace config {

inline constexpr std::size_t kAuthPrefixSize = 5;
inline constexpr std::uint8_t kServiceCashierSelector = 255;
// Password guessing: after this many wrong passwords in a row for one cashier
// number, that number's logins are refused (274, at once and without looking
// at the password) for kLoginLockMs; a success sets the count back to 0.
inline constexpr unsigned kMaxWrongPasswords = 5;
inline constexpr std::int64_t kLoginLockMs = 30'000;

struct AuthResult {
    rc::Code code = rc::BadCashier;
    Cashier cashier;  // the authenticated cashier; no rights unless code is Ok
    Bytes payload;    // the command's own data after the prefix

    bool ok() const { return code == rc::Ok; }
    // False for an unauthenticated request, whatever the right.
    bool has(std::uint32_t right) const { return ok() && cashier.has(right); }
};

AuthResult authenticate(BytesView data);

// Forgets wrong-password counts and locks (a restart of the register; tests).
void clearLoginLimits();

// The service cashier for a given password: never stored, lives for one
// command only.
Cashier makeServiceCashier(std::uint32_t password);

}  // namespace config
