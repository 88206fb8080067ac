/*
 * Gives the print layout its line widths and keeps one-bit images as rows packed into a byte
 * string. A style built without arguments starts from the process-wide paper width. The image
 * functions share rowBytes() for their offsets, and create() does not record the alignment, so a
 * caller must pass the same `align` to each of them for one image.
 */
#include "print/print_style.h"

#include "print/paper_width.h"

namespace {
constexpr int kWideLarge = 48;
constexpr int kWideSmall = 64;
constexpr int kNarrowLarge = 34;
constexpr int kNarrowSmall = 44;
constexpr int kBitsPerByte = 8;
}  // namespace

PrintStyle::PrintStyle() : word_(print::defaultPaperWidth() & kPaperWidthMask) {}

PrintStyle PrintStyle::fromWord(std::uint32_t word) { return PrintStyle(word, 0); }

// Double size halves the count, so the results run from 17 (narrow, large font) to 64 (wide, small
// font).
int PrintStyle::charsPerLine() const {
    int w = wide() ? (largeFont() ? kWideLarge : kWideSmall) : (largeFont() ? kNarrowLarge : kNarrowSmall);
    if (doubleSize()) w /= 2;
    return w;
}

// `align` is in bits and should be a multiple of 8; 0 or less means 8. A width of 100 takes 13
// bytes at 8 and 16 at 32. The sum is 64-bit so that widths near the 32-bit limit do not overflow.
std::int64_t PrintImage::rowBytes(std::int32_t width, int align) {
    if (align <= 0) align = kBitsPerByte;
    if (width <= 0) return 0;
    const std::int64_t words = (static_cast<std::int64_t>(width) + align - 1) / align;
    return words * (align / kBitsPerByte);
}

PrintImage PrintImage::create(std::int32_t width, std::int32_t height, int align) {
    PrintImage img;
    if (width <= 0 || height <= 0) return img;
    img.width = width;
    img.height = height;
    img.bits.assign(static_cast<std::size_t>(rowBytes(width, align) * height), '\0');
    return img;
}

namespace {
// Byte index and bit mask of pixel (x, y), or -1 when it is outside the image.
std::int64_t pixelIndex(const PrintImage& img, std::int32_t x, std::int32_t y, int align,
                        unsigned char& mask) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return -1;
    const std::int64_t idx = PrintImage::rowBytes(img.width, align) * y + x / kBitsPerByte;
    // Width, height and bits can be set separately, so the index is also checked against the real
    // data.
    if (idx >= static_cast<std::int64_t>(img.bits.size())) return -1;
    // The leftmost pixel is the highest bit: x = 10 is byte 1 of its row, mask 0x20.
    mask = static_cast<unsigned char>(0x80u >> (x % kBitsPerByte));
    return idx;
}
}  // namespace

bool PrintImage::pixel(std::int32_t x, std::int32_t y, int align) const {
    unsigned char mask = 0;
    const auto idx = pixelIndex(*this, x, y, align, mask);
    return idx >= 0 && (static_cast<unsigned char>(bits[static_cast<std::size_t>(idx)]) & mask) != 0;
}

void PrintImage::setPixel(std::int32_t x, std::int32_t y, bool on, int align) {
    unsigned char mask = 0;
    const auto idx = pixelIndex(*this, x, y, align, mask);
    // Drawing outside the image is ignored.
    if (idx < 0) return;
    auto& b = reinterpret_cast<unsigned char&>(bits[static_cast<std::size_t>(idx)]);
    b = static_cast<unsigned char>(on ? (b | mask) : (b & ~mask));
}

Bytes PrintImage::row(std::int32_t y, int align) const {
    if (y < 0 || y >= height) return {};
    const auto len = rowBytes(width, align);
    const auto off = len * y;
    if (off + len > static_cast<std::int64_t>(bits.size())) return {};
    return bits.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
}

// Surplus bytes are allowed. When this holds, row() finds data for each y from 0 to height - 1 at
// the same alignment.
bool PrintImage::wellFormed(int align) const {
    if (width <= 0 || height <= 0) return false;
    return static_cast<std::int64_t>(bits.size()) >= rowBytes(width, align) * height;
}
