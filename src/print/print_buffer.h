#pragma once
// One block of a printed document (text lines with one style, an image, a
// barcode or a QR code) and the text layout for the paper: characters per
// line, word wrapping, two-column lines and alignment by leading spaces.
// All text is CP866; lengths and columns count bytes.

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "print/print_style.h"

class Printer;

class PrintBuffer {
public:
    enum Kind : int { kText = 0, kImage = 1, kBarcode = 2, kQr = 3 };
    static constexpr int kNoBarcodeType = -1;

    int kind = kText;
    int barcodeType = kNoBarcodeType;
    std::vector<Bytes> lines;
    PrintImage image;
    PrintStyle style;

    PrintBuffer() = default;
    PrintBuffer(std::vector<Bytes> textLines, const PrintStyle& s);
    // One entry that may itself hold line ends.
    PrintBuffer(BytesView text, const PrintStyle& s);

    // Text blocks only: every piece of `text` up to a line end becomes a line,
    // and so does the rest after the last line end (a trailing line end adds
    // an empty line).
    bool addText(BytesView text);
    // Appends the other block's lines when both are non-empty text blocks of
    // the same style.
    bool merge(const PrintBuffer& other);
    void setBarcode(BytesView data, int type);
    void setQr(BytesView data);

    // Text with lines, or an image with bits.
    bool nonEmpty() const;

    // The bytes that Printer::printText sends for this block; images render to
    // nothing (they go to Printer::printImage).
    Bytes render(bool withFinish = false) const;

    friend bool operator==(const PrintBuffer&, const PrintBuffer&) = default;
};

namespace print {

// The line layout for a style: wrapped and aligned text, no trailing line end.
Bytes wrap(BytesView text, const PrintStyle& style);
// Pads a line shorter than the line width (two columns, centre or right on
// narrow paper); anything as long as the line or longer is left alone.
Bytes fit(BytesView text, const PrintStyle& style);

// What PrintBuffer::render gives for a text block of these lines, without
// building the block.
Bytes renderText(const std::vector<Bytes>& lines, const PrintStyle& style);

// Renders and prints every block in order; stops at the first failing code.
rc::Code printAll(Printer& printer, const std::vector<PrintBuffer>& blocks);

}  // namespace print
