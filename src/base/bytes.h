#pragma once
// Byte strings and little-endian helpers. Every multi-byte number on the host
// link, in storage frames, /nv/ files and EEPROM records is little-endian.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using Bytes = std::string;  // a byte string (also CP866 text)
using BytesView = std::string_view;

namespace le {

inline void put8(Bytes& b, std::uint8_t v) { b.push_back(static_cast<char>(v)); }
inline void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads at `off`; the caller guarantees the bytes are there.
inline std::uint8_t get8(BytesView b, std::size_t off) { return static_cast<std::uint8_t>(b[off]); }
inline std::uint16_t get16(BytesView b, std::size_t off) {
    return static_cast<std::uint16_t>(get8(b, off) | (get8(b, off + 1) << 8));
}
inline std::uint32_t get32(BytesView b, std::size_t off) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | get8(b, off + static_cast<std::size_t>(i));
    return v;
}
inline std::uint64_t get64(BytesView b, std::size_t off) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | get8(b, off + static_cast<std::size_t>(i));
    return v;
}

}  // namespace le

// "0A FF" style helpers for tools, tests and diagnostics.
std::string toHex(BytesView b, bool spaced = false);
// Parses hex digits, ignoring spaces, colons and a leading "0x"; false on
// odd digit count or a non-hex character.
bool fromHex(std::string_view text, Bytes& out);
