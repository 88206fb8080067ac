#include "config/build_settings.h"

#ifndef FR_SERVICE_PASSWORD
#error "FR_SERVICE_PASSWORD must come from the build (CMake cache variable)"
#endif
#ifndef FR_INITIAL_ADMIN_PASSWORD
#error "FR_INITIAL_ADMIN_PASSWORD must come from the build (CMake cache variable)"
#endif

namespace config {
namespace {
constexpr unsigned long long kService = FR_SERVICE_PASSWORD;
constexpr unsigned long long kInitialAdmin = FR_INITIAL_ADMIN_PASSWORD;
static_assert(kService > 0 && kService <= 0xFFFFFFFFull,
              "the service password is a non-zero 32-bit number");
// A zero password never authenticates, and the cashier file keeps the
// administrator's initial password as at most two decimal digits.
static_assert(kInitialAdmin >= 1 && kInitialAdmin <= 99,
              "the initial administrator password is 1..99");
}  // namespace

std::uint32_t servicePassword() { return static_cast<std::uint32_t>(kService); }
std::uint32_t initialAdminPassword() { return static_cast<std::uint32_t>(kInitialAdmin); }

}  // namespace config
