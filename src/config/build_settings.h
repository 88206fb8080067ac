#pragma once
// Secrets the register is built with. Their values come from the CMake cache
// (FR_SERVICE_PASSWORD, FR_INITIAL_ADMIN_PASSWORD; see docs/configuration.md)
// and are compiled into exactly one source file. They are never printed or
// logged.

#include <cstdint>

namespace config {

// Password of the service cashier (number 255 in the authentication prefix).
std::uint32_t servicePassword();

// Password of the system administrator (cashier 20) in a freshly created
// cashier file; one or two decimal digits.
std::uint32_t initialAdminPassword();

}  // namespace config
