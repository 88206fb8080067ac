/*
 * Helpers for local time, trimming, CP866 letter case, hex, base64 and little-endian fields. They
 * work on their arguments and keep no state between calls. Input they cannot use is reported
 * through the return value, such as an empty text or -1, or through an ok flag.
 */
#include "base/text_utils.h"

#include <array>
#include <cstring>

namespace textutil {

std::string formatLocalTime(std::time_t t, std::string_view format) {
    // An empty format would make strftime return 0 on each attempt below.
    if (format.empty()) return {};
    std::tm tmv{};
    if (!localtime_r(&t, &tmv)) return {};
    // strftime needs a terminated string, which a string_view does not promise.
    const std::string fmt(format);
    // strftime gives 0 both for "too small" and for a legitimately empty
    // result, so grow a few times before settling for the empty text.
    std::string buf(fmt.size() * 4 + 64, '\0');
    // An 8-character format tries buffers of 96, 384, 1536 and 6144 bytes.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::size_t n = std::strftime(buf.data(), buf.size(), fmt.c_str(), &tmv);
        if (n > 0) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 4);
    }
    return {};
}

// Fields the format does not name stay zero, so a date without a time means midnight. Text left
// over after the format has matched is ignored.
std::time_t parseLocalTime(std::string_view textIn, std::string_view format) {
    const std::string s = trim(textIn);
    const std::string fmt(format);
    std::tm tmv{};
    tmv.tm_isdst = -1;  // let mktime decide whether summer time applies
    const char* end = strptime(s.c_str(), fmt.c_str(), &tmv);
    if (!end) return static_cast<std::time_t>(-1);
    // Set again in case strptime wrote the field.
    tmv.tm_isdst = -1;
    return std::mktime(&tmv);
}

namespace {
// NUL counts as blank, so zero padding is cut off as well.
bool isTrimmed(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

// A text of blanks alone ends with b equal to e and gives an empty string.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isTrimmed(s[b])) ++b;
    while (e > b && isTrimmed(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

namespace {
// CP866 letter ranges.
constexpr unsigned char kCapA = 0x80, kCapP = 0x8F;    // А..П
constexpr unsigned char kCapR = 0x90, kCapYa = 0x9F;   // Р..Я
constexpr unsigned char kSmallA = 0xA0, kSmallP = 0xAF;  // а..п
// The small letters lie in two runs with other characters between them, so each half needs its own
// shift.
constexpr unsigned char kSmallR = 0xE0, kSmallYa = 0xEF;  // р..я
constexpr unsigned char kCapIo = 0xF0, kSmallIo = 0xF1;    // Ё, ё
constexpr unsigned char kFirstHalfShift = 0x20;  // А..П <-> а..п
constexpr unsigned char kSecondHalfShift = 0x50;  // Р..Я <-> р..я
}  // namespace

// Changes bytes in place, so the length stays: 0xA0 becomes 0x80 and 0xE0 becomes 0x90. Bytes
// outside the letter ranges pass unchanged.
std::string toUpperCp866(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned char r = c;
        if (c >= 'a' && c <= 'z') r = static_cast<unsigned char>(c - ('a' - 'A'));
        else if (c >= kSmallA && c <= kSmallP) r = static_cast<unsigned char>(c - kFirstHalfShift);
        else if (c >= kSmallR && c <= kSmallYa) r = static_cast<unsigned char>(c - kSecondHalfShift);
        else if (c == kSmallIo) r = kCapIo;
        ch = static_cast<char>(r);
    }
    return out;
}

// Reverse of toUpperCp866: 0x8F becomes 0xAF, but its neighbour 0x90 becomes 0xE0.
std::string toLowerCp866(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned char r = c;
        if (c >= 'A' && c <= 'Z') r = static_cast<unsigned char>(c + ('a' - 'A'));
        else if (c >= kCapA && c <= kCapP) r = static_cast<unsigned char>(c + kFirstHalfShift);
        else if (c >= kCapR && c <= kCapYa) r = static_cast<unsigned char>(c + kSecondHalfShift);
        else if (c == kCapIo) r = kSmallIo;
        ch = static_cast<char>(r);
    }
    return out;
}

std::string hexUpper(BytesView b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(b.size() * 2);
    for (char ch : b) {
        // Without the unsigned cast, a byte above 0x7F could give a negative index.
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    }
    return out;
}

namespace {
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

// Gathers six bits a character and emits a byte once eight are there. "TQ==" gives 12 bits: the
// first eight make 'M', the other four are dropped.
Bytes base64Decode(std::string_view s) {
    Bytes out;
    out.reserve(s.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = base64Value(c);
        if (v < 0) break;  // '=' padding or anything outside the alphabet ends the data
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// A loose test that ignores where '@' and '.' stand; emptyAnswer lets the caller decide whether a
// missing address passes.
bool isEmailLike(std::string_view s, std::size_t minLength, bool emptyAnswer) {
    if (s.empty()) return emptyAnswer;
    return s.size() >= minLength && s.find('@') != std::string_view::npos &&
           s.find('.') != std::string_view::npos;
}

// The length must match exactly, as le::get16 does not check it. Only ok tells a wrong length from
// a true 0, and it may be null.
std::uint16_t readLe16(BytesView b, bool* ok) {
    const bool good = b.size() == 2;
    if (ok) *ok = good;
    return good ? le::get16(b, 0) : 0;
}

// As readLe16, for exactly four bytes: 01 00 00 00 gives 1.
std::uint32_t readLe32(BytesView b, bool* ok) {
    const bool good = b.size() == 4;
    if (ok) *ok = good;
    return good ? le::get32(b, 0) : 0;
}

}  // namespace textutil
