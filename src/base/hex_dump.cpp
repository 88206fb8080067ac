/*
 * Writes bytes as upper-case hex in groups and lines for reading by eye.
 */
#include "base/hex_dump.h"

std::string hexDump(BytesView bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    constexpr std::size_t kGroup = 8;
    constexpr std::size_t kLine = 16;
    std::string out;
    out.reserve(bytes.size() * 3 + bytes.size() / kGroup + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto v = static_cast<unsigned char>(bytes[i]);
        out.push_back(kDigits[v >> 4]);
        out.push_back(kDigits[v & 0x0F]);
        out.push_back(' ');
        const std::size_t n = i + 1;
        if (n % kGroup == 0) out.push_back(' ');
        // Byte 16 meets both tests, so a full line ends in two blanks and a line end; a shorter
        // last line gets no line end.
        if (n % kLine == 0) out.push_back('\n');
    }
    return out;
}
