/*
 * Builds and reads byte records made of a 16-bit tag, a 16-bit value length and the value, with
 * numbers low byte first. The typed builders encode a value and leave the header to one common
 * function; parsing cuts a byte string back into records, which can then be searched by tag and
 * read as numbers.
 */
#include "fs/fs_tlv.h"

namespace fssim::tlv {

Bytes make(std::uint16_t tag, BytesView value) {
    Bytes out;
    le::put16(out, tag);
    le::put16(out, static_cast<std::uint16_t>(value.size()));
    out.append(value);
    return out;
}

Bytes byte(std::uint16_t tag, std::uint8_t v) { return make(tag, Bytes(1, static_cast<char>(v))); }

Bytes u16(std::uint16_t tag, std::uint16_t v) {
    Bytes b;
    le::put16(b, v);
    return make(tag, b);
}

Bytes u32(std::uint16_t tag, std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return make(tag, b);
}

Bytes vln(std::uint16_t tag, std::uint64_t v) {
    Bytes b;
    // The body runs before the test, so 0 still takes one byte; 300 becomes 2C 01.
    do {
        b.push_back(static_cast<char>(v & 0xFF));
        v >>= 8;
    } while (v != 0);
    return make(tag, b);
}

Bytes text(std::uint16_t tag, BytesView s) { return make(tag, s); }

Bytes wire(const Record& r) { return make(r.tag, r.value); }

bool parse(BytesView in, std::vector<Record>& out) {
    out.clear();
    std::size_t off = 0;
    while (off < in.size()) {
        if (in.size() - off < 4) return false;
        const std::uint16_t tag = le::get16(in, off);
        const std::size_t len = le::get16(in, off + 2);
        if (in.size() - off - 4 < len || tag == 0) return false;
        out.push_back(Record{tag, Bytes(in.substr(off + 4, len))});
        off += 4 + len;
    }
    return !out.empty();
}

std::uint64_t readVln(BytesView v) {
    std::uint64_t r = 0;
    // Bytes past the eighth are ignored, since the result holds only 64 bits.
    const std::size_t n = v.size() < 8 ? v.size() : 8;
    for (std::size_t i = n; i > 0; --i) r = (r << 8) | static_cast<std::uint8_t>(v[i - 1]);
    return r;
}

std::uint32_t readU32(BytesView v) { return v.size() == 4 ? le::get32(v, 0) : 0; }

const Record* find(const std::vector<Record>& list, std::uint16_t tag) {
    for (const auto& r : list)
        if (r.tag == tag) return &r;
    return nullptr;
}

}  // namespace fssim::tlv
