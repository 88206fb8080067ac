/*
 * Draws what the printer prints as a bitmap, one piece of paper at a time. Characters, tabs and
 * column images collect as cells of the current line until a line end, a feed or a full line puts
 * them on the paper; raster images and codes go onto the paper at once. lineDots() starts a piece
 * when it is first needed, and cut() ends it and hands out the picture. The vertical position `y_`
 * is shared by all of them and moves only down within a piece. The printer's settings are not kept
 * here but come in with the calls.
 */
#include "printer/receipt_renderer.h"

#include <zint.h>

#include <algorithm>

#include "base/cp866.h"

namespace vprinter {
namespace {

constexpr const char* kSystemFontDir = "/usr/share/consolefonts";
constexpr const char* kFontA = "Uni2-Terminus24x12.psf.gz";
constexpr const char* kFontABold = "Uni2-TerminusBold24x12.psf.gz";
// The register lays out 34 columns of font A on 58 mm paper (384 dots) and 48
// on 80 mm paper (576 dots): 11 and 12 dots a character.
constexpr const char* kFontANarrow = "Uni2-Terminus22x11.psf.gz";
constexpr const char* kFontANarrowBold = "Uni2-TerminusBold22x11.psf.gz";
constexpr const char* kFontB = "Uni2-Terminus16.psf.gz";
constexpr const char* kFontBBold = "Uni2-TerminusBold16.psf.gz";
constexpr int kFontAWidth = 12;
constexpr int kFontAHeight = 24;
constexpr int kFontANarrowWidth = 11;
constexpr int kFontANarrowHeight = 22;
// One dot more than loadFrom() lets the font be high, so a single underline at normal height lies
// below the glyph and not across it.
constexpr int kFontBHeight = 17;
// Font B fills 64 columns on wide paper and 48 on narrow paper.
constexpr int kFontBWideWidth = 9;
constexpr int kFontBNarrowWidth = 8;
constexpr int kTabColumns = 8;
constexpr std::uint8_t kFirstHigh = 0x80;
constexpr char32_t kMissingGlyph = '?';

// Column image modes (ESC * m): 8 or 24 dots a column, single or double
// horizontal density; 8-dot images print at a third of the vertical density.
constexpr std::uint8_t kColumn8Single = 0;
constexpr std::uint8_t kColumn8Double = 1;
constexpr std::uint8_t kColumn24Single = 32;
constexpr int kColumn8Stretch = 3;

// Barcode systems (GS k m): function A 0..6 and function B 65..73 list them in
// the same order; the register's GS k 7 is taken as the next in that order.
constexpr std::uint8_t kFunctionBFirst = 65;
// EANX stands twice because EAN-13 and EAN-8 are two systems for the printer but one symbology in
// libzint, which tells them apart by the number of digits.
constexpr int kBarcodeSymbologies[] = {BARCODE_UPCA,    BARCODE_UPCE,    BARCODE_EANX,
                                       BARCODE_EANX,    BARCODE_CODE39,  BARCODE_C25INTER,
                                       BARCODE_CODABAR, BARCODE_CODE93,  BARCODE_CODE128};
constexpr int kCode128Index = 8;
constexpr char kCode128Escape = '{';
constexpr int kCode128DigitPairs = 100;

// Owns one libzint symbol for the length of a drawing call. It cannot be copied, since two owners
// would delete the same symbol twice.
struct ZintSymbol {
    zint_symbol* s = ZBarcode_Create();
    ~ZintSymbol() {
        if (s) ZBarcode_Delete(s);
    }
    ZintSymbol() = default;
    ZintSymbol(const ZintSymbol&) = delete;
    ZintSymbol& operator=(const ZintSymbol&) = delete;

    // Encodes; false (reason in `error`) when libzint refuses the data.
    bool encode(BytesView data, std::string& error) {
        if (!s) {
            error = "libzint unavailable";
            return false;
        }
        s->input_mode = DATA_MODE;
        const int rc = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()),
                                       static_cast<int>(data.size()));
        // Codes below ZINT_ERROR are warnings: the symbol was made all the same and gets printed.
        if (rc >= ZINT_ERROR) {
            error = s->errtxt;
            return false;
        }
        return true;
    }
    // Modules are packed with the lowest bit first, the other way round from the printer's image
    // bytes: column 10 is bit 2 of byte 1.
    bool module(int row, int col) const { return (s->encoded_data[row][col >> 3] >> (col & 7)) & 1; }
};

char32_t codePoint(std::uint8_t byte) {
    return byte < kFirstHigh ? byte : cp866::kHighHalf[byte - kFirstHigh];
}

// CODE128 data as ESC/POS sends it: "{A", "{B", "{C" choose the code set, "{{"
// is a brace, "{S" and "{1".."{4" are shifts and functions; in code set C
// each byte is a pair of digits. The result is the data the symbol carries.
Bytes code128Text(BytesView data) {
    Bytes out;
    // Data without a leading choice of code set is read as set B. For example "{BNo.{C" followed
    // by the bytes 12 and 34 gives "No.1234".
    char set = 'B';
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        // A brace at the very end has no partner and is handled like any other byte. The other
        // pairs, the shifts and functions among them, add nothing to the text.
        if (c == kCode128Escape && i + 1 < data.size()) {
            const char next = data[++i];
            if (next == 'A' || next == 'B' || next == 'C') set = next;
            if (next == kCode128Escape) out.push_back(kCode128Escape);
            continue;
        }
        if (set == 'C') {
            const int pair = static_cast<std::uint8_t>(c);
            // The byte 5 becomes "05", so a pair is two digits in every case; values from 100 on
            // are no pair and are left out.
            if (pair < kCode128DigitPairs) {
                out.push_back(static_cast<char>('0' + pair / 10));
                out.push_back(static_cast<char>('0' + pair % 10));
            }
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::shared_ptr<const FontSet> FontSet::loadFrom(const std::string& dir, std::string* error) {
    auto set = std::make_shared<FontSet>();
    const std::pair<PsfFont*, const char*> files[] = {
        {&set->a, kFontA},           {&set->aBold, kFontABold}, {&set->aNarrow, kFontANarrow},
        {&set->aNarrowBold, kFontANarrowBold}, {&set->b, kFontB},         {&set->bBold, kFontBBold}};
    for (const auto& [font, name] : files) {
        auto f = PsfFont::load(dir + "/" + name, error);
        // All six fonts or none: a set that loadFrom() returns needs no check for a missing font
        // when glyphs are drawn. load() has already put the reason into `error`.
        if (!f) return nullptr;
        *font = std::move(*f);
    }
    // Cells are sized from the constants but glyphs are drawn at the font's own size, so the two
    // have to agree. Font B only has to stay lower than its cell.
    if (set->a.width() != kFontAWidth || set->a.height() != kFontAHeight || set->aNarrow.width() != kFontANarrowWidth ||
        set->aNarrow.height() != kFontANarrowHeight || set->b.height() >= kFontBHeight) {
        if (error) *error = "unexpected font sizes in " + dir;
        return nullptr;
    }
    return set;
}

std::shared_ptr<const FontSet> FontSet::loadSystem(std::string* error) { return loadFrom(kSystemFontDir, error); }

ReceiptRenderer::ReceiptRenderer(std::shared_ptr<const FontSet> fonts, std::function<int()> lineDots)
    : fonts_(std::move(fonts)), lineDotsSource_(std::move(lineDots)) {}

// Asks for the line width once a piece and keeps it until cut(), so a width changed in mid-receipt
// takes effect on the next piece. It also lays out the empty paper, which is why the printing
// methods call it before they touch `paper_` or `y_`, even when they ignore the result.
int ReceiptRenderer::lineDots() {
    if (!lineDots_) {
        lineDots_ = lineDotsSource_ ? lineDotsSource_() : kNarrowLineDots;
        startPiece();
    }
    return *lineDots_;
}

void ReceiptRenderer::startPiece() {
    paper_ = Bitmap(*lineDots_, 0);
    y_ = kTopMarginDots;
    afterImage_ = false;
}

// Can be asked before a piece has begun; the narrow width is then assumed, without starting one.
bool ReceiptRenderer::narrowFontA() const { return lineDots_.value_or(kNarrowLineDots) < kWideLineDots; }

int ReceiptRenderer::cellWidth(const PrinterState& st) const {
    const bool wide = !narrowFontA();
    // Double-wide font B on narrow paper takes 8 * 2 = 16 dots, so 24 characters fill a line of
    // 384 dots.
    const int base = !st.fontB ? (wide ? kFontAWidth : kFontANarrowWidth) : (wide ? kFontBWideWidth : kFontBNarrowWidth);
    return base * st.widthMul;
}

int ReceiptRenderer::cellHeight(const PrinterState& st) const {
    return (st.fontB ? kFontBHeight : (narrowFontA() ? kFontANarrowHeight : kFontAHeight)) * st.heightMul;
}

Bitmap ReceiptRenderer::glyphCell(std::uint8_t byte, const PrinterState& st) const {
    // Every setting that changes the look of a cell has its own bits in the key; a new one has to
    // be added here, or cells of the wrong look come back. The cell width is part of it because
    // the cache outlives a cut, and the next piece may be on paper of another width, with another
    // font A.
    const std::uint64_t key = static_cast<std::uint64_t>(byte) | static_cast<std::uint64_t>(st.fontB) << 8 |
                              static_cast<std::uint64_t>(st.bold) << 9 | static_cast<std::uint64_t>(st.reverse) << 10 |
                              static_cast<std::uint64_t>(st.underline & 0x3) << 11 |
                              static_cast<std::uint64_t>(st.widthMul & 0xF) << 13 |
                              static_cast<std::uint64_t>(st.heightMul & 0xF) << 17 |
                              static_cast<std::uint64_t>(cellWidth(st) & 0xFF) << 21;
    if (const auto it = glyphCache_.find(key); it != glyphCache_.end()) return it->second;
    Bitmap cell(cellWidth(st), cellHeight(st));
    const PsfFont& font = st.fontB         ? (st.bold ? fonts_->bBold : fonts_->b)
                          : narrowFontA() ? (st.bold ? fonts_->aNarrowBold : fonts_->aNarrow)
                                          : (st.bold ? fonts_->aBold : fonts_->a);
    auto glyph = font.glyphIndex(codePoint(byte));
    // A character the font lacks prints as a question mark. Without even that glyph the cell stays
    // blank but keeps its width, so the columns still line up.
    if (!glyph) glyph = font.glyphIndex(kMissingGlyph);
    if (glyph) {
        for (int gy = 0; gy < font.height(); ++gy)
            for (int gx = 0; gx < font.width(); ++gx)
                if (font.dot(*glyph, gx, gy)) cell.fill(gx * st.widthMul, gy * st.heightMul, st.widthMul, st.heightMul);
    }
    // Drawn before the reversal, so on reversed text the underline comes out white on black.
    if (st.underline > 0) cell.fill(0, cell.height - st.underline, cell.width, st.underline);
    if (st.reverse)
        for (auto& d : cell.dots) d = d ? 0 : 1;
    glyphCache_.emplace(key, cell);
    return cell;
}

void ReceiptRenderer::character(std::uint8_t byte, const PrinterState& st) {
    const int width = lineDots();
    Bitmap cell = glyphCell(byte, st);
    int used = 0;
    // The width in use is added up from the cells each time, as characters of different sizes,
    // tabs and column images can share a line.
    for (const auto& c : cells_) used += c.dots.width;
    // A full line is printed and the text goes on on the next one.
    if (used + cell.width > width) {
        flushLine(st);
        ++wrapped_;
    }
    cells_.push_back({std::move(cell), false});
}

void ReceiptRenderer::tab(const PrinterState& st) {
    const int width = lineDots();
    int used = 0;
    for (const auto& c : cells_) used += c.dots.width;
    const int step = kTabColumns * cellWidth(st);
    // The next stop strictly to the right: with font A on wide paper a step is 8 * 12 = 96 dots,
    // so from dot 100 the tab goes to 192, and from 96 also to 192.
    const int next = (used / step + 1) * step;
    // A tab with no stop left on the line does nothing; a stop exactly at the right edge still
    // counts.
    if (next > width) return;
    // Without height the gap takes part in the width of the line but does not make the line
    // higher. In reversed text it has to be black, so there it gets the full height of a cell.
    Bitmap gap(next - used, 0);
    if (st.reverse) {
        gap = Bitmap(next - used, cellHeight(st));
        gap.fill(0, 0, gap.width, gap.height);
    }
    cells_.push_back({std::move(gap), false});
}

void ReceiptRenderer::flushLine(const PrinterState& st) { printLine(st.lineSpacing, st); }

// With text waiting, `dots` is the whole way from this line to the next and not an extra feed
// after it; on an empty line it is a plain feed.
void ReceiptRenderer::printAndFeed(int dots, const PrinterState& st) {
    lineDots();
    if (cells_.empty())
        feed(dots);
    else
        printLine(dots, st);
}

void ReceiptRenderer::grow(int bottom) { paper_.growTo(std::min(bottom, kMaxPieceDots)); }

// The line goes down by its height, or by `advance` when that is more.
void ReceiptRenderer::printLine(int advance, const PrinterState& st) {
    const int width = lineDots();
    if (cells_.empty()) return;
    int total = 0;
    int height = 0;
    // Width and height of the line must be known before the first cell is drawn: the one decides
    // the left edge, the other the base line.
    for (const auto& c : cells_) {
        total += c.dots.width;
        height = std::max(height, c.dots.height);
    }
    int x = 0;
    // A line wider than the paper starts at the left edge instead of at a negative position.
    if (st.align == kAlignCentre) x = std::max(0, (width - total) / 2);
    if (st.align == kAlignRight) x = std::max(0, width - total);
    grow(y_ + height);
    for (const auto& c : cells_) {
        paper_.draw(c.dots, x, y_ + height - c.dots.height);  // on a common base line
        x += c.dots.width;
    }
    // A line of 24 dots with a spacing of 30 moves the paper by 30; a double-high one of 48 moves
    // it by 48, so the next line does not run into it.
    feedPaper(std::max(height, advance));
    cells_.clear();
    afterImage_ = false;
}

void ReceiptRenderer::lineFeed(const PrinterState& st) {
    lineDots();
    if (!cells_.empty()) {
        flushLine(st);
        return;
    }
    // Right after a raster image an empty line moves by the line spacing alone, so with a spacing
    // of 0 an image sent in bands has no white stripes. Elsewhere an empty line is at least as
    // high as a character: a spacing of 0 still feeds 22 dots with font A on narrow paper.
    feedPaper(afterImage_ ? st.lineSpacing : std::max(st.lineSpacing, cellHeight(st)));
    afterImage_ = false;
}

void ReceiptRenderer::feed(int dots) {
    lineDots();
    feedPaper(dots);
}

void ReceiptRenderer::feedPaper(int dots) {
    // The paper does not go back: a negative feed counts as none.
    const int by = std::max(0, dots);
    // Counts the full feed even where `y_` below stops at the end of the longest piece, so this
    // total goes on rising with the paper that was asked for. cut() does not reset it.
    fed_ += static_cast<std::uint64_t>(by);
    y_ = std::min(y_ + by, kMaxPieceDots);
}

// The image becomes a cell of the current line, like a very wide character. It reaches the paper
// with the next line end and shares the base line of text beside it.
void ReceiptRenderer::columnImage(std::uint8_t m, int columns, BytesView data, const PrinterState& st) {
    lineDots();
    const bool eightDot = m == kColumn8Single || m == kColumn8Double;
    const int bytesPerColumn = eightDot ? 1 : 3;
    // Single density prints each column two dots wide. Eight-dot images are stretched to 8 * 3 =
    // 24 dots, the height of the 24-dot ones. A mode other than the three named here is drawn as
    // 24-dot double density.
    const int xMul = (m == kColumn8Single || m == kColumn24Single) ? 2 : 1;
    const int yMul = eightDot ? kColumn8Stretch : 1;
    Bitmap cell(columns * xMul, bytesPerColumn * 8 * yMul);
    for (int col = 0; col < columns; ++col)
        for (int k = 0; k < bytesPerColumn; ++k) {
            const std::size_t at = static_cast<std::size_t>(col * bytesPerColumn + k);
            // Columns for which no data came stay blank, but the cell keeps the announced width.
            if (at >= data.size()) break;
            const auto byte = static_cast<std::uint8_t>(data[at]);
            for (int bit = 0; bit < 8; ++bit)
                if ((byte >> (7 - bit)) & 1) cell.fill(col * xMul, (k * 8 + bit) * yMul, xMul, yMul);
        }
    (void)st;
    cells_.push_back({std::move(cell), true});
}

// Puts a finished block on the paper at the current position and feeds by exactly its height, with
// no line spacing, so that blocks placed one after the other touch.
void ReceiptRenderer::place(const Bitmap& block, const PrinterState& st) {
    const int width = lineDots();
    int x = 0;
    if (st.align == kAlignCentre) x = std::max(0, (width - block.width) / 2);
    if (st.align == kAlignRight) x = std::max(0, width - block.width);
    grow(y_ + block.height);
    paper_.draw(block, x, y_);
    feedPaper(block.height);
}

// Prints the reason in place of a code that cannot be drawn, so the receipt shows that something
// belongs there. The waiting line goes out first with its own settings. The note then takes font B
// and otherwise default settings, and goes through character(), so a long reason wraps like text.
void ReceiptRenderer::noteLine(const std::string& text, const PrinterState& st) {
    PrinterState note;
    note.fontB = true;
    note.lineSpacing = st.lineSpacing;
    flushLine(st);
    for (char c : text) character(static_cast<std::uint8_t>(c), note);
    flushLine(note);
}

void ReceiptRenderer::raster(int bytesPerRow, int rows, BytesView bits, const PrinterState& st) {
    const int width = lineDots();
    if (bytesPerRow <= 0 || rows <= 0) return;
    // What lies beyond the line or the end of the piece is not printed.
    const int shownBytes = std::min(bytesPerRow, (width + 7) / 8);
    // Also limits the memory: a huge row count makes a bitmap no higher than the rest of the
    // piece, and none at all once the piece is full.
    const int shownRows = std::min(rows, std::max(0, kMaxPieceDots - y_));
    Bitmap block(std::min(shownBytes * 8, width), shownRows);
    for (int y = 0; y < shownRows; ++y)
        for (int b = 0; b < shownBytes; ++b) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(bytesPerRow) + static_cast<std::size_t>(b);
            // Missing data leaves the rest of the block white; the paper still moves by all the
            // rows shown.
            if (at >= bits.size()) break;
            const auto byte = static_cast<std::uint8_t>(bits[at]);
            for (int bit = 0; bit < 8; ++bit)
                if ((byte >> (7 - bit)) & 1) block.set(b * 8 + bit, y);
        }
    place(block, st);
    // Tells lineFeed() that an image was the last thing printed; the next printed line, empty line
    // or code clears it.
    afterImage_ = true;
}

void ReceiptRenderer::qr(BytesView data, const PrinterState& st) {
    const int width = lineDots();
    ZintSymbol z;
    std::string error;
    if (z.s) {
        z.s->symbology = BARCODE_QRCODE;
        z.s->option_1 = st.qrLevel;
    }
    if (!z.encode(data, error)) return noteLine("[qr: " + error + "]", st);
    const int m = st.qrModule;
    // A code that does not fit is replaced as a whole, since a scanner could not read a cropped
    // one. A symbol of 29 modules at 8 dots each is 232 dots wide and fits.
    if (z.s->width * m > width) return noteLine("[qr wider than the paper]", st);
    Bitmap block(z.s->width * m, z.s->rows * m);
    for (int r = 0; r < z.s->rows; ++r)
        for (int c = 0; c < z.s->width; ++c)
            if (z.module(r, c)) block.fill(c * m, r * m, m, m);
    place(block, st);
    afterImage_ = false;
}

void ReceiptRenderer::pdf417(BytesView data, const PrinterState& st) {
    const int width = lineDots();
    ZintSymbol z;
    std::string error;
    if (z.s) {
        z.s->symbology = BARCODE_PDF417;
        z.s->option_1 = st.pdfLevel;
        // Error correction level and number of columns go to libzint as they are set; a
        // combination it refuses comes back as an error and is printed as a note.
        z.s->option_2 = st.pdfColumns;
    }
    if (!z.encode(data, error)) return noteLine("[pdf417: " + error + "]", st);
    const int m = st.pdfModule;
    // The row height is counted in module widths: with modules of 3 dots and a row height of 3,
    // each row is 9 dots high.
    const int rowDots = st.pdfRowHeight * m;
    if (z.s->width * m > width) return noteLine("[pdf417 wider than the paper]", st);
    Bitmap block(z.s->width * m, z.s->rows * rowDots);
    for (int r = 0; r < z.s->rows; ++r)
        for (int c = 0; c < z.s->width; ++c)
            if (z.module(r, c)) block.fill(c * m, r * rowDots, m, rowDots);
    place(block, st);
    afterImage_ = false;
}

void ReceiptRenderer::barcode(std::uint8_t m, BytesView data, const PrinterState& st) {
    const int width = lineDots();
    // Both numberings meet in one table index: 4 and 69 are the same system. Numbers from 9 to 64
    // lie beyond the table, and 8 is turned away on its own, as CODE128 exists only in function B.
    const int index = m >= kFunctionBFirst ? m - kFunctionBFirst : m;
    if (index < 0 || index >= static_cast<int>(std::size(kBarcodeSymbologies)) ||
        (m < kFunctionBFirst && index == kCode128Index))
        return noteLine("[barcode system " + std::to_string(m) + " unknown]", st);
    ZintSymbol z;
    std::string error;
    if (z.s) z.s->symbology = kBarcodeSymbologies[index];
    // Only CODE128 data carries the brace codes; for the other systems the bytes go to libzint as
    // received.
    const Bytes text = index == kCode128Index ? code128Text(data) : Bytes(data);
    if (!z.encode(text, error)) return noteLine("[barcode: " + error + "]", st);
    const int mw = st.barcodeModule;
    const int barsWidth = z.s->width * mw;
    if (barsWidth > width) return noteLine("[barcode wider than the paper]", st);

    // The human-readable text, centred on the bars.
    PrinterState hri;
    hri.fontB = st.hriFontB;
    // libzint gives the text in UTF-8 and may have added a check digit, so it is taken from there
    // and not from the input. glyphCell() works on CP866 bytes, hence the conversion.
    const Bytes hriText = cp866::fromUtf8(reinterpret_cast<const char*>(z.s->text));
    Bitmap hriLine(std::min(width, static_cast<int>(hriText.size()) * cellWidth(hri)), cellHeight(hri));
    int hx = 0;
    for (char c : hriText) {
        hriLine.draw(glyphCell(static_cast<std::uint8_t>(c), hri), hx, 0);
        hx += cellWidth(hri);
    }
    // The two bits are independent, so the text can stand above, below, in both places or nowhere.
    const bool above = (st.hri & kHriAbove) != 0 && !hriText.empty();
    const bool below = (st.hri & kHriBelow) != 0 && !hriText.empty();
    // Bars and text are each centred in the wider of the two: bars of 200 dots over a text of 108
    // dots put the text 46 dots in. The text counts for the width even when it is not printed.
    const int blockWidth = std::max(barsWidth, hriLine.width);
    const int barsTop = above ? hriLine.height : 0;
    Bitmap block(blockWidth, barsTop + st.barcodeHeight + (below ? hriLine.height : 0));
    const int barsLeft = (blockWidth - barsWidth) / 2;
    // Only the first row of modules is used; the height of the bars comes from the printer's
    // setting and not from the symbol.
    for (int c = 0; c < z.s->width; ++c)
        if (z.module(0, c)) block.fill(barsLeft + c * mw, barsTop, mw, st.barcodeHeight);
    const int textLeft = (blockWidth - hriLine.width) / 2;
    if (above) block.draw(hriLine, textLeft, 0);
    if (below) block.draw(hriLine, textLeft, barsTop + st.barcodeHeight);
    place(block, st);
    afterImage_ = false;
}

// Ends the piece: prints what still waits in the line, crops the picture and forgets the width, so
// the next use of lineDots() starts fresh paper.
std::optional<Bitmap> ReceiptRenderer::cut(const PrinterState& st) {
    const int line = lineDots();
    flushLine(st);
    // Stays -1 when no dot was printed. Such a cut returns nothing, so blank paper makes no
    // picture.
    int lastInk = -1;
    for (int y = paper_.height - 1; y >= 0 && lastInk < 0; --y)
        for (int x = 0; x < paper_.width; ++x)
            if (paper_.at(x, y)) {
                lastInk = y;
                break;
            }
    std::optional<Bitmap> out;
    if (lastInk >= 0) {
        // Blank paper fed after the last printed dot is left off.
        const int paperDots = line >= kWideLineDots ? kWidePaperDots : kNarrowPaperDots;
        // The picture is as wide as the paper, with the printable line in its middle, and ends
        // with as much white below the last dot as the piece began with above.
        out = Bitmap(std::max(paperDots, line), lastInk + 1 + kTopMarginDots);
        out->draw(paper_, (out->width - line) / 2, 0);
    }
    // Must come after the last use of the width above. The glyph cache and the feed count are left
    // alone, as they run on across pieces.
    lineDots_.reset();
    cells_.clear();
    return out;
}

}  // namespace vprinter
