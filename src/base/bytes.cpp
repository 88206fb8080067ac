/*
 * Turns byte strings into upper-case hex and back; fromHex reads both forms that toHex writes.
 */
#include "base/bytes.h"

std::string toHex(BytesView b, bool spaced) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Three characters a byte cover the spaced form.
    out.reserve(b.size() * 3);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (spaced && i) out.push_back(' ');
        const auto v = static_cast<unsigned char>(b[i]);
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 0x0F]);
    }
    return out;
}

bool fromHex(std::string_view text, Bytes& out) {
    out.clear();
    // The prefix counts only at the very start: " 0x0A" fails at the x.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // High digit waiting for its partner, or -1. Separators leave it alone, so "0 A" gives the
    // byte 0x0A.
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ' || c == ':' || c == '\t' || c == '\n') continue;
        else return false;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>((hi << 4) | v));
            hi = -1;
        }
    }
    // On false, out keeps the bytes decoded so far.
    return hi < 0;
}
