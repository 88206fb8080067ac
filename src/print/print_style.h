#pragma once
// The 32-bit print style word and the one-bit raster image. Both travel with
// every printed block and are read by the layout and by the printer driver.

#include <cstdint>

#include "base/bytes.h"

// Style word layout:
//   bits 0-12  paper width (above 60 = wide layout), from the process default
//   bits 13-14 font field; bit 14 = large font, bit 13 has no effect
//   bits 15-19 line-spacing field
//   bit 24 left (no effect), 25 right, 26 centre, 27 bold,
//   28 host attribute (no effect), 29 reverse, 30 double size
class PrintStyle {
public:
    static constexpr std::uint32_t kPaperWidthMask = 0x1FFF;
    static constexpr int kFontShift = 13;
    static constexpr std::uint32_t kFontMask = 0x3u << kFontShift;
    static constexpr std::uint32_t kLargeFontBit = 1u << 14;
    static constexpr int kLineSpacingShift = 15;
    static constexpr std::uint32_t kLineSpacingMask = 0x1Fu << kLineSpacingShift;
    static constexpr std::uint32_t kLeftBit = 1u << 24;
    static constexpr std::uint32_t kRightBit = 1u << 25;
    static constexpr std::uint32_t kCentreBit = 1u << 26;
    static constexpr std::uint32_t kBoldBit = 1u << 27;
    static constexpr std::uint32_t kHostAttrBit = 1u << 28;
    static constexpr std::uint32_t kReverseBit = 1u << 29;
    static constexpr std::uint32_t kDoubleSizeBit = 1u << 30;

    // Narrow paper (this width or less) is laid out with spaces; wider paper
    // is aligned by the printer.
    static constexpr std::uint32_t kNarrowPaperMax = 60;

    // A fresh style: all 0 but the paper width, taken from the process default.
    PrintStyle();
    static PrintStyle fromWord(std::uint32_t word);

    std::uint32_t word() const { return word_; }

    std::uint32_t paperWidth() const { return word_ & kPaperWidthMask; }
    void setPaperWidth(std::uint32_t w) { word_ = (word_ & ~kPaperWidthMask) | (w & kPaperWidthMask); }
    bool wide() const { return paperWidth() > kNarrowPaperMax; }

    std::uint32_t font() const { return (word_ & kFontMask) >> kFontShift; }
    void setFont(std::uint32_t f) { word_ = (word_ & ~kFontMask) | ((f << kFontShift) & kFontMask); }
    bool largeFont() const { return (word_ & kLargeFontBit) != 0; }

    std::uint32_t lineSpacing() const { return (word_ & kLineSpacingMask) >> kLineSpacingShift; }
    void setLineSpacing(std::uint32_t s) {
        word_ = (word_ & ~kLineSpacingMask) | ((s << kLineSpacingShift) & kLineSpacingMask);
    }

    bool has(std::uint32_t bit) const { return (word_ & bit) != 0; }
    void set(std::uint32_t bits, bool on = true) { word_ = on ? (word_ | bits) : (word_ & ~bits); }

    bool right() const { return has(kRightBit); }
    bool centre() const { return has(kCentreBit); }
    bool bold() const { return has(kBoldBit); }
    bool reverse() const { return has(kReverseBit); }
    bool doubleSize() const { return has(kDoubleSizeBit); }

    // Characters (bytes) per printed line for this style.
    int charsPerLine() const;

    friend bool operator==(const PrintStyle&, const PrintStyle&) = default;

private:
    explicit PrintStyle(std::uint32_t word, int) : word_(word) {}
    std::uint32_t word_;
};

// One-bit image, rows top to bottom, leftmost pixel in bit 7, 1 = black.
// Rows are padded to the row alignment given in bits; the printer's images
// use 32-bit alignment.
struct PrintImage {
    static constexpr int kPrinterAlignment = 32;

    std::int32_t width = 0;
    std::int32_t height = 0;
    Bytes bits;

    // Bytes per stored row for `width` pixels at alignment `align` (8 when 0 or less).
    static std::int64_t rowBytes(std::int32_t width, int align = kPrinterAlignment);

    // An all-white image; an empty one for a width or height of 0 or below.
    static PrintImage create(std::int32_t width, std::int32_t height, int align = kPrinterAlignment);

    bool pixel(std::int32_t x, std::int32_t y, int align = kPrinterAlignment) const;
    void setPixel(std::int32_t x, std::int32_t y, bool on, int align = kPrinterAlignment);
    // Stored bytes of row y (empty when out of range).
    Bytes row(std::int32_t y, int align = kPrinterAlignment) const;

    // True when width and height are positive and the bits hold every stored row.
    bool wellFormed(int align = kPrinterAlignment) const;

    friend bool operator==(const PrintImage&, const PrintImage&) = default;
};
