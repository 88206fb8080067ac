#pragma once
// Small text and byte helpers shared by printing, the storage link, documents
// and receipts. Texts are CP866 byte strings; lengths count bytes.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace textutil {

// Local time of `t` formatted with a strftime format ("%d.%m.%Y",
// "'%Y-%m-%d %H:%M:%S'", ...). An empty format gives an empty text.
std::string formatLocalTime(std::time_t t, std::string_view format);

// Parses `text` (trimmed first) as local time with a strptime format and
// returns mktime of it. Text that does not match the format gives -1.
std::time_t parseLocalTime(std::string_view text, std::string_view format);

// Without leading and trailing white space and NUL bytes.
std::string trim(std::string_view s);

// Case mapping of CP866 text: Latin letters and the Cyrillic alphabet
// including io; every other byte is kept.
std::string toUpperCp866(std::string_view s);
std::string toLowerCp866(std::string_view s);

// Two upper-case hex digits per byte, no separators.
std::string hexUpper(BytesView b);

// Standard base64 (RFC 4648 alphabet); trailing '=' is optional. Decoding
// stops at the first character outside the alphabet; a dangling single
// sextet at the end carries no whole byte and is dropped.
Bytes base64Decode(std::string_view s);

// Empty text gives `emptyAnswer`; otherwise at least `minLength` bytes with
// both an '@' and a '.'.
bool isEmailLike(std::string_view s, std::size_t minLength, bool emptyAnswer);

// The little-endian number when `b` is exactly 2 (4) bytes long, else 0;
// `ok` (when given) tells which.
std::uint16_t readLe16(BytesView b, bool* ok = nullptr);
std::uint32_t readLe32(BytesView b, bool* ok = nullptr);

}  // namespace textutil
