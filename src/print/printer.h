#pragma once
// ESC/POS receipt printer driver on the board's printer serial port (CP866).
// Used from the main thread only, so it has no lock. Every printing operation
// answers 976 when the port is closed or the printer does not answer, 977 on
// paper end and 1003 for symbol data the printer commands cannot carry.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "print/print_style.h"

class Printer {
public:
    static constexpr int kBaudRate = 57600;

    // The waits of the paper-status poll and of the re-initialisation. The
    // defaults are what the printer needs; tests may shorten them.
    struct Timing {
        std::chrono::milliseconds answerWait{100};   // per attempt; the answer is read when it arrives
        std::chrono::milliseconds retrySleep{100};   // between attempts
        int attempts = 5;
        std::chrono::milliseconds reinitSettle{500};  // after the initialise command
        std::chrono::milliseconds reinitRetry{200};   // between status polls
        int reinitPolls = 10;
    };

    Printer() = default;
    explicit Printer(Timing timing) : timing_(timing) {}
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // Opens the board's printer port if closed; true when open.
    bool open();
    void close();
    bool isOpen() const { return fd_.has_value(); }

    // Writes all bytes; -1 when closed or for empty data.
    int writeAll(BytesView data);

    rc::Code writeRaw(BytesView data);
    // Page mode defaults and the CP866 code table, sent before every text.
    rc::Code prepare();
    // Feed and cut.
    rc::Code finish();
    // Paper-status poll: 0, 977 paper end, 976 closed or no answer.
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
    Timing timing_{};
    std::optional<int> fd_;
};

namespace print {
// The built-in 48 x 50 logo printed at the top of the start banner.
const PrintImage& logo();
}  // namespace print

// Documents that print through the driver build their blocks with this.
#include "print/print_buffer.h"
