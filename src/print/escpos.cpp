/*
 * Assembles printer commands from the fixed byte strings of the header. The functions keep no
 * state and send nothing; PrintBuffer::render puts stylePrefix first and a symbol sequence after
 * it. Data that a symbol command cannot carry gives nullopt, so a caller never holds half a
 * sequence.
 */
#include "print/escpos.h"

namespace escpos {
namespace {
// Line-spacing fields (lowest bit ignored) and the dots they select.
constexpr std::uint32_t kSpacingTight = 0;
constexpr std::uint32_t kSpacingWideFrom = 6;
constexpr std::uint8_t kDotsTight = 1;
constexpr std::uint8_t kDotsWidest = 255;
constexpr std::uint32_t kDotsPerStep = 35;

constexpr char kComma = ',';
constexpr char kFullStop = '.';
constexpr char kNul = '\0';
constexpr std::size_t kStoreFnBytes = 3;  // cn fn m after pL pH

// The length goes out low byte first and counts the three function bytes with the data: 10 data
// bytes give 13, sent as 0D 00. The cast to 16 bits loses nothing only because both callers check
// their size limit first.
void putSymbolStore(Bytes& out, std::string_view fn, BytesView data) {
    out += kQrStoreHead;
    le::put16(out, static_cast<std::uint16_t>(data.size() + kStoreFnBytes));
    out += fn;
    out += data;
}
}  // namespace

// Field 3 counts as 2 and gives 35 * 2 + 1 = 71, field 4 gives 141; from 6 on the answer is 255,
// not the 211 of the formula.
std::uint8_t lineSpacingByte(std::uint32_t field) {
    const std::uint32_t s = field & ~1u;
    if (s == kSpacingTight) return kDotsTight;
    if (s >= kSpacingWideFrom) return kDotsWidest;
    return static_cast<std::uint8_t>(kDotsPerStep * s + 1);
}

Bytes stylePrefix(const PrintStyle& style) {
    std::uint8_t align = kAlignLeft;
    // On narrow paper the printer stays left-aligned, because fitInto pads those text lines with
    // spaces; doing both would shift a line twice.
    if (style.wide()) {
        if (style.right()) align = kAlignRight;
        else if (style.centre()) align = kAlignCentre;
    }
    std::uint8_t mode = 0;
    if (style.doubleSize()) mode |= kModeDoubleSize;
    if (style.bold()) mode |= kModeBold;
    if (!style.largeFont()) mode |= kModeSmallFont;
    // Four two-byte commands, each with its argument byte; built in place,
    // as every printed block starts with it.
    const char prefix[] = {kAlign[0],      kAlign[1],      static_cast<char>(align),
                           kLineSpacing[0], kLineSpacing[1], static_cast<char>(lineSpacingByte(style.lineSpacing())),
                           kPrintMode[0],  kPrintMode[1],  static_cast<char>(mode),
                           kReverse[0],    kReverse[1],    static_cast<char>(style.reverse() ? 1 : 0)};
    // The size is passed along because the array holds zero bytes and has no terminator.
    return Bytes(prefix, sizeof prefix);
}

std::optional<Bytes> qrSequence(BytesView data) {
    if (data.empty() || data.size() > kMaxQrData) return std::nullopt;
    Bytes out;
    out.reserve(kQrModel.size() + kQrModuleSize.size() + kQrErrorLevel.size() + kQrStoreHead.size() + 2 +
                kQrStoreFn.size() + data.size() + kQrPrint.size());
    out += kQrModel;
    out += kQrModuleSize;
    out += kQrErrorLevel;
    putSymbolStore(out, kQrStoreFn, data);
    out += kQrPrint;
    return out;
}

std::optional<Bytes> barcodeSequence(BytesView data, int type, bool extended) {
    if (data.empty()) return std::nullopt;
    Bytes out;
    if (type == kBarcodePdf417) {
        if (data.size() > kMaxPdf417Data) return std::nullopt;
        out += kPdf417RowHeight;
        putSymbolStore(out, kPdf417StoreFn, data);
        out += kPdf417Print;
        return out;
    }
    const bool code128 = type == kBarcodeCode128 ||
                         (extended && (type == kBarcodeCode128Alt1 || type == kBarcodeCode128Alt2 ||
                                       type == kBarcodeCode128Alt3));
    std::string_view head;
    if (type == kBarcodeCodabar) head = kCodabarHead;
    else if (type == kBarcodeCode39) head = kCode39Head;
    else if (type == kBarcodeType3) head = kType3Head;
    else if (code128) head = kCode128Head;
    else return std::nullopt;

    // Only the linear types get here, so commas in PDF417 data stay as they are.
    Bytes body(data);
    for (auto& c : body)
        if (c == kComma) c = kFullStop;
    out += head;
    if (code128) {
        // The length is one byte and counts the code-set selector.
        if (body.size() > kMaxCode128Data) return std::nullopt;
        // 10 data bytes give 12; the limit of 253 gives 255, the most that one byte holds.
        le::put8(out, static_cast<std::uint8_t>(body.size() + kCode128SetA.size()));
        out += kCode128SetA;
        out += body;
    } else {
        // A NUL inside would end the symbol early and print the rest as text.
        if (body.find(kNul) != Bytes::npos) return std::nullopt;
        out += body;
        out.push_back(kNul);
    }
    return out;
}

// For 48 bytes per row and 1024 rows the header ends in 30 00 00 04. Exactly 48 * 1024 data bytes
// must follow, or the printer takes later commands for pixels.
Bytes rasterHeader(std::uint16_t bytesPerRow, std::uint16_t rows) {
    Bytes out(kRasterHead);
    le::put16(out, bytesPerRow);
    le::put16(out, rows);
    return out;
}

}  // namespace escpos
