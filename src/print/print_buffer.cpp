/*
 * Holds one block of a document and turns it into printer bytes. render() picks the path by kind:
 * text goes through renderText, which wraps each entry and ends it with a line feed, while
 * barcodes and QR codes take their single entry to the escpos builders. In the layout, wrapInto
 * splits at line ends, wrapPiece breaks what is too long, and fitInto pads what is short. All
 * three append to one output string and work on views, so the text is not copied at each step.
 */
#include "print/print_buffer.h"

#include <algorithm>

#include "print/escpos.h"
#include "print/printer.h"

namespace {
constexpr char kLineEnd = '\n';
constexpr char kTab = '\t';
constexpr char kSpace = ' ';
}  // namespace

PrintBuffer::PrintBuffer(std::vector<Bytes> textLines, const PrintStyle& s)
    : lines(std::move(textLines)), style(s) {}

PrintBuffer::PrintBuffer(BytesView text, const PrintStyle& s) : lines{Bytes(text)}, style(s) {}

// "a\nb\n" adds "a", "b" and an empty line; an empty text adds one empty line.
bool PrintBuffer::addText(BytesView text) {
    if (kind != kText) return false;
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find(kLineEnd, start);
        if (nl == BytesView::npos) {
            lines.emplace_back(text.substr(start));
            return true;
        }
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// Lines of another style cannot join, because a block is rendered with a single style prefix.
bool PrintBuffer::merge(const PrintBuffer& other) {
    if (kind != kText || other.kind != kText || lines.empty() || other.lines.empty() ||
        !(style == other.style))
        return false;
    lines.insert(lines.end(), other.lines.begin(), other.lines.end());
    return true;
}

// Replaces whatever lines were there, as render() reads only the first entry of a symbol. The
// style stays.
void PrintBuffer::setBarcode(BytesView data, int type) {
    lines.assign(1, Bytes(data));
    kind = kBarcode;
    barcodeType = type;
}

void PrintBuffer::setQr(BytesView data) {
    lines.assign(1, Bytes(data));
    kind = kQr;
}

bool PrintBuffer::nonEmpty() const {
    if (kind == kText) return !lines.empty();
    if (kind == kImage) return !image.bits.empty();
    return false;
}

namespace {

void fitInto(Bytes& out, BytesView text, const PrintStyle& style, std::size_t width) {
    // This return also keeps the subtractions below from wrapping around, since they are unsigned.
    if (text.size() >= width) {
        out += text;
        return;
    }
    const auto tab = text.find(kTab);
    if (tab != BytesView::npos) {
        // Two columns: the right part ends at the margin, the line is exactly
        // `width` bytes (the tab's own byte is replaced by padding).
        // Only the right part can hold further tabs.
        out += text.substr(0, tab);
        // At width 34, "SUM\t12.50" has 9 bytes and gets 34 - 9 + 1 = 26 spaces: 3 + 26 + 5 = 34.
        out.append(width - text.size() + 1, kSpace);
        const auto right = out.size();
        out += text.substr(tab + 1);
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(right), out.end(), kTab, kSpace);
        return;
    }
    // Wide styles are aligned by the printer through stylePrefix. On narrow paper 10 bytes centred
    // in 34 get 12 leading spaces and no trailing ones.
    if (!style.wide()) {
        if (style.centre()) out.append((width - text.size()) / 2, kSpace);
        else if (style.right()) out.append(width - text.size(), kSpace);
    }
    out += text;
}

// A piece without line ends.
void wrapPiece(Bytes& out, BytesView text, const PrintStyle& style, std::size_t width) {
    for (;;) {
        // Wide styles are never wrapped here; an overlong line goes out whole.
        if (style.wide() || text.size() <= width) {
            fitInto(out, text, style, width);
            return;
        }
        const auto tab = text.find(kTab);
        // Two columns that do not fit on one line are stacked: the part before the tab gets its
        // own lines, and the rest starts afresh.
        if (tab != BytesView::npos) {
            wrapPiece(out, text.substr(0, tab), style, width);  // holds no tab: no deeper recursion
            out.push_back(kLineEnd);
            text.remove_prefix(tab + 1);
            continue;
        }
        const auto firstSpace = text.find(kSpace);
        // No space within reach, so the word itself is cut. The loop still ends, because
        // charsPerLine() is never below 17 and each round removes that much.
        if (firstSpace == BytesView::npos || firstSpace > width) {
            out += text.substr(0, width);  // hard cut, not padded
            out.push_back(kLineEnd);
            text.remove_prefix(width);
            continue;
        }
        std::size_t brk = firstSpace;
        // Breaks at the last space inside the width: with spaces at 10 and 30 and a width of 34,
        // the line takes 30 bytes and the space is dropped. A first space exactly at the width
        // gives a full line.
        if (firstSpace < width) brk = text.substr(0, width).rfind(kSpace);
        fitInto(out, text.substr(0, brk), style, width);
        out.push_back(kLineEnd);
        text.remove_prefix(brk + 1);
    }
}

void wrapInto(Bytes& out, BytesView text, const PrintStyle& style) {
    const auto width = static_cast<std::size_t>(style.charsPerLine());
    for (;;) {
        const auto nl = text.find(kLineEnd);
        if (nl == BytesView::npos) {
            wrapPiece(out, text, style, width);
            return;
        }
        wrapPiece(out, text.substr(0, nl), style, width);
        out.push_back(kLineEnd);
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

namespace print {

Bytes wrap(BytesView text, const PrintStyle& style) {
    Bytes out;
    wrapInto(out, text, style);
    return out;
}

Bytes fit(BytesView text, const PrintStyle& style) {
    Bytes out;
    fitInto(out, text, style, static_cast<std::size_t>(style.charsPerLine()));
    return out;
}

Bytes renderText(const std::vector<Bytes>& lines, const PrintStyle& style) {
    // Room for every line padded to the width and wrapped: one allocation.
    const auto width = static_cast<std::size_t>(std::max(style.charsPerLine(), 1));
    std::size_t total = 16;
    for (const auto& l : lines) total += (l.size() / width + 1) * (width + 1) + 1;
    Bytes out;
    out.reserve(total);
    out += escpos::stylePrefix(style);
    for (const auto& l : lines) {
        wrapInto(out, l, style);
        out.push_back(escpos::kLineFeed);
    }
    return out;
}

rc::Code printAll(Printer& printer, const std::vector<PrintBuffer>& blocks) {
    for (const auto& block : blocks) {
        // Rendered without the finish sequence, so the paper is not cut between blocks. An image
        // reaches printText as an empty string.
        const auto code = printer.printText(block.render(false));
        if (code != rc::Ok) return code;
    }
    return rc::Ok;
}

}  // namespace print

// A symbol that cannot be built renders to nothing at all, without even the finish sequence. A
// text block without lines still yields its style prefix.
Bytes PrintBuffer::render(bool withFinish) const {
    Bytes out;
    switch (kind) {
    case kText: out = print::renderText(lines, style); break;
    case kBarcode: {
        if (lines.empty()) return {};
        // `true` admits barcode types 6 to 8.
        auto seq = escpos::barcodeSequence(lines.front(), barcodeType, true);
        if (!seq) return {};
        out = escpos::stylePrefix(style);
        out += escpos::kBarcodeHri;
        out += *seq;
        break;
    }
    case kQr: {
        if (lines.empty()) return {};
        auto seq = escpos::qrSequence(lines.front());
        if (!seq) return {};
        out = escpos::stylePrefix(style);
        out += *seq;
        break;
    }
    default:
        return {};
    }
    if (withFinish) out += escpos::kFinish;
    return out;
}
