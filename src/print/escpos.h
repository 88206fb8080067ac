#pragma once
// The ESC/POS byte sequences the register sends to its printer, and the
// builders of the style prefix and of the symbol sequences. The layout renders
// with them and the driver writes them, so both produce identical bytes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "print/print_style.h"

namespace escpos {

using namespace std::string_view_literals;

inline constexpr std::string_view kPrepare1 = "\x1D\x64\x00"sv;
inline constexpr std::string_view kPrepare2 = "\x1D\x50\x00\x00"sv;       // GS P 0 0
inline constexpr std::string_view kCodePage = "\x1B\x74\x07"sv;           // ESC t 7: CP866
inline constexpr std::string_view kFinish = "\x1B\x33\xFF\x0A\x1B\x69"sv;  // ESC 3 255, LF, ESC i
inline constexpr std::string_view kPaperStatus = "\x1D\x72\x01"sv;        // GS r 1
inline constexpr std::string_view kClearBuffer = "\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08"sv;
inline constexpr std::string_view kInitialise = "\x1B\x40"sv;            // ESC @
inline constexpr std::string_view kAutoStatusOff = "\x1D\x61\x00"sv;      // GS a 0
inline constexpr std::string_view kRasterHead = "\x1D\x76\x30\x30"sv;     // GS v 0, normal scale
inline constexpr std::string_view kQrModel = "\x1D\x28\x6B\x04\x00\x31\x41\x32\x00"sv;
inline constexpr std::string_view kQrModuleSize = "\x1D\x28\x6B\x03\x00\x31\x43\x04"sv;
inline constexpr std::string_view kQrErrorLevel = "\x1D\x28\x6B\x03\x00\x31\x45\x33"sv;
inline constexpr std::string_view kQrStoreHead = "\x1D\x28\x6B"sv;       // + pL pH 31 50 30 + data
inline constexpr std::string_view kQrStoreFn = "\x31\x50\x30"sv;
inline constexpr std::string_view kQrPrint = "\x1D\x28\x6B\x03\x00\x31\x51\x30"sv;
inline constexpr std::string_view kPdf417RowHeight = "\x1D\x28\x6B\x03\x00\x30\x44\x03"sv;
inline constexpr std::string_view kPdf417StoreFn = "\x30\x50\x30"sv;
inline constexpr std::string_view kPdf417Print = "\x1D\x28\x6B\x03\x00\x30\x51\x30"sv;
inline constexpr std::string_view kBarcodeHri = "\x1D\x48\x32"sv;        // GS H 50: text below
inline constexpr std::string_view kCodabarHead = "\x1D\x77\x02\x1D\x6B\x06"sv;
inline constexpr std::string_view kCode39Head = "\x1D\x77\x01\x1D\x6B\x04"sv;
inline constexpr std::string_view kType3Head = "\x1D\x77\x02\x1D\x6B\x07"sv;
inline constexpr std::string_view kCode128Head = "\x1D\x68\x60\x1D\x77\x03\x1D\x6B\x49"sv;
inline constexpr std::string_view kCode128SetA = "\x7B\x41"sv;           // "{A"
inline constexpr std::string_view kAlign = "\x1B\x61"sv;                 // + n
inline constexpr std::string_view kLineSpacing = "\x1B\x33"sv;           // + n
inline constexpr std::string_view kPrintMode = "\x1B\x21"sv;             // + n
inline constexpr std::string_view kReverse = "\x1D\x42"sv;               // + n
inline constexpr char kLineFeed = '\x0A';

// Paper-status answer: both bits set means the paper has run out.
inline constexpr std::uint8_t kPaperEndBits = 0x0C;

inline constexpr std::uint8_t kAlignLeft = 0;
inline constexpr std::uint8_t kAlignCentre = 1;
inline constexpr std::uint8_t kAlignRight = 2;

inline constexpr std::uint8_t kModeDoubleSize = 0x30;
inline constexpr std::uint8_t kModeBold = 0x08;
inline constexpr std::uint8_t kModeSmallFont = 0x01;

// Symbol size limits: the QR store command carries at most this much, and
// the length fields of the other symbols are one or two bytes wide.
inline constexpr std::size_t kMaxQrData = 7000;
inline constexpr std::size_t kMaxCode128Data = 0xFF - 2;
inline constexpr std::size_t kMaxPdf417Data = 0xFFFF - 3;

// The image raster is sent in slices of at most this many rows.
inline constexpr std::int32_t kRasterChunkRows = 1024;

// Barcode types as the host names them.
enum BarcodeType : int {
    kBarcodeCodabar = 1,
    kBarcodeCode39 = 2,
    kBarcodeType3 = 3,
    kBarcodeCode128 = 4,
    kBarcodeCode128Alt1 = 6,  // types 6 to 8 print like type 4
    kBarcodeCode128Alt2 = 7,
    kBarcodeCode128Alt3 = 8,
    kBarcodePdf417 = 10,
};

// Alignment, line spacing, print mode and reverse for a style.
Bytes stylePrefix(const PrintStyle& style);

// Line-spacing byte for the style's line-spacing field.
std::uint8_t lineSpacingByte(std::uint32_t field);

// QR sequences (model, size, level, store, print); nothing for empty data or
// more than kMaxQrData bytes.
std::optional<Bytes> qrSequence(BytesView data);

// The symbol sequence of a barcode (without prefix and HRI); nothing for an
// unknown type, empty data or data the sequence cannot carry. `extended`
// admits the types 6 to 8 that only the layout knows.
std::optional<Bytes> barcodeSequence(BytesView data, int type, bool extended);

// The raster header for `bytesPerRow` and `rows`.
Bytes rasterHeader(std::uint16_t bytesPerRow, std::uint16_t rows);

}  // namespace escpos
