#include "print/printer.h"

#include <algorithm>

#include "platform/serial.h"
#include "platform/platform.h"
#include "print/escpos.h"

namespace {

void sleepFor(std::chrono::milliseconds ms) { sleepMs(ms.count()); }

}  // namespace

Printer::~Printer() { close(); }

bool Printer::open() {
    if (fd_) return true;
    const int fd = openSerialPort(platform::paths().printerPort, kBaudRate);
    if (fd > 0) fd_ = fd;
    return fd_.has_value();
}

void Printer::close() {
    if (!fd_) return;
    closeSerialPort(*fd_);
    fd_.reset();
}

int Printer::writeAll(BytesView data) {
    if (!fd_) return -1;
    return ::writeAll(*fd_, data);
}

rc::Code Printer::writeRaw(BytesView data) {
    if (!fd_) return rc::PrinterNotReady;
    if (!data.empty()) writeAll(data);
    return rc::Ok;
}

rc::Code Printer::prepare() {
    if (!fd_) return rc::PrinterNotReady;
    Bytes seq;
    seq += escpos::kPrepare1;
    seq += escpos::kPrepare2;
    seq += escpos::kCodePage;
    writeAll(seq);
    return rc::Ok;
}

rc::Code Printer::finish() {
    if (!fd_) return rc::PrinterNotReady;
    writeAll(escpos::kFinish);
    return rc::Ok;
}

rc::Code Printer::status() {
    if (!fd_) return rc::PrinterNotReady;
    for (int attempt = 0; attempt < timing_.attempts; ++attempt) {
        writeAll(escpos::kPaperStatus);
        if (waitForInput(*fd_, timing_.answerWait)) {
            const int b = readByte(*fd_);
            if (b < 0) return rc::PrinterNotReady;
            const bool paperEnd = (b & escpos::kPaperEndBits) == escpos::kPaperEndBits;
            return paperEnd ? rc::PaperEnd : rc::Ok;
        }
        sleepFor(timing_.retrySleep);
    }
    return rc::PrinterNotReady;
}

rc::Code Printer::reinit() {
    close();
    open();
    Bytes reset;
    reset += escpos::kClearBuffer;
    reset += escpos::kInitialise;
    writeAll(reset);
    sleepFor(timing_.reinitSettle);
    rc::Code s = status();
    for (int polls = 1; s != rc::Ok && polls < timing_.reinitPolls; ++polls) {
        sleepFor(timing_.reinitRetry);
        s = status();
    }
    if (s == rc::Ok) {
        Bytes setup;
        setup += escpos::kPrepare1;
        setup += escpos::kPrepare2;
        setup += escpos::kCodePage;
        setup += escpos::kAutoStatusOff;
        writeAll(setup);
    }
    return s;
}

rc::Code Printer::printText(BytesView text) {
    if (!fd_) return rc::PrinterNotReady;
    prepare();
    writeAll(text);
    const rc::Code s = status();
    if (s != rc::Ok) reinit();
    return s;
}

rc::Code Printer::printImage(const PrintImage& image, const PrintStyle& style) {
    if (image.bits.empty()) return rc::Ok;
    if (!image.wellFormed()) return rc::BadData;
    if (!fd_) return rc::PrinterNotReady;
    const auto bytesPerRow = static_cast<std::size_t>((image.width + 7) / 8);
    const auto stored = static_cast<std::size_t>(PrintImage::rowBytes(image.width));
    if (bytesPerRow > 0xFFFF) return rc::BadData;

    writeAll(escpos::stylePrefix(style));
    Bytes chunk;
    for (std::int32_t first = 0; first < image.height; first += escpos::kRasterChunkRows) {
        const std::int32_t rows = std::min(escpos::kRasterChunkRows, image.height - first);
        chunk = escpos::rasterHeader(static_cast<std::uint16_t>(bytesPerRow), static_cast<std::uint16_t>(rows));
        chunk.reserve(chunk.size() + bytesPerRow * static_cast<std::size_t>(rows));
        for (std::int32_t y = first; y < first + rows; ++y)
            chunk.append(image.bits, static_cast<std::size_t>(y) * stored, bytesPerRow);
        writeAll(chunk);
        status();  // paces the printer; the answer does not change the outcome
    }
    writeAll(BytesView(&escpos::kLineFeed, 1));
    return rc::Ok;
}

rc::Code Printer::printQr(BytesView data, const PrintStyle& style) {
    if (data.empty()) return rc::Ok;
    auto seq = escpos::qrSequence(data);
    if (!seq) return rc::BadBarcodeData;
    if (!fd_) return rc::PrinterNotReady;
    writeAll(escpos::stylePrefix(style) + *seq);
    return rc::Ok;
}

rc::Code Printer::printBarcode(BytesView data, int type, const PrintStyle& style) {
    if (data.empty()) return rc::Ok;
    auto seq = escpos::barcodeSequence(data, type, false);
    if (!seq) return rc::BadBarcodeData;
    if (!fd_) return rc::PrinterNotReady;
    Bytes out = escpos::stylePrefix(style);
    out += escpos::kBarcodeHri;
    out += *seq;
    writeAll(out);
    return rc::Ok;
}
