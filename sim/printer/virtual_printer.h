#pragma once
// The virtual receipt printer: the far end of the register's printer port.
// It interprets the ESC/POS stream, answers the paper-status requests and
// keeps what it printed:
//   DIR/printer.bin  every byte received, appended as it arrives
//   DIR/paper.txt    the readable transcript (UTF-8 text lines and one marker
//                    line per image, barcode, QR code and cut), appended
//   DIR/receipts/    a PNG picture of every document (one per cut) with its
//                    transcript, and index.html to look through them
// The paper width of the pictures follows the register's printer settings
// (DIR/nv/PRINTER_SETTINGS), read at the start of each document.
// Its state is switched while it runs through DIR/printer.ctl (one word:
// "ready", "paper-end" or "silent"), polled every 100 ms; the --printer-opt
// values "paper-end" and "silent" choose the state at start. The state in
// force is written to DIR/printer.state, so that whoever switched it can see
// when the switch took effect.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printer/printer_mechanism.h"
#include "printer/receipt_album.h"
#include "printer/receipt_renderer.h"
#include "sim_device.h"

namespace vprinter {

class EscPosInterpreter;

enum class Mode {
    Ready,     // paper in, answers and prints
    PaperEnd,  // answers "paper end", prints nothing
    Silent,    // switched off: reads and drops everything, never answers
};

std::optional<Mode> parseMode(std::string_view word);
// "speed=N": the mechanism's paper speed in mm/s (0 to 10000; 0 prints as
// fast as the line delivers). Nothing for any other option.
std::optional<int> parseSpeed(std::string_view option);
std::string_view modeName(Mode m);

inline constexpr const char* kControlFile = "printer.ctl";
inline constexpr const char* kStateFile = "printer.state";
inline constexpr const char* kRawFile = "printer.bin";
inline constexpr const char* kPaperFile = "paper.txt";
inline constexpr const char* kPrinterSettingsFile = "nv/PRINTER_SETTINGS";

// Printable dots a line for the paper width in the printer settings file
// under `dir` (the narrow paper when the file is missing or empty).
int lineDotsFromSettings(const std::string& dir);

// Answer bytes: paper sensor (GS r 1) and real-time status (DLE EOT n).
inline constexpr std::uint8_t kPaperOk = 0x00;
inline constexpr std::uint8_t kPaperOut = 0x0C;

// The answer a printer in mode `m` gives to a status request: kind 'r' for
// GS r n, 'e' for DLE EOT n. A silent printer is never asked.
std::uint8_t statusAnswer(Mode m, char kind, std::uint8_t n);

class VirtualPrinter final : public SimDevice {
public:
    // Throws std::invalid_argument for an unknown option.
    VirtualPrinter(std::string dir, const std::vector<std::string>& opts);
    ~VirtualPrinter() override;

    void serve(int masterFd, const std::atomic<bool>& stop) override;
    // With a mechanism: the receive buffer's free room.
    std::size_t room(std::uint64_t delivered) const override;

    // Prints at the mechanism's speed (the option speed=N; by default
    // kDefaultMechanismMmPerSecond) rather than at once: the bytes after a printed line wait in
    // the receive buffer until the line is on paper, so a status request is
    // answered once the text before it has been printed. For the paced
    // register; call before serve.
    void enableMechanism();

    Mode mode() const { return mode_.load(); }

private:
    void pollControl();
    void publishMode() const;
    void writeRaw(const char* data, std::size_t n);
    void writeLine(const std::string& line);
    // Takes bytes of the receive buffer in order while the mechanism is
    // free; answers go back on `fd`.
    void processBacklog(EscPosInterpreter& interp, int fd);

    std::string dir_;
    std::atomic<Mode> mode_{Mode::Ready};
    std::string lastControl_;
    std::FILE* raw_ = nullptr;
    std::FILE* paper_ = nullptr;
    // Pictures: fonts (none when missing: then only the transcript is kept),
    // the album, and the transcript lines of the document being printed.
    std::shared_ptr<const FontSet> fonts_;
    std::unique_ptr<ReceiptAlbum> album_;
    std::vector<std::string> document_;
    // The mechanism (paced register only), the bytes received and not yet
    // taken, and how many bytes were taken in all (read by the line's
    // thread).
    int mechanismSpeed_ = kDefaultMechanismMmPerSecond;
    std::optional<Mechanism> mechanism_;
    Bytes backlog_;
    std::atomic<std::uint64_t> taken_{0};
};

}  // namespace vprinter
