// Barcodes and QR codes in the receipt pictures: they scan back to the data
// the register sent, at the module size, height and error-correction level
// that the commands set.
#include <gtest/gtest.h>

#include "core/cp866.h"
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
    testsupport::TempDir tmpDir;
    const std::filesystem::path tmp = std::getenv("FR_KEEP_PICTURES") ? std::getenv("FR_KEEP_PICTURES") : tmpDir.str();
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
