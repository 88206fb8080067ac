/*
 * Computes CRC-16 and CRC-32 one byte at a time through two 256-entry tables that are built at
 * compile time, so no set-up call is needed.
 */
#include "core/crc.h"

#include <array>

namespace crc {
namespace {

constexpr std::array<std::uint16_t, 256> makeCrc16Table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        // This CRC shifts left, so the byte starts in the high half: i = 1 reaches bit 15 after
        // seven shifts, and the eighth makes entry 1 equal 0x1021.
        std::uint16_t v = static_cast<std::uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            v = static_cast<std::uint16_t>((v & 0x8000) ? (v << 1) ^ 0x1021 : (v << 1));
        t[i] = v;
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> makeCrc32Table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t v = i;
        for (int b = 0; b < 8; ++b) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : (v >> 1);
        t[i] = v;
    }
    return t;
}

constexpr auto kCrc16Table = makeCrc16Table();
constexpr auto kCrc32Table = makeCrc32Table();

}  // namespace

// Empty data returns init unchanged, so a long text can be summed in pieces by passing each result
// on as the next init.
std::uint16_t crc16(std::string_view data, std::uint16_t init) {
    std::uint16_t c = init;
    for (char ch : data) {
        const auto b = static_cast<std::uint8_t>(ch);
        c = static_cast<std::uint16_t>(kCrc16Table[(b ^ (c >> 8)) & 0xFF] ^ (c << 8));
    }
    return c;
}

std::uint32_t crc32(std::string_view data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : data) c = kCrc32Table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
    // The final inversion makes empty input give 0.
    return ~c;
}

}  // namespace crc
