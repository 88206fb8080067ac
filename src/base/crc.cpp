/*
 * Computes both checksums by look-up in tables built at compile time. crc16 takes eight bytes a
 * step and finishes the tail one byte at a time with table 0, which gives the same value as a
 * bytewise run. crc32 uses a single table throughout.
 */
#include "base/crc.h"

#include <array>

namespace crc {
namespace {

// The byte enters at the high end and eight bits are shifted out there; entry 1 becomes 0x1021.
constexpr std::array<std::uint16_t, 256> makeCrc16Table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t v = static_cast<std::uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            v = static_cast<std::uint16_t>((v & 0x8000) ? (v << 1) ^ 0x1021 : (v << 1));
        t[i] = v;
    }
    return t;
}

// Slicing by eight: table k gives the CRC's change from a byte followed
// by k zero bytes, so eight bytes cost eight look-ups and no shifts between
// them. Frames of kilobytes pass the host and the storage links on every
// receipt.
constexpr std::size_t kSlices = 8;
using Crc16Slices = std::array<std::array<std::uint16_t, 256>, kSlices>;

constexpr Crc16Slices makeCrc16Slices() {
    Crc16Slices t{};
    t[0] = makeCrc16Table();
    for (std::size_t k = 1; k < kSlices; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            // Feeds one more zero byte through the previous table's value: t[1][1] is 0x2100 ^
            // t[0][0x10] = 0x2100 ^ 0x1231 = 0x3331.
            const std::uint16_t prev = t[k - 1][i];
            t[k][i] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
        }
    return t;
}

constexpr std::array<std::uint32_t, 256> makeCrc32Table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t v = i;
        // Reflected form: bits leave at the low end, so the shift goes right and the polynomial is
        // written bit-reversed.
        for (int b = 0; b < 8; ++b) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : (v >> 1);
        t[i] = v;
    }
    return t;
}

constexpr auto kCrc16 = makeCrc16Slices();
constexpr const auto& kCrc16Table = kCrc16[0];
constexpr auto kCrc32Table = makeCrc32Table();

}  // namespace

// With no final XOR, a result can be passed as init to carry on over the next piece of data.
std::uint16_t crc16(std::string_view data, std::uint16_t init) {
    std::uint16_t c = init;
    const auto byte = [&data](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
    std::size_t i = 0;
    for (; i + kSlices <= data.size(); i += kSlices) {
        // The old CRC is 16 bits wide, so it mixes into the first two bytes only. Byte i has seven
        // more after it and therefore uses table 7, the last byte table 0.
        c = static_cast<std::uint16_t>(
            kCrc16[7][(c >> 8) ^ byte(i)] ^ kCrc16[6][(c & 0xFF) ^ byte(i + 1)] ^ kCrc16[5][byte(i + 2)] ^
            kCrc16[4][byte(i + 3)] ^ kCrc16[3][byte(i + 4)] ^ kCrc16[2][byte(i + 5)] ^ kCrc16[1][byte(i + 6)] ^
            kCrc16[0][byte(i + 7)]);
    }
    data.remove_prefix(i);
    for (char ch : data) {
        const auto b = static_cast<std::uint8_t>(ch);
        c = static_cast<std::uint16_t>(kCrc16Table[(b ^ (c >> 8)) & 0xFF] ^ (c << 8));
    }
    return c;
}

// Starts from all ones and inverts at the end, so empty data gives 0.
std::uint32_t crc32(std::string_view data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : data) c = kCrc32Table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace crc
