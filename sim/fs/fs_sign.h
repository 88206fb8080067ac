#pragma once
// The fiscal sign of the virtual storage: a keyed hash (HMAC-SHA-256) of the
// document's content under the storage's own key. The same content always
// signs the same, any change signs differently, and without the key nobody
// can forge a sign the storage would have given.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fssim {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::array<std::uint8_t, 32> hmacSha256(std::string_view key, std::string_view data);

// The 32-bit fiscal sign of `content` (the first four bytes of the MAC, big-endian).
std::uint32_t fiscalSign(std::string_view key, std::string_view content);
// Tag 1077 in its six-byte form: two bytes of the MAC, then the sign big-endian.
std::string fiscalSignTlvValue(std::string_view key, std::string_view content);
// The 18-byte sign an OFD would give its ticket for the document.
std::string ofdTicketSign(std::string_view key, std::string_view content);

}  // namespace fssim
