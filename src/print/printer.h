#pragma once
// ESC/POS receipt printer driver on the board's printer serial port (CP866).
// Used from the main thread only, so it has no lock. Every printing operation
// answers 976 when the port is closed or the printer does not answer, 977 on
// paper end and 1003 for symbol data the printer commands cannot carry.
// ESC/POS printers answer the paper-status request when they reach it in
// their input, that is once the text before it is printed; the paper check
// therefore waits as long as that text can take at the slowest mechanism the
// register supports.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "print/paper_estimate.h"
#include "print/print_style.h"

// The printer's end of the line as the driver sees it. The board's serial
// port is the one in use; tests put a printer with a virtual clock in its
// place, so that the paper check's waits are tried against the time points a
// mechanism gives instead of against the machine's clock.
class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    // Opens the port if closed; true when open.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The write loop of the serial routines; -1 when closed or for empty data.
    virtual int write(BytesView data) = 0;
    // Waits until a byte has arrived or the clock reaches `untilMs`; true as
    // soon as one is there.
    virtual bool waitForInput(std::int64_t untilMs) = 0;
    // One byte (0..255), or -1.
    virtual int readByte() = 0;
    // Throws away what has arrived and was not read.
    virtual void discardInput() = 0;
    // Milliseconds of a clock that never goes back.
    virtual std::int64_t nowMs() = 0;
    virtual void sleepMs(std::int64_t ms) = 0;
};

// The board's printer port (the installed platform's path, 57600 baud).
std::unique_ptr<PrinterPort> makeSerialPrinterPort();

// The slowest mechanism the paper check waits for, in mm/s: the build
// setting FR_SLOWEST_PRINTER_SPEED (docs/configuration.md).
int slowestPrinterSpeedSetting();

class Printer {
public:
    static constexpr int kBaudRate = 57600;

    // The waits of the paper check and of the re-initialisation. The defaults
    // are what the printer needs; tests may shorten them.
    //
    // The check waits for its answer as long as the text sent since the last
    // check can take: its bytes on the line at kBaudRate, its paper at
    // slowestMmPerSecond, plus answerWait. A healthy printer answers once it
    // has printed that text, and the check returns then. Without an answer by
    // that time it asks again up to attempts - 1 times, answerWait each,
    // retrySleep apart; so a printer that is switched off is reported (976)
    // at the latest that long after the text was sent.
    struct Timing {
        std::chrono::milliseconds answerWait{100};   // beyond the text's time; and per later attempt
        std::chrono::milliseconds retrySleep{100};   // between attempts
        int attempts = 5;
        int slowestMmPerSecond = slowestPrinterSpeedSetting();
        std::chrono::milliseconds reinitSettle{500};  // after the initialise command
        std::chrono::milliseconds reinitRetry{200};   // between status polls
        int reinitPolls = 10;
    };

    // The longest a healthy printer at `mmPerSecond` may take to print what
    // took `bytes` on the line and `dots` of paper.
    static std::chrono::milliseconds printTime(std::uint64_t bytes, std::uint64_t dots, int mmPerSecond);

    Printer();
    explicit Printer(Timing timing);
    Printer(Timing timing, std::unique_ptr<PrinterPort> port);
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // Opens the board's printer port if closed; true when open.
    bool open();
    void close();
    bool isOpen() const { return port_->isOpen(); }

    // Writes all bytes; -1 when closed or for empty data.
    int writeAll(BytesView data);

    rc::Code writeRaw(BytesView data);
    // Page mode defaults and the CP866 code table, sent before every text.
    rc::Code prepare();
    // Feed and cut.
    rc::Code finish();
    // Paper check: 0, 977 paper end, 976 closed or no answer (see Timing).
    // Only an answer to one of its own requests counts: what is waiting on
    // the line before its first request is thrown away.
    rc::Code status();
    // Re-opens the port, clears the printer's buffers and initialises it;
    // returns the last status polled.
    rc::Code reinit();
    // Prints rendered text; after a failing status the printer is
    // re-initialised so an interrupted document is not continued. Answers the
    // status taken right after the text.
    rc::Code printText(BytesView text);
    // 278 for an image whose bits do not hold width x height (nothing sent).
    rc::Code printImage(const PrintImage& image, const PrintStyle& style);
    rc::Code printQr(BytesView data, const PrintStyle& style);
    // Types 1 to 4 and 10.
    rc::Code printBarcode(BytesView data, int type, const PrintStyle& style);

private:
    // The time by which the text sent since the last check is printed.
    std::int64_t textDoneBy();

    Timing timing_{};
    std::unique_ptr<PrinterPort> port_;
    // What was sent since the last check: when it started, its bytes and
    // its paper.
    std::optional<std::int64_t> textStart_;
    std::uint64_t textBytes_ = 0;
    print::PaperEstimate paper_;
};

namespace print {
// The built-in 48 x 50 logo printed at the top of the start banner.
const PrintImage& logo();
}  // namespace print

// Documents that print through the driver build their blocks with this.
#include "print/print_buffer.h"
