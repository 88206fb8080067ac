/*
 * Reads a PSF1 or PSF2 console font into one block of glyph bits and a map from code points to
 * glyph indexes. The data goes from load(), which decompresses and bounds the file, to parse(),
 * which checks the header against the file's size before it copies anything. After that the font
 * is only read: a caller asks glyphIndex() for a glyph and then dot() for each of its dots. Both
 * formats end up in the same fields, so these two need not know which one was loaded.
 */
#include "printer/psf_font.h"

#include <zlib.h>

#include <memory>

namespace vprinter {
namespace {

constexpr std::uint8_t kPsf1Magic0 = 0x36;
constexpr std::uint8_t kPsf1Magic1 = 0x04;
constexpr std::uint8_t kPsf1Mode512 = 0x01;
constexpr std::uint8_t kPsf1ModeHasTab = 0x02;
constexpr std::uint8_t kPsf1ModeSeq = 0x04;
constexpr std::size_t kPsf1HeaderSize = 4;
constexpr std::uint16_t kPsf1Separator = 0xFFFF;
constexpr std::uint16_t kPsf1StartSeq = 0xFFFE;
constexpr int kPsf1Width = 8;

constexpr std::uint32_t kPsf2Magic = 0x864AB572;
constexpr std::uint32_t kPsf2HasUnicodeTable = 0x01;
constexpr std::size_t kPsf2HeaderSize = 32;
constexpr std::uint8_t kPsf2Separator = 0xFF;
constexpr std::uint8_t kPsf2StartSeq = 0xFE;
// Anything larger is not a console font.
constexpr std::uint32_t kMaxGlyphs = 65536;
constexpr std::uint32_t kMaxGlyphSide = 256;
constexpr std::size_t kMaxFileSize = 16u << 20;

std::uint8_t u8(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }
std::uint32_t le32(std::string_view b, std::size_t i) {
    return u8(b, i) | (u8(b, i + 1) << 8) | (u8(b, i + 2) << 16) | (static_cast<std::uint32_t>(u8(b, i + 3)) << 24);
}

std::nullopt_t fail(std::string* error, const char* why) {
    if (error) *error = why;
    return std::nullopt;
}

// One UTF-8 sequence of a PSF2 table at b[i]; advances i. Nothing when broken.
std::optional<char32_t> utf8At(std::string_view b, std::size_t& i) {
    const std::uint8_t c = u8(b, i);
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        cp = c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        // A byte that can start no sequence is skipped alone, so the table loop in parse() moves
        // on even through broken data.
        ++i;
        return std::nullopt;
    }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
        // The byte that breaks the sequence is left unread: if it is a separator, the loop in
        // parse() still sees it and ends the glyph's entry there.
        if (i >= b.size() || (u8(b, i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (u8(b, i) & 0x3F);
    }
    return cp;
}

}  // namespace

std::optional<PsfFont> PsfFont::load(const std::string& path, std::string* error) {
    // gzread passes files that are not compressed through unchanged.
    std::unique_ptr<gzFile_s, int (*)(gzFile)> in(gzopen(path.c_str(), "rb"), gzclose);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return std::nullopt;
    }
    std::string bytes;
    char buf[16384];
    int n = 0;
    while ((n = gzread(in.get(), buf, sizeof buf)) > 0) {
        bytes.append(buf, static_cast<std::size_t>(n));
        // Bounds the memory by the decompressed size, since a small gzip file can unpack to a very
        // large one. Reading just stops; parse() gets the bytes read so far.
        if (bytes.size() > kMaxFileSize) break;
    }
    if (n < 0) {
        if (error) *error = "cannot read " + path;
        return std::nullopt;
    }
    return parse(bytes, error);
}

std::optional<PsfFont> PsfFont::parse(std::string_view b, std::string* error) {
    PsfFont f;
    std::size_t tableAt = 0;
    bool psf2 = false;
    if (b.size() >= kPsf1HeaderSize && u8(b, 0) == kPsf1Magic0 && u8(b, 1) == kPsf1Magic1) {
        const std::uint8_t mode = u8(b, 2);
        f.width_ = kPsf1Width;
        f.height_ = u8(b, 3);
        f.glyphCount_ = (mode & kPsf1Mode512) ? 512 : 256;
        f.bytesPerRow_ = 1;
        f.hasTable_ = (mode & (kPsf1ModeHasTab | kPsf1ModeSeq)) != 0;
        f.bytesPerGlyph_ = static_cast<std::size_t>(f.height_);
        // The glyphs follow the header without gaps: 256 glyphs of 16 rows put the table at 4 +
        // 256 * 16 = 4100.
        tableAt = kPsf1HeaderSize + f.glyphCount_ * f.bytesPerGlyph_;
        if (f.height_ == 0 || b.size() < tableAt) return fail(error, "truncated PSF1 font");
        f.glyphs_.assign(b.begin() + kPsf1HeaderSize, b.begin() + static_cast<std::ptrdiff_t>(tableAt));
    } else if (b.size() >= kPsf2HeaderSize && le32(b, 0) == kPsf2Magic) {
        psf2 = true;
        const std::uint32_t header = le32(b, 8);
        const std::uint32_t flags = le32(b, 12);
        const std::uint32_t count = le32(b, 16);
        const std::uint32_t charSize = le32(b, 20);
        const std::uint32_t height = le32(b, 24);
        const std::uint32_t width = le32(b, 28);
        if (count == 0 || count > kMaxGlyphs || width == 0 || width > kMaxGlyphSide || height == 0 ||
            height > kMaxGlyphSide || header < kPsf2HeaderSize)
            return fail(error, "PSF2 header out of range");
        f.width_ = static_cast<int>(width);
        f.height_ = static_cast<int>(height);
        f.glyphCount_ = count;
        f.bytesPerRow_ = (width + 7) / 8;
        f.bytesPerGlyph_ = charSize;
        // Keeps dot() inside the glyph data: a glyph of 12 by 24 dots needs 2 bytes a row, so at
        // least 48. A larger size is accepted, as dot() steps from glyph to glyph by the file's
        // own figure.
        if (charSize < f.bytesPerRow_ * height) return fail(error, "PSF2 glyph size too small");
        f.hasTable_ = (flags & kPsf2HasUnicodeTable) != 0;
        // Widened before multiplying, because the product of two 32-bit header fields can exceed
        // 32 bits and would then pass the size check below.
        tableAt = header + static_cast<std::size_t>(count) * charSize;
        if (b.size() < tableAt) return fail(error, "truncated PSF2 font");
        f.glyphs_.assign(b.begin() + header, b.begin() + static_cast<std::ptrdiff_t>(tableAt));
    } else {
        return fail(error, "not a PSF font");
    }
    if (!f.hasTable_) return f;

    // Unicode table: for each glyph its code points, then optional sequences
    // (ignored: a printer prints one byte as one glyph), then a separator.
    std::size_t i = tableAt;
    // The table names no glyph numbers: the n-th entry belongs to the n-th glyph, so each
    // separator must move `g` on by exactly one. A table that ends early leaves the remaining
    // glyphs without code points.
    for (std::size_t g = 0; g < f.glyphCount_ && i < b.size(); ++g) {
        bool inSeq = false;
        while (i < b.size()) {
            if (psf2) {
                const std::uint8_t c = u8(b, i);
                if (c == kPsf2Separator) {
                    ++i;
                    break;
                }
                if (c == kPsf2StartSeq) {
                    // Stays set up to the separator, so every code point after the first sequence
                    // mark is read over and none is mapped.
                    inSeq = true;
                    ++i;
                    continue;
                }
                const auto cp = utf8At(b, i);
                // emplace keeps the first glyph that claims a code point; a later claim to the
                // same one changes nothing.
                if (cp && !inSeq) f.unicode_.emplace(*cp, g);
            } else {
                // A single byte left over is no 16-bit value; the table ends here.
                if (i + 1 >= b.size()) {
                    i = b.size();
                    break;
                }
                const std::uint16_t v = static_cast<std::uint16_t>(u8(b, i) | (u8(b, i + 1) << 8));
                i += 2;
                if (v == kPsf1Separator) break;
                if (v == kPsf1StartSeq) {
                    inSeq = true;
                    continue;
                }
                if (!inSeq) f.unicode_.emplace(v, g);
            }
        }
    }
    return f;
}

std::optional<std::size_t> PsfFont::glyphIndex(char32_t cp) const {
    if (!hasTable_) {
        if (cp < glyphCount_) return static_cast<std::size_t>(cp);
        return std::nullopt;
    }
    const auto it = unicode_.find(cp);
    if (it == unicode_.end()) return std::nullopt;
    return it->second;
}

bool PsfFont::dot(std::size_t glyph, int x, int y) const {
    if (glyph >= glyphCount_ || x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    // Rows are padded to whole bytes and the leftmost dot is the highest bit: x = 9 lies in the
    // row's second byte, at bit 7 - 1 = 6.
    const std::size_t at = glyph * bytesPerGlyph_ + static_cast<std::size_t>(y) * bytesPerRow_ + static_cast<std::size_t>(x / 8);
    return (glyphs_[at] >> (7 - x % 8)) & 1;
}

}  // namespace vprinter
