#pragma once
// Draws what the virtual printer prints as a picture of the paper, at the
// printhead's 8 dots per mm: text in the two printer fonts (from bitmap
// console fonts, CP866), bold, double width and height, underline, reverse,
// alignment, raster and column images, barcodes and 2D symbols (libzint).
// A cut hands the finished piece of paper over and starts a new one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "printer/bitmap.h"
#include "printer/psf_font.h"

namespace vprinter {

inline constexpr int kDotsPerMm = 8;
// Printable dots a line and the paper's width, for the two paper widths.
inline constexpr int kWideLineDots = 576;
inline constexpr int kNarrowLineDots = 384;
inline constexpr int kWidePaperDots = 80 * kDotsPerMm;
inline constexpr int kNarrowPaperDots = 58 * kDotsPerMm;
// Paper before the first printed line of a piece.
inline constexpr int kTopMarginDots = 16;
// A piece of paper longer than this (about 4 m) is not drawn any further.
inline constexpr int kMaxPieceDots = 32768;

// The two printer fonts, regular and bold.
struct FontSet {
    PsfFont a, aBold;            // font A on 80 mm paper: 12 x 24
    PsfFont aNarrow, aNarrowBold;  // font A on 58 mm paper: 11 x 22, so 34 columns fit 384 dots
    PsfFont b, bBold;            // font B: 8 x 16 glyphs

    // The Terminus console fonts of the system (console-setup-linux). Nothing,
    // with the reason in `error`, when they are missing.
    static std::shared_ptr<const FontSet> loadSystem(std::string* error = nullptr);
    static std::shared_ptr<const FontSet> loadFrom(const std::string& dir, std::string* error = nullptr);
};

inline constexpr int kAlignLeft = 0;
inline constexpr int kAlignCentre = 1;
inline constexpr int kAlignRight = 2;

// HRI positions of barcodes (GS H).
inline constexpr int kHriNone = 0;
inline constexpr int kHriAbove = 1;
inline constexpr int kHriBelow = 2;

// Everything the printer's commands set that changes how things look. ESC @
// brings back these defaults.
struct PrinterState {
    bool fontB = false;
    bool bold = false;
    int underline = 0;  // dots thick: 0, 1 or 2
    bool reverse = false;
    int widthMul = 1;
    int heightMul = 1;
    int align = kAlignLeft;
    int lineSpacing = 30;  // dots (ESC 2)

    int barcodeModule = 3;     // GS w
    int barcodeHeight = 162;   // GS h
    int hri = kHriNone;        // GS H: bit 0 above, bit 1 below
    bool hriFontB = false;     // GS f

    int qrModule = 3;          // GS ( k cn 49 fn 67
    int qrLevel = 1;           // 1 L, 2 M, 3 Q, 4 H (fn 69)
    int pdfModule = 3;         // GS ( k cn 48 fn 67
    int pdfRowHeight = 3;      // fn 68, in module widths
    int pdfColumns = 0;        // fn 65, 0 automatic
    int pdfLevel = 1;          // fn 69 (48 + level)
};

class ReceiptRenderer {
public:
    // `lineDots` gives the printable width when a new piece of paper starts.
    ReceiptRenderer(std::shared_ptr<const FontSet> fonts, std::function<int()> lineDots);

    // One CP866 character into the line buffer; a full line is printed first.
    void character(std::uint8_t byte, const PrinterState& st);
    // Horizontal tab: on to the next multiple of eight characters.
    void tab(const PrinterState& st);
    // Prints the line buffer and feeds (LF).
    void lineFeed(const PrinterState& st);
    // Prints the line buffer if it holds anything (no feed when empty).
    void flushLine(const PrinterState& st);
    // ESC J: prints the line buffer and feeds `dots` instead of the spacing.
    void printAndFeed(int dots, const PrinterState& st);
    // Drops the line buffer (ESC @, buffer clear).
    void clearLine() { cells_.clear(); }
    void feed(int dots);
    // ESC * m: columns of 8 or 24 dots go into the line buffer.
    void columnImage(std::uint8_t m, int columns, BytesView data, const PrinterState& st);
    // GS v 0: `bytesPerRow` x `rows` raster, 1 = black, leftmost dot in bit 7.
    void raster(int bytesPerRow, int rows, BytesView bits, const PrinterState& st);
    void qr(BytesView data, const PrinterState& st);
    void pdf417(BytesView data, const PrinterState& st);
    // GS k m: `data` as sent (CODE128 with its code-set selectors).
    void barcode(std::uint8_t m, BytesView data, const PrinterState& st);

    // The piece of paper so far, with the paper margins; nothing when not a
    // dot was printed on it. A new piece starts after it.
    std::optional<Bitmap> cut(const PrinterState& st);

    int lineDots();
    // Paper moved since the renderer was made, in dots: what the print
    // mechanism has to feed for everything drawn so far.
    std::uint64_t fedDots() const { return fed_; }
    // Text lines broken because they did not fit the paper: the register lays
    // out its lines to fit, so any break is a layout fault.
    int wrappedLines() const { return wrapped_; }

private:
    struct Cell {
        Bitmap dots;
        bool isImage = false;
    };

    void startPiece();
    // Puts a block (image or symbol) on the paper at the state's alignment.
    void place(const Bitmap& block, const PrinterState& st);
    void noteLine(const std::string& text, const PrinterState& st);  // a font B text line
    Bitmap glyphCell(std::uint8_t byte, const PrinterState& st) const;
    void printLine(int advance, const PrinterState& st);
    void grow(int bottom);
    // Moves the paper on by `dots`.
    void feedPaper(int dots);
    int cellWidth(const PrinterState& st) const;
    int cellHeight(const PrinterState& st) const;
    bool narrowFontA() const;

    std::shared_ptr<const FontSet> fonts_;
    std::function<int()> lineDotsSource_;
    std::optional<int> lineDots_;  // of the piece being printed
    Bitmap paper_;
    int y_ = 0;  // next line's top
    std::uint64_t fed_ = 0;
    std::vector<Cell> cells_;
    bool afterImage_ = false;  // the feed that closes a raster image adds no line
    int wrapped_ = 0;
    // Drawn characters by byte and look, so a receipt draws each glyph once.
    mutable std::map<std::uint64_t, Bitmap> glyphCache_;
};

}  // namespace vprinter
