#pragma once
// What a user types or hands to fiscalctl, read one way by every subcommand:
// numbers, the login prefix and JSON files. Each refusal is a usage error
// (exit 64) raised before the first byte goes to the register.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

struct CtlOptions;

namespace ctl {

enum class Radix { Decimal, DecimalOrHex };

// Decimal digits (a leading zero changes nothing: "0123" is 123) or, where
// `radix` allows it, "0x" and hex digits; nothing for any other text or a
// value above `max`. C's base 0 would read "0123" as octal, and a password
// typed that way would be stored as another number.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max,
                                         Radix radix = Radix::DecimalOrHex);

// The 5-byte login prefix from --cashier and --password: cashiers 1..20, or
// 255 (the service cashier) where `serviceAllowed`; a decimal 32-bit password.
Bytes loginPrefix(const CtlOptions& opts, bool serviceAllowed);

// The JSON document of FILE. A file that cannot be read (a folder, no
// rights), is not JSON or repeats a key in one object ends fiscalctl with
// status 64 and the reason: with a repeated key the later value would
// silently win.
nlohmann::json readJsonFile(const std::string& path);

}  // namespace ctl
