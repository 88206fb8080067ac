#pragma once
// The process-wide default paper width of the print layout. The printer
// settings replace it at start and whenever the host stores it; every new
// print style starts from it. Above 60 selects the wide layout.

#include <cstdint>

namespace print {

inline constexpr std::uint8_t kInitialPaperWidth = 60;

std::uint8_t defaultPaperWidth();
void setDefaultPaperWidth(std::uint8_t width);

}  // namespace print
