#pragma once
// Bitmap console fonts in the PC Screen Font formats (PSF1 and PSF2, plain or
// gzip-compressed) with their Unicode tables, as the Debian console font
// packages ship them. The virtual printer draws its receipt pictures with them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vprinter {

class PsfFont {
public:
    // Reads a font file (gzip or plain). Nothing, with the reason in `error`,
    // when the file cannot be read or is not a PSF font.
    static std::optional<PsfFont> load(const std::string& path, std::string* error = nullptr);
    // Parses the uncompressed bytes of a font file.
    static std::optional<PsfFont> parse(std::string_view bytes, std::string* error = nullptr);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t glyphCount() const { return glyphCount_; }

    // Index of the glyph that shows a code point; nothing when the font has no
    // glyph for it. Fonts without a Unicode table map code points to indexes.
    std::optional<std::size_t> glyphIndex(char32_t cp) const;
    // Whether dot (x, y) of a glyph is set; outside the glyph reads as clear.
    bool dot(std::size_t glyph, int x, int y) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::size_t glyphCount_ = 0;
    std::size_t bytesPerRow_ = 0;
    std::size_t bytesPerGlyph_ = 0;
    std::vector<std::uint8_t> glyphs_;
    std::unordered_map<char32_t, std::size_t> unicode_;
    bool hasTable_ = false;
};

}  // namespace vprinter
