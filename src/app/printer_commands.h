#pragma once
// The host's direct printing commands (printer status, formatted text, raw
// bytes, finish, image, barcode, QR code) and the line printed for a command
// code without a handler. Each takes the command data and answers a result
// code; bad data is answered without printing anything.

#include <cstdint>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "print/printer.h"

class CoreWorker;
struct CoreTransaction;
struct CoreApiResult;

namespace printcmd {

// Attribute byte of the formatted-text command.
inline constexpr std::uint8_t kAttrBold = 0x01;
inline constexpr std::uint8_t kAttrHost = 0x02;
inline constexpr std::uint8_t kAttrReverse = 0x04;
inline constexpr std::uint8_t kAttrDoubleSize = 0x08;
inline constexpr std::uint8_t kAttrFinish = 0x10;
// Alignment byte of the formatted-text command.
inline constexpr std::uint8_t kTextCentre = 1;
inline constexpr std::uint8_t kTextRight = 2;
// Flags byte of the image, barcode and QR commands.
inline constexpr std::uint8_t kFlagCentre = 0x01;
inline constexpr std::uint8_t kFlagRight = 0x02;
inline constexpr std::uint8_t kFlagFinish = 0x10;

// Styles the commands print with (paper width from the process default).
PrintStyle textStyle(std::uint8_t spacing, std::uint8_t align, std::uint8_t font, std::uint8_t attrs);
PrintStyle symbolStyle(std::uint8_t flags);

rc::Code printerStatus(Printer& p);
// spacing, alignment, font, attributes, text
rc::Code printFormattedText(Printer& p, BytesView data);
rc::Code writeRawBytes(Printer& p, BytesView data);
rc::Code finishDocument(Printer& p);
// width (int16), height (int16), flags, bits in rows padded to 32-bit words
rc::Code printImage(Printer& p, BytesView data);
// type, flags, data
rc::Code printBarcode(Printer& p, BytesView data);
// flags, one unused byte, data
rc::Code printQr(Printer& p, BytesView data);

// "<code> - <id>" on its own line, then feed and cut.
void printUnhandledCode(Printer& p, std::uint16_t code, std::uint32_t id);

// The rows of the core dispatch table.
CoreApiResult printerStatusCommand(CoreWorker& w, const CoreTransaction& t);
CoreApiResult printTextCommand(CoreWorker& w, const CoreTransaction& t);
CoreApiResult printRawCommand(CoreWorker& w, const CoreTransaction& t);
CoreApiResult finishDocumentCommand(CoreWorker& w, const CoreTransaction& t);
CoreApiResult printImageCommand(CoreWorker& w, const CoreTransaction& t);
CoreApiResult printBarcodeCommand(CoreWorker& w, const CoreTransaction& t);
CoreApiResult printQrCommand(CoreWorker& w, const CoreTransaction& t);

}  // namespace printcmd
