#pragma once
// The measure units of an item (tag 2108): their codes and printed names.

#include <cstdint>
#include <string_view>

// Printed name (CP866); empty for a code outside the table and for 255.
std::string_view measureUnitName(std::uint8_t code);
// A code of the table, or 255 ("other", printed as nothing).
bool isMeasureUnit(std::uint8_t code);
