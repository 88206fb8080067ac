#pragma once
// The two checksums of the system: CRC-16/CCITT-FALSE frames the host and the
// storage protocol and checks registration numbers; the reflected CRC-32 makes
// generated transaction ids and the identity record's check value.

#include <cstdint>
#include <string_view>

namespace crc {

// Polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR ("123456789" -> 0x29B1).
std::uint16_t crc16(std::string_view data, std::uint16_t init = 0xFFFF);
// Standard CRC-32 ("123456789" -> 0xCBF43926).
std::uint32_t crc32(std::string_view data);

}  // namespace crc
