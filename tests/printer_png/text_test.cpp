// Text, images and paper in the receipt pictures: the fonts' cell sizes,
// print modes, alignment, line spacing, raster and column images, the paper
// width from the printer settings, and the golden picture of the styles.
#include <gtest/gtest.h>

#include <fstream>

#include "base/cp866.h"
#include "picture_util.h"
#include "printer/receipt_renderer.h"
#include "printer/virtual_printer.h"
#include "support/temp_dir.h"

using namespace cp866::literals;
using pngtest::render;
using vprinter::kNarrowLineDots;
using vprinter::kTopMarginDots;
using vprinter::kWideLineDots;

namespace {

constexpr int kNarrowMargin = (vprinter::kNarrowPaperDots - kNarrowLineDots) / 2;  // 40
constexpr int kWideMargin = (vprinter::kWidePaperDots - kWideLineDots) / 2;        // 32
const Bytes kBlocks = Bytes("████"_cp866);                                        // full blocks: ink = cell

Bytes cmd(std::initializer_list<int> bytes) {
    Bytes b;
    for (int v : bytes) b.push_back(static_cast<char>(v));
    return b;
}

const Bytes kCut = cmd({0x1B, 'i'});

TEST(ReceiptText, CellSizesOfFontsAndModes) {
    struct Case {
        const char* name;
        Bytes mode;
        int lineDots;
        int width, height;  // of four full blocks
    } cases[] = {
        // Font A is 11 x 22 on 58 mm paper (34 columns in 384 dots), 12 x 24 on 80 mm.
        {"font A, narrow paper: 11x22", cmd({0x1B, '!', 0x00}), kNarrowLineDots, 44, 22},
        {"font A bold, narrow paper", cmd({0x1B, '!', 0x08}), kNarrowLineDots, 44, 22},
        {"font A, wide paper: 12x24", cmd({0x1B, '!', 0x00}), kWideLineDots, 48, 24},
        {"font A bold, wide paper", cmd({0x1B, '!', 0x08}), kWideLineDots, 48, 24},
        {"font B, narrow paper: 8-dot cells", cmd({0x1B, '!', 0x01}), kNarrowLineDots, 32, 16},
        {"font B, wide paper: 9-dot cells", cmd({0x1B, '!', 0x01}), kWideLineDots, 4 * 9 - 1, 16},
        {"font B by ESC M", cmd({0x1B, 'M', 0x01}), kNarrowLineDots, 32, 16},
        {"double width and height", cmd({0x1B, '!', 0x30}), kNarrowLineDots, 88, 44},
        {"double height only", cmd({0x1B, '!', 0x10}), kNarrowLineDots, 44, 44},
        {"GS ! three wide, two high", cmd({0x1D, '!', 0x21}), kWideLineDots, 144, 48},
    };
    for (const auto& c : cases) {
        const auto r = render(c.mode + kBlocks + "\n" + kCut, c.lineDots);
        ASSERT_EQ(r.pages.size(), 1u) << c.name;
        const auto box = pngtest::inkBox(r.pages[0]);
        EXPECT_EQ(box.width(), c.width) << c.name;
        EXPECT_EQ(box.height(), c.height) << c.name;
        EXPECT_EQ(box.top, kTopMarginDots) << c.name;
    }
}

TEST(ReceiptText, AlignmentAndPaperWidth) {
    struct Case {
        int align;
        int lineDots;
        int left;  // of the ink in the picture
        int pictureWidth;
    } cases[] = {
        {0, kNarrowLineDots, kNarrowMargin, 464},
        {1, kNarrowLineDots, kNarrowMargin + (384 - 44) / 2, 464},
        {2, kNarrowLineDots, kNarrowMargin + 384 - 44, 464},
        {'1', kWideLineDots, kWideMargin + (576 - 48) / 2, 640},
        {'2', kWideLineDots, kWideMargin + 576 - 48, 640},
    };
    for (const auto& c : cases) {
        const auto r = render(cmd({0x1B, 'a', c.align}) + kBlocks + "\n" + kCut, c.lineDots);
        ASSERT_EQ(r.pages.size(), 1u) << c.align;
        EXPECT_EQ(pngtest::inkBox(r.pages[0]).left, c.left) << c.align;
        EXPECT_EQ(r.pages[0].width, c.pictureWidth) << c.align;
    }
}

TEST(ReceiptText, UnderlineAndReverse) {
    // Underline: the cell's bottom rows across the whole cell; reverse: white
    // glyphs on black.
    const auto under = render(cmd({0x1B, '-', 2}) + "ab\n" + kCut, kNarrowLineDots);
    ASSERT_EQ(under.pages.size(), 1u);
    // Two font A cells of 11 x 22 on 58 mm paper.
    const int base = kTopMarginDots + 22;
    EXPECT_EQ(pngtest::runRight(under.pages[0], kNarrowMargin, base - 1), 22);
    EXPECT_EQ(pngtest::runRight(under.pages[0], kNarrowMargin, base - 2), 22);
    EXPECT_LT(pngtest::runRight(under.pages[0], kNarrowMargin, base - 3), 22);

    const auto rev = render(cmd({0x1D, 'B', 1}) + "  \n" + kCut, kNarrowLineDots);
    ASSERT_EQ(rev.pages.size(), 1u);
    const auto box = pngtest::inkBox(rev.pages[0]);
    EXPECT_EQ(box.width(), 22);
    EXPECT_EQ(box.height(), 22);
}

TEST(ReceiptText, LineAdvanceAndWrapping) {
    struct Case {
        const char* name;
        Bytes stream;
        int inkHeight;
    } cases[] = {
        // Default spacing 30 dots: the second line starts 30 dots lower.
        {"default spacing", kBlocks + "\n" + kBlocks + "\n", 30 + 22},
        // Spacing below the character height: lines touch.
        {"ESC 3 1 packs lines", cmd({0x1B, '3', 1}) + kBlocks + "\n" + kBlocks + "\n", 44},
        {"empty line keeps a character height", cmd({0x1B, '3', 1}) + kBlocks + "\n\n" + kBlocks + "\n", 66},
        // ESC J: the line goes down by the dots given instead of the spacing.
        {"ESC J feeds dots", kBlocks + cmd({0x1B, 'J', 100}) + kBlocks + "\n", 100 + 22},
        {"ESC J less than the line: no overlap", kBlocks + cmd({0x1B, 'J', 5}) + kBlocks + "\n", 44},
        // 35 font A characters do not fit 384 dots: the last goes on a new line.
        {"a full line wraps", cmd({0x1B, '3', 1}) + Bytes(35, '\xDB') + "\n", 44},
        {"34 fit", Bytes(34, '\xDB') + "\n", 22},
    };
    for (const auto& c : cases) {
        const auto r = render(c.stream + kCut, kNarrowLineDots);
        ASSERT_EQ(r.pages.size(), 1u) << c.name;
        EXPECT_EQ(pngtest::inkBox(r.pages[0]).height(), c.inkHeight) << c.name;
    }
}

TEST(ReceiptImages, RasterAndColumnImagesDotForDot) {
    // GS v 0: 2 bytes a row, 3 rows, leftmost dot in bit 7.
    const Bytes raster = cmd({0x1D, 'v', '0', 0, 2, 0, 3, 0, 0xF0, 0x0F, 0xFF, 0x00, 0x80, 0x01});
    const std::vector<std::string> rows = {"1111000000001111", "1111111100000000", "1000000000000001"};
    auto r = render(raster + "\n" + kCut, kNarrowLineDots);
    ASSERT_EQ(r.pages.size(), 1u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(r.pages[0].at(kNarrowMargin + x, kTopMarginDots + y), rows[y][x] == '1') << x << "," << y;
    EXPECT_EQ(pngtest::inkBox(r.pages[0]).height(), 3);

    // ESC * 33: 24-dot columns, 3 bytes each, top dot in bit 7 of the first.
    r = render(cmd({0x1B, '*', 33, 2, 0, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01}) + "\n" + kCut, kNarrowLineDots);
    ASSERT_EQ(r.pages.size(), 1u);
    for (int y = 0; y < 24; ++y) {
        EXPECT_EQ(r.pages[0].at(kNarrowMargin, kTopMarginDots + y), y < 8) << y;
        EXPECT_EQ(r.pages[0].at(kNarrowMargin + 1, kTopMarginDots + y), y == 23) << y;
    }
    // ESC * 0: 8-dot single density prints each dot two wide and three high.
    r = render(cmd({0x1B, '*', 0, 1, 0, 0x80}) + "\n" + kCut, kNarrowLineDots);
    ASSERT_EQ(r.pages.size(), 1u);
    const auto box = pngtest::inkBox(r.pages[0]);
    EXPECT_EQ(box.width(), 2);
    EXPECT_EQ(box.height(), 3);
}

TEST(ReceiptImages, DrawingClipsAtEveryEdge) {
    vprinter::Bitmap block(3, 3);
    block.fill(0, 0, 3, 3);
    struct Case {
        int x, y;
        int black;  // dots of the block inside a 10 x 10 picture
    } cases[] = {{0, 0, 9}, {-2, -2, 1}, {9, 9, 1}, {8, -1, 4}, {10, 0, 0}, {0, 10, 0}, {-3, 0, 0}, {-100, -100, 0}};
    for (const auto& c : cases) {
        vprinter::Bitmap page(10, 10);
        page.draw(block, c.x, c.y);
        int black = 0;
        for (auto d : page.dots) black += d;
        EXPECT_EQ(black, c.black) << c.x << "," << c.y;
    }
}

TEST(ReceiptPages, OnePicturePerCutWithInk) {
    struct Case {
        const char* name;
        Bytes stream;
        bool paper;
        std::size_t pages;
    } cases[] = {
        {"two documents", Bytes("a\n") + kCut + "b\n" + kCut, true, 2},
        {"a cut of blank paper makes no picture", Bytes("\n\n") + kCut + kCut, true, 0},
        {"GS V cuts too", Bytes("a\n") + cmd({0x1D, 'V', 0x41, 3}), true, 1},
        {"without paper nothing is drawn", Bytes("a\n") + kCut, false, 0},
        {"ESC @ drops the unprinted line", Bytes("lost") + cmd({0x1B, '@'}) + kCut, true, 0},
        {"buffer clear drops it too", Bytes("lost") + cmd({0x10, 0x14, 8, 1, 3, 20, 1, 6, 2, 8}) + kCut, true, 0},
        {"a cut prints the partial line", Bytes("partial") + kCut, true, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.stream, kNarrowLineDots, c.paper).pages.size(), c.pages) << c.name;
}

TEST(ReceiptPages, HostileStreamsDoNotBreakTheRenderer) {
    // A raster header announcing 65535 x 65535 bytes, symbols with odd
    // settings and a long run of pseudo-random bytes.
    Bytes stream = cmd({0x1D, 'v', '0', 0, 0xFF, 0xFF, 0xFF, 0xFF}) + Bytes(1000, '\xFF');
    Bytes noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 50000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(x >> 16));
    }
    const auto r1 = render(stream + kCut, kNarrowLineDots);
    const auto r2 = render(cmd({0x1D, '!', 0x77, 0x1D, 'w', 0xFF, 0x1D, 'h', 0}) + noise + kCut, kWideLineDots);
    EXPECT_LE(r1.pages.size(), 1u);
    for (const auto& p : r2.pages) EXPECT_EQ(p.width, vprinter::kWidePaperDots);
}

TEST(ReceiptPages, PaperWidthFromThePrinterSettings) {
    struct Case {
        const char* name;
        std::optional<Bytes> file;
        int lineDots;
    } cases[] = {
        {"no settings file: 58 mm", std::nullopt, kNarrowLineDots},
        {"empty file", Bytes(), kNarrowLineDots},
        {"60", cmd({60, 0, 0, 0, 0}), kNarrowLineDots},
        {"61 is wide", cmd({61, 0, 0, 0, 0}), kWideLineDots},
        {"80", cmd({80}), kWideLineDots},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        if (c.file) {
            std::filesystem::create_directories(dir / "nv");
            std::ofstream(dir / vprinter::kPrinterSettingsFile, std::ios::binary) << *c.file;
        }
        EXPECT_EQ(vprinter::lineDotsFromSettings(dir.str()), c.lineDots) << c.name;
    }
}

// Where the committed golden pictures are (the source tree of this build).
std::filesystem::path goldenDir() {
    std::ifstream cache(testsupport::buildDir() / "CMakeCache.txt");
    const std::string key = "fiscal_register_SOURCE_DIR:STATIC=";
    for (std::string line; std::getline(cache, line);)
        if (line.rfind(key, 0) == 0) return std::filesystem::path(line.substr(key.size())) / "tests/printer_png/golden";
    return {};
}

// One line of each font and style, Cyrillic included, on 58 mm paper. The
// picture is compared dot for dot with the committed one (fonts and layout are
// exact, so any difference is a change); FR_UPDATE_GOLDEN=1 rewrites it after
// a deliberate change, to be looked at before it is committed.
TEST(ReceiptGolden, StylesDotForDot) {
    Bytes s = cmd({0x1B, '@'});
    auto mode = [](int n) { return cmd({0x1B, '!', n}); };
    s += mode(0x00) + Bytes("Шрифт A: Итого 123.45"_cp866) + "\n";
    s += mode(0x01) + Bytes("Шрифт B: Сдача 0.55 № 12 Ёё"_cp866) + "\n";
    s += mode(0x08) + Bytes("Жирный A: Щука ЪЫЬ"_cp866) + "\n";
    s += mode(0x09) + Bytes("Жирный B: Щука ЪЫЬ эюя"_cp866) + "\n";
    s += mode(0x30) + Bytes("Двойной A"_cp866) + "\n";
    s += mode(0x31) + Bytes("Двойной B"_cp866) + "\n";
    s += mode(0x00) + cmd({0x1B, '-', 1}) + Bytes("Подчёркнутый"_cp866) + "\n";
    s += cmd({0x1B, '-', 2}) + Bytes("Подчёркнутый 2"_cp866) + "\n" + cmd({0x1B, '-', 0});
    s += cmd({0x1D, 'B', 1}) + Bytes(" Инверсия "_cp866) + "\n" + cmd({0x1D, 'B', 0});
    s += cmd({0x1B, 'a', 1}) + Bytes("По центру"_cp866) + "\n";
    s += cmd({0x1B, 'a', 2}) + Bytes("Справа"_cp866) + "\n" + cmd({0x1B, 'a', 0});
    s += mode(0x01) + Bytes("Рамка ┌─┬─┐ │ └─┴─┘"_cp866) + "\n" + kCut;
    const auto r = render(s, kNarrowLineDots);
    ASSERT_EQ(r.pages.size(), 1u);

    const auto dir = goldenDir();
    ASSERT_FALSE(dir.empty()) << "source tree not found";
    const auto golden = dir / "styles.png";
    if (const char* update = std::getenv("FR_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        ASSERT_TRUE(vprinter::writePng(golden.string(), r.pages[0]));
        GTEST_SKIP() << "golden picture rewritten: " << golden;
    }
    std::string error;
    const auto expected = vprinter::readPng(golden.string(), &error);
    ASSERT_TRUE(expected) << error;
    ASSERT_EQ(r.pages[0].width, expected->width);
    ASSERT_EQ(r.pages[0].height, expected->height);
    int differ = 0;
    for (int y = 0; y < expected->height; ++y)
        for (int x = 0; x < expected->width; ++x)
            if (r.pages[0].at(x, y) != expected->at(x, y)) ++differ;
    EXPECT_EQ(differ, 0) << "dots differ from " << golden;
}

TEST(ReceiptGolden, PngRoundTrip) {
    testsupport::TempDir tmp;
    vprinter::Bitmap b(13, 5);
    b.set(0, 0);
    b.set(12, 4);
    b.fill(3, 1, 5, 2);
    const auto path = (tmp / "t.png").string();
    ASSERT_TRUE(vprinter::writePng(path, b));
    const auto back = vprinter::readPng(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
}

}  // namespace
