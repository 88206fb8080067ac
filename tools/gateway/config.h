#pragma once
// The gateway's configuration file: the cashiers it may log in as, the
// bearer token, printing. It holds passwords, so it must be readable by its
// owner only (mode 0600 or stricter); anything else is refused.
//
//   {"cashiers": {"20": "30"}, "default_cashier": 20, "token": "…", "print": true}

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/bytes.h"

namespace gateway {

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Config {
    std::map<int, std::uint32_t> passwords;  // cashier number -> password
    std::optional<int> defaultCashier;
    std::string token;                       // empty: no bearer token
    bool print = true;

    // The 5-byte authentication prefix of `cashier`; nothing when the
    // configuration has no password for it.
    std::optional<Bytes> login(int cashier) const;
};

// Reads FILE; throws ConfigError naming the fault (mode, JSON, a field).
Config loadConfig(const std::string& file);

// True for an address only this machine can reach (127.0.0.0/8, ::1, localhost).
bool isLoopback(const std::string& host);

}  // namespace gateway
