#pragma once
// CP866 is the code page of the printer, the storage texts and the host texts.
// Russian literals stay readable in the source and are converted at compile
// time:   using namespace cp866::literals;  "ИНН"_cp866  -> std::string_view of CP866 bytes.
// A character without a CP866 form in such a literal is a compile error.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace cp866 {

// Unicode code points of the bytes 0x80..0xFF.
inline constexpr std::array<char16_t, 128> kHighHalf = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// CP866 byte of a code point, or -1 when it has none.
constexpr int fromCodePoint(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    for (std::size_t i = 0; i < kHighHalf.size(); ++i)
        if (kHighHalf[i] == cp) return static_cast<int>(0x80 + i);
    return -1;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns 0xFFFFFFFF on a broken sequence.
constexpr char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) { ++i; return b0; }
    if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; }
    else { ++i; return 0xFFFFFFFF; }
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        i = s.size();
        return 0xFFFFFFFF;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFFFFFF; }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

constexpr std::size_t codePointCount(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) nextCodePoint(s, i);
    return n;
}

// Runtime conversions. Characters without a CP866 form become '?'; bytes of a
// broken UTF-8 sequence too.
std::string fromUtf8(std::string_view utf8);
std::string toUtf8(std::string_view cp866Text);

template <std::size_t N>
struct Utf8Literal {
    char data[N]{};
    consteval Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) data[i] = s[i];
    }
    constexpr std::string_view view() const { return {data, N - 1}; }
};

template <Utf8Literal S>
struct Converted {
    static constexpr std::size_t size = codePointCount(S.view());
    // constexpr, not consteval: clang 14 refuses a consteval call in this initialiser;
    // the constexpr variable below still forces compile-time evaluation.
    static constexpr std::array<char, size + 1> make() {
        std::array<char, size + 1> out{};
        std::string_view s = S.view();
        std::size_t i = 0, o = 0;
        while (i < s.size()) {
            const int b = fromCodePoint(nextCodePoint(s, i));
            if (b < 0) throw "character without a CP866 form";
            out[o++] = static_cast<char>(b);
        }
        return out;
    }
    static constexpr std::array<char, size + 1> bytes = make();
};

namespace literals {
template <Utf8Literal S>
constexpr std::string_view operator""_cp866() {
    return {Converted<S>::bytes.data(), Converted<S>::size};
}
}  // namespace literals

}  // namespace cp866
