/*
 * Saves a Bitmap as a one-bit greyscale PNG and loads a PNG back into a Bitmap. Writing uses
 * libpng's row interface, whose errors leave by longjmp to the setjmp in writePng(); reading uses
 * the simplified png_image calls, which report failure by return value. Both directions turn the
 * values round, since a set dot is black here while zero is black in greyscale.
 */
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "printer/bitmap.h"

namespace vprinter {
namespace {

constexpr int kOneBit = 1;
constexpr int kMidGrey = 128;
// Receipt pictures are mostly white: the fastest level packs them well enough.
constexpr int kCompressionLevel = 1;

// libpng requires that an error handler does not return, hence the jump. The message is copied
// first, into the string registered with the write struct.
void pngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error) *error = message;
    std::longjmp(png_jmpbuf(png), 1);
}

void pngWarning(png_structp, png_const_charp) {}

}  // namespace

bool writePng(const std::string& path, const Bitmap& picture, std::string* error) {
    std::string why;
    if (picture.width <= 0 || picture.height <= 0) {
        if (error) *error = "empty picture";
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!out) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Packed rows: 1 bit a dot, 0 black (greyscale).
    const std::size_t rowBytes = (static_cast<std::size_t>(picture.width) + 7) / 8;
    // Created before setjmp, so a longjmp does not skip its destructor.
    std::vector<png_byte> row(rowBytes);
    // Changed after setjmp; without volatile its value after a longjmp would be indeterminate.
    volatile bool ok = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out.get());
        png_set_compression_level(png, kCompressionLevel);
        png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                     kOneBit, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < picture.height; ++y) {
            // Rows start white and black dots clear their bit, leftmost dot in the top bit: x = 10
            // clears 0x20 in byte 1.
            std::fill(row.begin(), row.end(), png_byte{0xFF});
            for (int x = 0; x < picture.width; ++x)
                if (picture.at(x, y)) row[static_cast<std::size_t>(x / 8)] &= static_cast<png_byte>(~(0x80u >> (x % 8)));
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok && error) *error = why.empty() ? "cannot write " + path : why;
    return ok;
}

std::optional<Bitmap> readPng(const std::string& path, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = image.message;
        return std::nullopt;
    }
    // libpng converts other colour types and depths to one grey byte a pixel, so `grey` and `dots`
    // share the same index.
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) {
        if (error) *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    Bitmap b(static_cast<int>(image.width), static_cast<int>(image.height));
    for (std::size_t i = 0; i < grey.size() && i < b.dots.size(); ++i) b.dots[i] = grey[i] < kMidGrey ? 1 : 0;
    return b;
}

}  // namespace vprinter
