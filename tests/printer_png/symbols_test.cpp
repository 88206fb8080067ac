// Barcodes and QR codes in the receipt pictures: they scan back to the data
// the register sent, at the module size, height and error-correction level
// that the commands set.
#include <gtest/gtest.h>

#include "base/cp866.h"
#include "picture_util.h"
#include "print/escpos.h"
#include "print/print_buffer.h"
#include "printer/receipt_renderer.h"
#include "support/temp_dir.h"

using pngtest::render;

namespace {

PrintStyle paper(int width) {
    PrintStyle s;
    s.setPaperWidth(static_cast<std::uint32_t>(width));
    return s;
}

Bytes qrBlock(BytesView data, const PrintStyle& style) {
    PrintBuffer b(Bytes(), style);
    b.setQr(data);
    return b.render(true);
}

Bytes barcodeBlock(BytesView data, int type, const PrintStyle& style) {
    PrintBuffer b(Bytes(), style);
    b.setBarcode(data, type);
    return b.render(true);
}

#define REQUIRE_ZBAR() \
    if (!pngtest::haveZbar()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed"

TEST(ReceiptSymbols, DecodeToTheDataSent) {
    REQUIRE_ZBAR();
    testsupport::TempDir tmp;
    const Bytes fiscalQr = "t=20240615T1230&s=1234.50&fn=9999078900004312&i=17&fp=3828062244&n=1";
    struct Case {
        const char* name;
        Bytes stream;
        int lineDots;
        std::string expected;
    } cases[] = {
        {"receipt QR, narrow", qrBlock(fiscalQr, paper(60)), vprinter::kNarrowLineDots, fiscalQr},
        {"receipt QR, wide, centred", qrBlock(fiscalQr, [] {
             auto s = paper(80);
             s.set(PrintStyle::kCentreBit);
             return s;
         }()),
         vprinter::kWideLineDots, fiscalQr},
        {"type 1 CODABAR", barcodeBlock("A40156B", 1, paper(60)), vprinter::kNarrowLineDots, "A40156B"},
        {"type 2 CODE39, comma sent as a full stop", barcodeBlock("46,07", 2, paper(60)), vprinter::kNarrowLineDots,
         "46.07"},
        {"type 3", barcodeBlock("TYPE3-77", 3, paper(80)), vprinter::kWideLineDots, "TYPE3-77"},
        {"type 4 CODE128", barcodeBlock("R-0042", 4, paper(60)), vprinter::kNarrowLineDots, "R-0042"},
        {"type 6 prints as CODE128", barcodeBlock("12345678", 6, paper(80)), vprinter::kWideLineDots, "12345678"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto r = render(c.stream, c.lineDots);
        ASSERT_EQ(r.pages.size(), 1u) << c.name;
        const auto png = tmp / ("symbol" + std::to_string(++n) + ".png");
        ASSERT_TRUE(vprinter::writePng(png.string(), r.pages[0])) << c.name;
        EXPECT_EQ(pngtest::zbarDecode(png), std::vector<std::string>{c.expected}) << c.name;
    }
}

}  // namespace

namespace {

// The first black dot of the picture, scanning rows from the top.
std::pair<int, int> firstInk(const vprinter::Bitmap& b) {
    const auto box = pngtest::inkBox(b);
    for (int x = box.left; x <= box.right; ++x)
        if (b.at(x, box.top)) return {x, box.top};
    return {-1, -1};
}

Bytes qrStream(BytesView data, std::uint8_t module, std::uint8_t level) {
    auto store = [&](BytesView d) {
        const std::size_t n = d.size() + 3;
        Bytes out("\x1D(k", 3);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        return out + "\x31\x50\x30" + Bytes(d);
    };
    Bytes out("\x1D(k\x03\x00\x31\x43", 7);
    out += static_cast<char>(module);
    out += Bytes("\x1D(k\x03\x00\x31\x45", 7);
    out += static_cast<char>(level);
    return out + store(data) + Bytes("\x1D(k\x03\x00\x31\x51\x30", 8) + "\x1Bi";
}

TEST(ReceiptSymbols, QrModuleSizeAndErrorLevel) {
    // 70 lower-case letters need byte mode; the smallest QR versions holding
    // 70 bytes are 4 (L), 5 (M), 6 (Q) and 8 (H): 33, 37, 41 and 49 modules a side.
    const Bytes data(70, 'x');
    struct Case {
        std::uint8_t module;
        std::uint8_t level;
        int modules;
    } cases[] = {{3, '0', 33}, {3, '1', 37}, {3, '2', 41}, {3, '3', 49}, {1, '0', 33}, {6, '3', 49}};
    for (const auto& c : cases) {
        const auto r = render(qrStream(data, c.module, c.level), vprinter::kWideLineDots);
        ASSERT_EQ(r.pages.size(), 1u);
        const auto box = pngtest::inkBox(r.pages[0]);
        EXPECT_EQ(box.width(), c.modules * c.module) << int(c.module) << " " << c.level;
        EXPECT_EQ(box.height(), c.modules * c.module) << int(c.module) << " " << c.level;
        // The finder pattern's top edge: seven modules.
        const auto [x, y] = firstInk(r.pages[0]);
        EXPECT_EQ(pngtest::runRight(r.pages[0], x, y), 7 * c.module) << int(c.module) << " " << c.level;
    }
}

TEST(ReceiptSymbols, TheRegistersQrIsLevelHWithFourDotModules) {
    // What the register sends for a receipt QR code: module size 4, level H.
    const auto r = render(qrBlock(Bytes(70, 'x'), paper(60)), vprinter::kNarrowLineDots);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(pngtest::inkBox(r.pages[0]).width(), 49 * 4);
}

TEST(ReceiptSymbols, BarcodeHeightModuleWidthAndText) {
    struct Case {
        const char* name;
        Bytes stream;
        int height;  // of the bars
        int module;  // the narrowest bar
        bool textBelow;
    } cases[] = {
        // The register's type 4: 96 dots high, module 3, text below.
        {"register type 4", barcodeBlock("R-0042", 4, paper(60)), 96, 3, true},
        {"register type 2", barcodeBlock("46,07", 2, paper(60)), 162, 1, true},
        {"GS h 50, GS w 2, no text", Bytes("\x1Dh\x32\x1Dw\x02\x1DH\x00\x1Dk\x49\x05{BABC\x1Bi", 20), 50, 2, false},
    };
    for (const auto& c : cases) {
        const auto r = render(c.stream, vprinter::kNarrowLineDots);
        ASSERT_EQ(r.pages.size(), 1u) << c.name;
        const auto& pic = r.pages[0];
        const auto [x, y] = firstInk(pic);
        EXPECT_EQ(pngtest::runDown(pic, x, y), c.height) << c.name;
        int narrowest = pic.width;
        for (int i = x; i < pic.width;) {
            const int run = pngtest::runRight(pic, i, y);
            if (run > 0) narrowest = std::min(narrowest, run);
            i += std::max(run, 1);
        }
        EXPECT_EQ(narrowest, c.module) << c.name;
        const auto box = pngtest::inkBox(pic);
        EXPECT_EQ(box.bottom > y + c.height, c.textBelow) << c.name;
    }
}

TEST(ReceiptSymbols, TooWideOrBadSymbolsLeaveANoteNotABrokenSymbol) {
    // 20 characters of CODE128 at module 3 need more than 384 dots: a real
    // printer skips such a barcode; the picture says why instead.
    const auto wide = render(barcodeBlock("ABCDEFGHIJKLMNOPQRST", 4, paper(60)), vprinter::kNarrowLineDots);
    ASSERT_EQ(wide.pages.size(), 1u);
    // No bars (they would be 96 dots high): a note of one or two small lines.
    constexpr int kNoteHeight = 2 * 17;
    EXPECT_LE(pngtest::inkBox(wide.pages[0]).height(), kNoteHeight);
    EXPECT_EQ(wide.lines.front(), "[barcode CODE128 ABCDEFGHIJKLMNOPQRST]");
    // CODABAR without its start and stop characters cannot be encoded.
    const auto bad = render(barcodeBlock("12345", 1, paper(60)), vprinter::kNarrowLineDots);
    ASSERT_EQ(bad.pages.size(), 1u);
    EXPECT_LE(pngtest::inkBox(bad.pages[0]).height(), kNoteHeight);
}

}  // namespace
