/*
 * Sends text, images, QR codes and barcodes to an ESC/POS printer and finds out whether the text
 * came out. Printer talks to a PrinterPort, which SerialPrinterPort implements on a serial
 * descriptor. What goes through writeAll is also counted in textStart_, textBytes_ and paper_;
 * status turns these counts into a deadline for the printer's answer and starts them anew. A
 * failed check in printText leads to reinit, which opens the port again and resets the printer. A
 * successful open has to come first, as no printing method opens a closed port.
 */
#include "print/printer.h"

#include <termios.h>

#include <algorithm>

#include "platform/serial.h"
#include "platform/platform.h"
#include "print/escpos.h"

#ifndef FR_SLOWEST_PRINTER_SPEED
#error "FR_SLOWEST_PRINTER_SPEED must come from the build (CMake cache variable)"
#endif

namespace {

constexpr int kSlowestSpeed = FR_SLOWEST_PRINTER_SPEED;
// A speed set too high would cut the paper check's wait short and a very low one would stretch it,
// so the build stops outside this range.
static_assert(kSlowestSpeed >= 10 && kSlowestSpeed <= 1000, "the slowest printer speed is 10..1000 mm/s");

constexpr std::uint64_t kDotsPerMm = 8;
constexpr std::uint64_t kBitsPerByte = 10;  // 8N1: start, eight data bits, stop
constexpr std::uint64_t kMsPerSecond = 1000;

// Keeps the descriptor in fd_, where no value means closed. Calls that need the descriptor then do
// nothing or report failure, while the clock and the sleep work without it.
class SerialPrinterPort final : public PrinterPort {
public:
    ~SerialPrinterPort() override { close(); }
    bool open() override {
        if (fd_) return true;
        const int fd = openSerialPort(platform::paths().printerPort, Printer::kBaudRate);
        if (fd > 0) fd_ = fd;
        return fd_.has_value();
    }
    void close() override {
        if (!fd_) return;
        closeSerialPort(*fd_);
        fd_.reset();
    }
    bool isOpen() const override { return fd_.has_value(); }
    int write(BytesView data) override { return fd_ ? ::writeAll(*fd_, data) : -1; }
    bool waitForInput(std::int64_t untilMs) override {
        if (!fd_) return false;
        // The deadline becomes the time left, with 0 for one already passed. The leading :: is
        // needed, since the plain name would find this member function again.
        return ::waitForInput(*fd_, std::chrono::milliseconds(std::max<std::int64_t>(untilMs - nowMs(), 0)));
    }
    int readByte() override { return fd_ ? ::readByte(*fd_) : -1; }
    void discardInput() override {
        // Drops received bytes that nobody has read; output still on its way to the printer stays
        // queued.
        if (fd_) ::tcflush(*fd_, TCIFLUSH);
    }
    std::int64_t nowMs() override {
        // The steady clock, since a change of the system time would shift every deadline worked
        // out from it.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepMs(std::int64_t ms) override { ::sleepMs(ms); }

private:
    std::optional<int> fd_;
};

}  // namespace

std::unique_ptr<PrinterPort> makeSerialPrinterPort() { return std::make_unique<SerialPrinterPort>(); }

int slowestPrinterSpeedSetting() { return kSlowestSpeed; }

// Both parts are rounded up, so a short text never counts as taking no time. 576 bytes are 5760
// bits, 100 ms at 57600 baud; 800 dots at 100 mm/s are 100 mm, 1000 ms; the result is 1100 ms. A
// speed below 1 counts as 1, which keeps the division defined.
std::chrono::milliseconds Printer::printTime(std::uint64_t bytes, std::uint64_t dots, int mmPerSecond) {
    const auto ceilDiv = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
    const std::uint64_t lineMs = ceilDiv(bytes * kBitsPerByte * kMsPerSecond, static_cast<std::uint64_t>(kBaudRate));
    const std::uint64_t speed = static_cast<std::uint64_t>(std::max(mmPerSecond, 1));
    const std::uint64_t paperMs = ceilDiv(dots * kMsPerSecond, speed * kDotsPerMm);
    // The line and the paper both counted: a printer that stops its line
    // while it prints takes about the longer one, a printer with a large
    // buffer about the sum.
    return std::chrono::milliseconds(static_cast<std::int64_t>(lineMs + paperMs));
}

Printer::Printer() : Printer(Timing{}) {}
Printer::Printer(Timing timing) : Printer(timing, makeSerialPrinterPort()) {}
Printer::Printer(Timing timing, std::unique_ptr<PrinterPort> port) : timing_(timing), port_(std::move(port)) {}

Printer::~Printer() { close(); }

bool Printer::open() { return port_->open(); }

void Printer::close() { port_->close(); }

int Printer::writeAll(BytesView data) {
    if (!port_->isOpen() || data.empty()) return -1;
    // The first write since the last check starts the clock, before the port is written to, so the
    // time spent in the write counts as part of the text's time.
    if (!textStart_) textStart_ = port_->nowMs();
    textBytes_ += data.size();
    paper_.add(data);
    return port_->write(data);
}

rc::Code Printer::writeRaw(BytesView data) {
    if (!isOpen()) return rc::PrinterNotReady;
    if (!data.empty()) writeAll(data);
    return rc::Ok;
}

rc::Code Printer::prepare() {
    if (!isOpen()) return rc::PrinterNotReady;
    Bytes seq;
    seq += escpos::kPrepare1;
    seq += escpos::kPrepare2;
    seq += escpos::kCodePage;
    writeAll(seq);
    return rc::Ok;
}

rc::Code Printer::finish() {
    if (!isOpen()) return rc::PrinterNotReady;
    writeAll(escpos::kFinish);
    return rc::Ok;
}

// The later of two deadlines: answerWait from now, and the text's start plus its print time plus
// answerWait. Text begun at 1000 that needs 1100 ms gives 2200 with a 100 ms answerWait, even if
// now is only 1300. The counts are cleared here, so call it once per check.
std::int64_t Printer::textDoneBy() {
    const std::int64_t now = port_->nowMs();
    std::int64_t by = now + timing_.answerWait.count();
    if (textStart_) {
        const auto text = printTime(textBytes_ + escpos::kPaperStatus.size(), paper_.dots(), timing_.slowestMmPerSecond);
        by = std::max(by, *textStart_ + text.count() + timing_.answerWait.count());
    }
    textStart_.reset();
    textBytes_ = 0;
    (void)paper_.takeDots();
    return by;
}

rc::Code Printer::status() {
    if (!isOpen()) return rc::PrinterNotReady;
    // An answer that is already waiting belongs to an earlier request (a
    // check that asked again answers more than once): taken for this one, it
    // would report the state before the text just sent.
    port_->discardInput();
    std::int64_t until = textDoneBy();
    // Only the first request waits for the text; later ones get answerWait each. Requests go
    // straight to the port, not through writeAll, so they are not counted as text.
    for (int attempt = 0; attempt < timing_.attempts; ++attempt) {
        if (attempt > 0) {
            port_->sleepMs(timing_.retrySleep.count());
            until = port_->nowMs() + timing_.answerWait.count();
        }
        (void)port_->write(escpos::kPaperStatus);
        if (port_->waitForInput(until)) {
            const int b = port_->readByte();
            if (b < 0) return rc::PrinterNotReady;
            // Paper end needs the whole mask set; a part of its bits still counts as Ok.
            const bool paperEnd = (b & escpos::kPaperEndBits) == escpos::kPaperEndBits;
            return paperEnd ? rc::PaperEnd : rc::Ok;
        }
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
    // The printer dropped what it held: only the reset itself is to wait for.
    textStart_.reset();
    textBytes_ = 0;
    paper_.reset();
    (void)paper_.takeDots();
    port_->sleepMs(timing_.reinitSettle.count());
    rc::Code s = status();
    // One status call has been made already, so reinitPolls counts all of them: 10 means at most
    // nine more.
    for (int polls = 1; s != rc::Ok && polls < timing_.reinitPolls; ++polls) {
        port_->sleepMs(timing_.reinitRetry.count());
        s = status();
    }
    // The reset dropped the printer's settings, so they are sent again, but only to a printer that
    // has answered Ok.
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
    if (!isOpen()) return rc::PrinterNotReady;
    prepare();
    writeAll(text);
    const rc::Code s = status();
    // The result of the recovery is dropped: even if the printer comes back, the caller must learn
    // that this text failed.
    if (s != rc::Ok) reinit();
    return s;
}

rc::Code Printer::printImage(const PrintImage& image, const PrintStyle& style) {
    if (image.bits.empty()) return rc::Ok;
    if (!image.wellFormed()) return rc::BadData;
    if (!isOpen()) return rc::PrinterNotReady;
    // Stored rows carry padding that the printer must not get. A width of 100 takes 13 bytes,
    // stored as 16: the loop steps by 16 and sends 13.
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
    // Built before the port is looked at, so unusable data is reported as such even with the port
    // closed.
    auto seq = escpos::qrSequence(data);
    if (!seq) return rc::BadBarcodeData;
    if (!isOpen()) return rc::PrinterNotReady;
    writeAll(escpos::stylePrefix(style) + *seq);
    return rc::Ok;
}

rc::Code Printer::printBarcode(BytesView data, int type, const PrintStyle& style) {
    if (data.empty()) return rc::Ok;
    auto seq = escpos::barcodeSequence(data, type, false);
    if (!seq) return rc::BadBarcodeData;
    if (!isOpen()) return rc::PrinterNotReady;
    Bytes out = escpos::stylePrefix(style);
    out += escpos::kBarcodeHri;
    out += *seq;
    writeAll(out);
    return rc::Ok;
}
