/*
 * Turns the data bytes of the host's printing commands into calls on the Printer. The functions
 * ending in Command are the dispatch rows: they check that the worker has a printer and pass the
 * data to a parser of the same purpose. The parser checks the length before it reads a header
 * byte, builds a style and returns the printer's code. Text and symbols have separate style
 * builders because their header bytes are laid out differently.
 */
#include "app/printer_commands.h"

#include <cstdio>

#include "core/core_transaction.h"
#include "app/core_worker.h"

namespace printcmd {
namespace {

constexpr std::size_t kTextHeader = 4;     // spacing, alignment, font, attributes
// With the two-byte header of a barcode or QR code, this leaves at least three bytes of content.
// For an image it covers just the header, so the bits may still be empty when the size is checked.
constexpr std::size_t kSymbolMinData = 5;  // the symbol commands need more than 4 bytes
constexpr std::size_t kImageHeader = 5;    // width, height, flags
constexpr std::size_t kSymbolHeader = 2;   // type or flags, then one more byte
constexpr std::uint32_t kLineSpacingModulus = 6;
constexpr std::uint8_t kFontFieldMask = 0x03;

// Symbol commands finish the document only when the symbol went out.
rc::Code finishIfAsked(Printer& p, rc::Code printed, std::uint8_t flags) {
    // The result of the finish is dropped: the host gets the symbol's own code even if the finish
    // fails.
    if (printed == rc::Ok && (flags & kFlagFinish)) (void)p.finish();
    return printed;
}

}  // namespace

PrintStyle textStyle(std::uint8_t spacing, std::uint8_t align, std::uint8_t font, std::uint8_t attrs) {
    PrintStyle s;
    // Larger values wrap instead of being refused: 6 gives 0 and 7 gives 1.
    s.setLineSpacing(spacing % kLineSpacingModulus);
    // Set for every alignment, so centred and right-aligned text carries this bit as well as its
    // own. An unknown alignment byte leaves it alone and prints as left.
    s.set(PrintStyle::kLeftBit);
    if (align == kTextCentre) s.set(PrintStyle::kCentreBit);
    else if (align == kTextRight) s.set(PrintStyle::kRightBit);
    s.setFont(font & kFontFieldMask);
    s.set(PrintStyle::kBoldBit, (attrs & kAttrBold) != 0);
    s.set(PrintStyle::kHostAttrBit, (attrs & kAttrHost) != 0);
    s.set(PrintStyle::kReverseBit, (attrs & kAttrReverse) != 0);
    s.set(PrintStyle::kDoubleSizeBit, (attrs & kAttrDoubleSize) != 0);
    return s;
}

// Sets exactly one alignment bit. Centre wins when both flags are present, so 0x03 is centred.
PrintStyle symbolStyle(std::uint8_t flags) {
    PrintStyle s;
    if (flags & kFlagCentre) s.set(PrintStyle::kCentreBit);
    else if (flags & kFlagRight) s.set(PrintStyle::kRightBit);
    else s.set(PrintStyle::kLeftBit);
    return s;
}

rc::Code printerStatus(Printer& p) { return p.status(); }

rc::Code printFormattedText(Printer& p, BytesView data) {
    // Exactly four bytes pass: the text is then empty, but the finish attribute still reaches
    // render.
    if (data.size() < kTextHeader) return rc::BadData;
    const auto attrs = le::get8(data, 3);
    const PrintStyle style = textStyle(le::get8(data, 0), le::get8(data, 1), le::get8(data, 2), attrs);
    const PrintBuffer block(data.substr(kTextHeader), style);
    return p.printText(block.render((attrs & kAttrFinish) != 0));
}

rc::Code writeRawBytes(Printer& p, BytesView data) {
    if (data.empty()) return rc::BadData;
    return p.writeRaw(data);
}

rc::Code finishDocument(Printer& p) { return p.finish(); }

rc::Code printImage(Printer& p, BytesView data) {
    if (data.size() < kSymbolMinData) return rc::BadData;
    PrintImage image;
    // Sizes are signed, so the bytes FF FF become -1. Nothing else in this function looks at them
    // before wellFormed.
    image.width = static_cast<std::int16_t>(le::get16(data, 0));
    image.height = static_cast<std::int16_t>(le::get16(data, 2));
    const auto flags = le::get8(data, 4);
    image.bits = Bytes(data.substr(kImageHeader));
    // A size the bits cannot fill would print whatever follows in memory.
    if (!image.wellFormed()) return rc::BadData;
    return finishIfAsked(p, p.printImage(image, symbolStyle(flags)), flags);
}

rc::Code printBarcode(Printer& p, BytesView data) {
    if (data.size() < kSymbolMinData) return rc::BadData;
    const int type = le::get8(data, 0);
    const auto flags = le::get8(data, 1);
    // The flags are the second byte here but the first in printQr; both skip two bytes to reach
    // the content.
    return finishIfAsked(p, p.printBarcode(data.substr(kSymbolHeader), type, symbolStyle(flags)), flags);
}

rc::Code printQr(Printer& p, BytesView data) {
    if (data.size() < kSymbolMinData) return rc::BadData;
    const auto flags = le::get8(data, 0);
    return finishIfAsked(p, p.printQr(data.substr(kSymbolHeader), symbolStyle(flags)), flags);
}

void printUnhandledCode(Printer& p, std::uint16_t code, std::uint32_t id) {
    char line[32];
    // The longest line, "65535 - 4294967295" with its line end, takes 19 characters and a
    // terminator, so it fits the buffer and n is the full length.
    const int n = std::snprintf(line, sizeof line, "%d - %u\n", static_cast<int>(code), static_cast<unsigned>(id));
    (void)p.printText(BytesView(line, static_cast<std::size_t>(n)));
    (void)p.finish();
}

namespace {
// Shared by the commands that carry data. Status and finish take none, so they do not match the
// pointer type and check for the printer themselves.
CoreApiResult answer(CoreWorker& w, const CoreTransaction& t, rc::Code (*command)(Printer&, BytesView)) {
    if (!w.printer) return CoreApiResult(rc::PrinterNotReady);
    return CoreApiResult(command(*w.printer, t.data));
}
}  // namespace

CoreApiResult printerStatusCommand(CoreWorker& w, const CoreTransaction&) {
    if (!w.printer) return CoreApiResult(rc::PrinterNotReady);
    return CoreApiResult(printerStatus(*w.printer));
}
CoreApiResult printTextCommand(CoreWorker& w, const CoreTransaction& t) {
    return answer(w, t, printFormattedText);
}
CoreApiResult printRawCommand(CoreWorker& w, const CoreTransaction& t) { return answer(w, t, writeRawBytes); }
CoreApiResult finishDocumentCommand(CoreWorker& w, const CoreTransaction&) {
    if (!w.printer) return CoreApiResult(rc::PrinterNotReady);
    return CoreApiResult(finishDocument(*w.printer));
}
CoreApiResult printImageCommand(CoreWorker& w, const CoreTransaction& t) { return answer(w, t, printImage); }
CoreApiResult printBarcodeCommand(CoreWorker& w, const CoreTransaction& t) { return answer(w, t, printBarcode); }
CoreApiResult printQrCommand(CoreWorker& w, const CoreTransaction& t) { return answer(w, t, printQr); }

}  // namespace printcmd

// Without a printer nothing is printed, and dispatch answers NoHandler in either case.
void CoreWorker::printUnhandledCode(const CoreTransaction& t) {
    if (printer) printcmd::printUnhandledCode(*printer, t.code, t.id);
}
