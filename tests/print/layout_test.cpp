// Line widths, wrapping, two-column lines, alignment and rendering of blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/escpos.h"
#include "print/paper_width.h"
#include "print/printer.h"

namespace {

constexpr std::uint32_t kNarrow = 60;
constexpr std::uint32_t kWide = 80;

// Sets the paper width explicitly, because a new PrintStyle starts with the process default and
// the expected widths must not depend on it.
PrintStyle style(std::uint32_t paper, std::uint32_t bits = 0, std::uint32_t font = 0) {
    PrintStyle s;
    s.setPaperWidth(paper);
    s.setFont(font);
    s.set(bits);
    return s;
}

std::string sp(std::size_t n) { return std::string(n, ' '); }
std::string rep(char c, std::size_t n) { return std::string(n, c); }

// The font's upper bit picks the narrower count (34 instead of 44, 48 instead of 64) and double
// size halves it: 44 / 2 = 22, 34 / 2 = 17. Paper 61 already counts as wide, and paper 0 as
// narrow.
TEST(PrintStyle, CharsPerLine) {
    struct Case {
        std::uint32_t paper;
        std::uint32_t font;
        bool doubleSize;
        int expected;
    } cases[] = {
        {kNarrow, 0, false, 44}, {kNarrow, 1, false, 44},  // bit 13 has no effect
        {kNarrow, 2, false, 34}, {kNarrow, 3, false, 34}, {kNarrow, 0, true, 22},
        {kNarrow, 3, true, 17},  {kWide, 0, false, 64},    {kWide, 2, false, 48},
        {kWide, 0, true, 32},    {kWide, 3, true, 24},     {61, 0, false, 64},
        {0, 0, false, 44},
    };
    for (const auto& c : cases) {
        const auto s = style(c.paper, c.doubleSize ? PrintStyle::kDoubleSizeBit : 0, c.font);
        EXPECT_EQ(s.charsPerLine(), c.expected) << "paper " << c.paper << " font " << c.font;
    }
}

TEST(PrintStyle, NewStyleTakesTheProcessDefaultWidth) {
    const auto saved = print::defaultPaperWidth();
    print::setDefaultPaperWidth(80);
    PrintStyle wide;
    // The default is shared by the whole process, so it is put back before the checks. The style
    // made in between keeps its 80, since the width is taken at construction.
    print::setDefaultPaperWidth(saved);
    EXPECT_EQ(wide.word(), 80u);
    EXPECT_TRUE(wide.wide());
    EXPECT_EQ(PrintStyle().paperWidth(), saved);
}

// Width takes 13 bits, font 2 and line spacing 5, so with all three at their maximum exactly the
// low 20 bits are set, which is 0x000FFFFF.
TEST(PrintStyle, FieldsDoNotOverlap) {
    PrintStyle s = PrintStyle::fromWord(0);
    s.setPaperWidth(0x1FFF);
    s.setFont(3);
    s.setLineSpacing(31);
    EXPECT_EQ(s.word(), 0x000FFFFFu);
    s.setLineSpacing(40);  // wider than the field: cut to 5 bits
    // 40 is binary 101000; its low five bits are 01000, which is 8. The dropped bit must not spill
    // into a neighbour, hence the checks of the width and font that follow.
    EXPECT_EQ(s.lineSpacing(), 8u);
    EXPECT_EQ(s.paperWidth(), 0x1FFFu);
    EXPECT_EQ(s.font(), 3u);
}

struct WrapCase {
    const char* name;
    PrintStyle style;
    std::string in;
    std::string out;
};

// W below is charsPerLine() of the case's style: 44 for plain narrow paper. On narrow paper wrap()
// pads with spaces and breaks lines longer than W; on wide paper it fills two columns but leaves
// alignment and long lines alone. Centring rounds the left padding down: 9 characters leave 35
// free and get 17 spaces, the same as 10 characters with 34 free.
TEST(Layout, Wrap) {
    const auto centre = PrintStyle::kCentreBit;
    const auto right = PrintStyle::kRightBit;
    const std::string word44 = rep('w', 44);
    // A break goes to the last space at or before position W, and that space is dropped; without
    // one the line is cut after W characters. So 45 letters and " b" give 44 letters, then "a b".
    // Each part is then aligned by itself: a cut of 44 is full, and the 6 left over get (44 - 6) /
    // 2 = 19 spaces. A tab counts as one character: 30 + 1 + 20 = 51 is too long and splits at the
    // tab, while 30 + 1 + 13 = 44 is exactly W and passes unchanged.
    const std::vector<WrapCase> cases = {
        {"two columns fill the line", style(kNarrow), "left\tright6", "left" + sp(34) + "right6"},
        {"two columns wide paper", style(kWide), "a\tb", "a" + sp(62) + "b"},
        {"further tabs become spaces", style(kNarrow), "a\tb\tc", "a" + sp(40) + "b c"},
        {"narrow centre", style(kNarrow, centre), "0123456789", sp(17) + "0123456789"},
        {"narrow centre odd remainder", style(kNarrow, centre), "123456789", sp(17) + "123456789"},
        {"narrow right", style(kNarrow, right), "0123456789", sp(34) + "0123456789"},
        {"narrow left", style(kNarrow), "0123456789", "0123456789"},
        {"wide centre left to the printer", style(kWide, centre), "0123456789", "0123456789"},
        {"wide right left to the printer", style(kWide, right), "0123456789", "0123456789"},
        {"wide long line not wrapped", style(kWide), rep('x', 100), rep('x', 100)},
        {"wide long line with spaces not wrapped", style(kWide), rep('x', 60) + " " + rep('y', 30),
         rep('x', 60) + " " + rep('y', 30)},
        {"exactly W unchanged", style(kNarrow, centre), rep('x', 44), rep('x', 44)},
        {"hard cut", style(kNarrow), rep('a', 44) + rep('b', 6), rep('a', 44) + "\n" + rep('b', 6)},
        {"hard cut not padded, rest aligned", style(kNarrow, centre), rep('a', 44) + rep('b', 6),
         rep('a', 44) + "\n" + sp(19) + rep('b', 6)},
        {"first space after W is a hard cut", style(kNarrow), rep('a', 45) + " b",
         rep('a', 44) + "\na b"},
        {"word of exactly W then text", style(kNarrow), word44 + " more", word44 + "\nmore"},
        {"break at last space below W", style(kNarrow), rep('a', 20) + " " + rep('b', 20) + " " + rep('c', 10),
         rep('a', 20) + " " + rep('b', 20) + "\n" + rep('c', 10)},
        {"broken parts are aligned", style(kNarrow, centre), rep('a', 30) + " " + rep('b', 20),
         sp(7) + rep('a', 30) + "\n" + sp(12) + rep('b', 20)},
        {"several breaks", style(kNarrow), rep('a', 40) + " " + rep('b', 40) + " " + rep('c', 5),
         rep('a', 40) + "\n" + rep('b', 40) + "\n" + rep('c', 5)},
        {"long two columns split at the tab", style(kNarrow), rep('L', 30) + "\t" + rep('R', 20),
         rep('L', 30) + "\n" + rep('R', 20)},
        {"two columns of exactly W keep the tab", style(kNarrow), rep('L', 30) + "\t" + rep('R', 13),
         rep('L', 30) + "\t" + rep('R', 13)},
        {"line ends inside", style(kNarrow, centre), "ab\ncd", sp(21) + "ab\n" + sp(21) + "cd"},
        {"empty line", style(kNarrow, centre), "", sp(22)},
        {"double size narrow", style(kNarrow, PrintStyle::kDoubleSizeBit), rep('a', 25),
         rep('a', 22) + "\n" + "aaa"},
        {"double size large centre", style(kNarrow, PrintStyle::kDoubleSizeBit | centre, 2), "abc",
         sp(7) + "abc"},
        {"large font wide paper double size is 24", style(kWide, PrintStyle::kDoubleSizeBit, 3), "a\tb",
         "a" + sp(22) + "b"},
    };
    // The case name is the failure message, since the strings differ mostly in their number of
    // spaces.
    for (const auto& c : cases) EXPECT_EQ(print::wrap(c.in, c.style), c.out) << c.name;
}

// fit() only pads: 50 characters on a 44-character line come back whole, without the break that
// wrap() would make. For two columns the gap is 44 - 2 = 42 spaces.
TEST(Layout, FitLeavesLongTextAlone) {
    EXPECT_EQ(print::fit(rep('x', 50), style(kNarrow, PrintStyle::kRightBit)), rep('x', 50));
    EXPECT_EQ(print::fit("a\tb", style(kNarrow)), "a" + sp(42) + "b");
}

// Text with n line ends gives n + 1 lines, so a trailing line end adds an empty line and an empty
// text still adds one.
TEST(PrintBuffer, AddTextSplitsAtLineEnds) {
    struct Case {
        std::string text;
        std::vector<Bytes> lines;
    } cases[] = {
        {"one", {"one"}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b", ""}},
        {"\n", {"", ""}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        PrintBuffer b;
        EXPECT_TRUE(b.addText(c.text));
        EXPECT_EQ(b.lines, c.lines) << c.text;
    }

    PrintBuffer code;
    code.setBarcode("123", escpos::kBarcodeCode39);
    // The copy shows that a refused addText changes nothing in the block.
    const PrintBuffer before = code;
    EXPECT_FALSE(code.addText("x"));
    EXPECT_EQ(code, before);
}

// Lines are appended only when both blocks are text, both hold lines and the styles are equal.
TEST(PrintBuffer, MergeOnlyEqualNonEmptyTextBlocks) {
    const auto s = style(kNarrow);
    PrintBuffer a(std::vector<Bytes>{"1"}, s);
    EXPECT_TRUE(a.merge(PrintBuffer(std::vector<Bytes>{"2", "3"}, s)));
    EXPECT_EQ(a.lines, (std::vector<Bytes>{"1", "2", "3"}));

    EXPECT_FALSE(a.merge(PrintBuffer(std::vector<Bytes>{"x"}, style(kNarrow, PrintStyle::kBoldBit))));
    EXPECT_FALSE(a.merge(PrintBuffer(std::vector<Bytes>{}, s)));
    PrintBuffer empty(std::vector<Bytes>{}, s);
    EXPECT_FALSE(empty.merge(a));
    PrintBuffer qr;
    // The same style as a, so a difference in style cannot be what refuses this merge.
    qr.style = s;
    qr.setQr("q");
    EXPECT_FALSE(a.merge(qr));
    // Still the three lines of the first merge: a refused merge leaves its target as it was.
    EXPECT_EQ(a.lines.size(), 3u);
}

TEST(PrintBuffer, NonEmptyAndEquality) {
    PrintBuffer b;
    EXPECT_EQ(b.kind, PrintBuffer::kText);
    EXPECT_EQ(b.barcodeType, -1);
    EXPECT_FALSE(b.nonEmpty());
    // An empty text adds one empty line, and a text block counts as non-empty by its lines, not by
    // their characters.
    b.addText("");
    EXPECT_TRUE(b.nonEmpty());
    PrintBuffer img;
    img.kind = PrintBuffer::kImage;
    EXPECT_FALSE(img.nonEmpty());
    img.image = PrintImage::create(8, 1);
    EXPECT_TRUE(img.nonEmpty());
    PrintBuffer img2 = img;
    EXPECT_EQ(img, img2);
    // The copy has its own pixels: changing img2 leaves img as it was, so the two now differ.
    img2.image.setPixel(0, 0, true);
    EXPECT_NE(img, img2);
}

// Font 3 on narrow paper gives 34 characters, so "ab" is centred with (34 - 2) / 2 = 16 spaces and
// the two columns have 32 between them. The style prefix is sent once for the block, not for each
// line.
TEST(PrintBuffer, RenderText) {
    const auto s = style(kNarrow, PrintStyle::kCentreBit | PrintStyle::kBoldBit, 3);
    PrintBuffer b(std::vector<Bytes>{"ab", "x\ty"}, s);
    const Bytes prefix = escpos::stylePrefix(s);
    const Bytes body = prefix + sp(16) + "ab\n" + "x" + sp(32) + "y\n";
    EXPECT_EQ(b.render(false), body);
    EXPECT_EQ(b.render(true), body + Bytes(escpos::kFinish));
    // One text holding line ends renders like separate lines.
    EXPECT_EQ(PrintBuffer(Bytes("ab\nx\ty"), s).render(), body);
}

// For code39 the comma in the data is sent as a dot and a zero byte ends it. For code128 the byte
// after the head is a length that counts the "{A" too: "{AAB" is 4. A QR text of 7001 bytes is
// over the limit.
TEST(PrintBuffer, RenderSymbolsAndImages) {
    const auto s = style(kNarrow);
    const Bytes prefix = escpos::stylePrefix(s);
    const Bytes finish(escpos::kFinish);
    struct Case {
        const char* name;
        int kind;
        int type;
        Bytes data;
        Bytes expected;  // without finish; empty = renders nothing even with finish
    } cases[] = {
        {"code39", PrintBuffer::kBarcode, 2, "1,2", prefix + "\x1D\x48\x32" + "\x1D\x77\x01\x1D\x6B\x04" + "1.2" + Bytes(1, '\0')},
        {"type 6 prints as code128", PrintBuffer::kBarcode, 6, "AB", prefix + "\x1D\x48\x32" + Bytes(escpos::kCode128Head) + "\x04{AAB"},
        {"type 8 prints as code128", PrintBuffer::kBarcode, 8, "AB", prefix + "\x1D\x48\x32" + Bytes(escpos::kCode128Head) + "\x04{AAB"},
        {"type 5 renders nothing", PrintBuffer::kBarcode, 5, "AB", ""},
        {"type 9 renders nothing", PrintBuffer::kBarcode, 9, "AB", ""},
        {"empty barcode renders nothing", PrintBuffer::kBarcode, 2, "", ""},
        {"qr", PrintBuffer::kQr, -1, "Q", prefix + *escpos::qrSequence("Q")},
        {"qr too long renders nothing", PrintBuffer::kQr, -1, Bytes(7001, 'q'), ""},
        {"empty qr renders nothing", PrintBuffer::kQr, -1, "", ""},
    };
    for (const auto& c : cases) {
        PrintBuffer b;
        b.style = s;
        if (c.kind == PrintBuffer::kBarcode) b.setBarcode(c.data, c.type);
        else b.setQr(c.data);
        EXPECT_EQ(b.render(false), c.expected) << c.name;
        // Where nothing is rendered the finish sequence is left out as well, so a refused symbol
        // sends no bytes at all.
        EXPECT_EQ(b.render(true), c.expected.empty() ? Bytes() : c.expected + finish) << c.name;
    }
    PrintBuffer img;
    img.kind = PrintBuffer::kImage;
    img.image = PrintImage::create(8, 8);
    // render() gives no bytes for an image block, even one with pixels and with finish asked for.
    EXPECT_EQ(img.render(true), "");
}

TEST(PrintBuffer, PrintAllOnAClosedPrinterStopsAtTheFirstBlock) {
    Printer closed;
    std::vector<PrintBuffer> blocks(2, PrintBuffer(Bytes("x"), style(kNarrow)));
    EXPECT_EQ(print::printAll(closed, blocks), rc::PrinterNotReady);
    // An empty list gives Ok even on a closed printer, so Ok from printAll does not prove that the
    // printer is ready.
    EXPECT_EQ(print::printAll(closed, {}), rc::Ok);
}

TEST(PrintImage, PixelOperations) {
    // 33 pixels at 32-bit alignment: 8 stored bytes per row; at byte alignment 5.
    auto img = PrintImage::create(33, 3);
    EXPECT_EQ(img.bits.size(), 24u);
    EXPECT_EQ(PrintImage::create(33, 3, 0).bits.size(), 15u);
    // Zero and negative alignments both fall back to whole bytes: 5 per row, 15 for three rows. At
    // 16 bits a row takes 6 bytes, so 18.
    EXPECT_EQ(PrintImage::create(33, 3, -5).bits.size(), 15u);
    EXPECT_EQ(PrintImage::create(33, 3, 16).bits.size(), 18u);
    EXPECT_TRUE(PrintImage::create(0, 3).bits.empty());
    EXPECT_TRUE(PrintImage::create(3, -1).bits.empty());

    img.setPixel(0, 1, true);
    img.setPixel(32, 1, true);
    img.setPixel(9, 2, true);
    // The leftmost pixel is the top bit of its byte: x = 0 sets 0x80 in byte 0 and x = 32 sets
    // 0x80 in byte 4. In row 2, x = 9 is the second bit of byte 1, 0x40.
    EXPECT_EQ(img.row(1), Bytes("\x80\x00\x00\x00\x80\x00\x00\x00", 8));
    EXPECT_EQ(img.row(2), Bytes("\x00\x40\x00\x00\x00\x00\x00\x00", 8));
    EXPECT_TRUE(img.pixel(32, 1));
    EXPECT_FALSE(img.pixel(31, 1));
    img.setPixel(32, 1, false);
    EXPECT_FALSE(img.pixel(32, 1));

    const auto before = img;
    // Writes outside the image are ignored and reads there give false. Columns 33 and 40 would
    // still fit into the 64 stored bits of a row, so the limit is the width, not the storage.
    for (auto [x, y] : {std::pair{-1, 0}, {33, 0}, {0, 3}, {0, -1}, {40, 1}}) {
        img.setPixel(x, y, true);
        EXPECT_FALSE(img.pixel(x, y)) << x << "," << y;
    }
    EXPECT_EQ(img, before);
    EXPECT_TRUE(img.row(3).empty());

    auto bytes8 = PrintImage::create(10, 2, 8);
    bytes8.setPixel(9, 1, true, 8);
    // At 8-bit alignment 10 pixels take 2 bytes per row, so pixel (9, 1) is in byte 2 + 1 = 3. The
    // accessors get the same alignment as create(), or they would count rows of another length.
    EXPECT_EQ(bytes8.bits, Bytes("\x00\x00\x00\x40", 4));
    EXPECT_TRUE(bytes8.pixel(9, 1, 8));
}

// Needs positive sizes and at least height rows of 32-bit aligned bytes: 33 x 2 takes 2 * 8 = 16,
// so 15 is too few. Spare bytes are allowed, as in 8 x 1 with 5 bytes where 4 would do.
TEST(PrintImage, WellFormed) {
    struct Case {
        std::int32_t w, h;
        std::size_t bytes;
        bool ok;
    } cases[] = {
        {33, 2, 16, true}, {33, 2, 15, false}, {32, 1, 4, true}, {0, 1, 4, false},
        {8, 0, 4, false},  {-8, 1, 4, false},  {8, 1, 5, true},
    };
    for (const auto& c : cases) {
        PrintImage img{c.w, c.h, Bytes(c.bytes, '\xFF')};
        EXPECT_EQ(img.wellFormed(), c.ok) << c.w << "x" << c.h << " " << c.bytes;
    }
}

TEST(Logo, IsA48By50ImageWithInk) {
    const auto& logo = print::logo();
    EXPECT_EQ(logo.width, 48);
    EXPECT_EQ(logo.height, 50);
    // Stops the test on a wrong size, because substr(6) below throws on a row shorter than 6
    // bytes. 48 pixels fill 6 bytes, padded to 8, and 8 * 50 = 400.
    ASSERT_EQ(logo.bits.size(), 400u);
    EXPECT_TRUE(logo.wellFormed());
    EXPECT_NE(logo.bits.find_first_not_of('\0'), Bytes::npos);
    for (int y = 0; y < 50; ++y) EXPECT_EQ(logo.row(y).substr(6), Bytes(2, '\0')) << "padding of row " << y;
}

}  // namespace
