#pragma once
// Helpers of the receipt-picture tests: the virtual printer's interpreter
// with pictures on, PNG round trips and zbarimg.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "printer/bitmap.h"
#include "printer/escpos_interpreter.h"

namespace pngtest {

struct Rendered {
    std::vector<std::string> lines;
    std::vector<vprinter::Bitmap> pages;
    int wrappedLines = 0;  // text lines broken because they did not fit
};

// Feeds `stream` to an interpreter drawing on paper of `lineDots` printable
// dots; one page per cut.
Rendered render(BytesView stream, int lineDots = vprinter::kNarrowLineDots, bool paper = true);

// Whether zbarimg can be run.
bool haveZbar();
// What zbarimg reads from a PNG file, one entry per symbol (raw data).
std::vector<std::string> zbarDecode(const std::filesystem::path& png);

// Bounding box of the black dots.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; right < left when blank
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};
Box inkBox(const vprinter::Bitmap& b);

// The length of the run of black dots going right (or down) from (x, y).
int runRight(const vprinter::Bitmap& b, int x, int y);
int runDown(const vprinter::Bitmap& b, int x, int y);

}  // namespace pngtest
