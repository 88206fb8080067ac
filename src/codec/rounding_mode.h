#pragma once
// How amounts round when they lose decimals. The amount code asks this one
// function at every rescaling, so it does not care how the register settings
// are stored: the settings code installs a provider at start, and until it
// does the register's default (half up) applies.

#include <cstdint>

namespace rounding {

inline constexpr std::uint8_t kHalfUp = 0;    // also every value other than kHalfEven
inline constexpr std::uint8_t kHalfEven = 1;

using Provider = std::uint8_t (*)();

// Installs the source of the setting; nullptr goes back to the default.
// Safe to call while other threads round.
void setProvider(Provider provider);

// The current setting: the provider's answer, or kHalfUp without one.
std::uint8_t mode();

}  // namespace rounding
