#pragma once
// A one-bit picture (one byte a dot: 1 black, 0 white), grown downwards as a
// receipt is printed, and its PNG form.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vprinter {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> dots;  // row by row

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), dots(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}

    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && dots[index(x, y)] != 0;
    }
    void set(int x, int y, bool black = true) {
        if (x >= 0 && y >= 0 && x < width && y < height) dots[index(x, y)] = black ? 1 : 0;
    }
    void fill(int x, int y, int w, int h, bool black = true) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) set(i, j, black);
    }
    // Makes the picture at least `h` rows tall (new rows white).
    void growTo(int h) {
        if (h <= height) return;
        height = h;
        dots.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
    // Copies `src` with its top left corner at (x, y); black dots only.
    void draw(const Bitmap& src, int x, int y) {
        const int i0 = std::max(0, -x), i1 = std::min(src.width, width - x);
        const int j0 = std::max(0, -y), j1 = std::min(src.height, height - y);
        if (i0 >= i1) return;
        for (int j = j0; j < j1; ++j) {
            const std::uint8_t* from = src.dots.data() + src.index(i0, j);
            std::uint8_t* to = dots.data() + index(x + i0, y + j);
            for (int i = 0; i < i1 - i0; ++i) to[i] |= from[i];
        }
    }
    bool blank() const {
        for (auto d : dots)
            if (d) return false;
        return true;
    }
    bool operator==(const Bitmap&) const = default;

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }
};

// Writes a one-bit greyscale PNG; false (reason in `error`) when it cannot.
bool writePng(const std::string& path, const Bitmap& picture, std::string* error = nullptr);
// Reads a PNG of any kind; dots darker than mid-grey are black.
std::optional<Bitmap> readPng(const std::string& path, std::string* error = nullptr);

}  // namespace vprinter
