// The virtual printer: what it makes of the register's byte stream, and the
// device on a pseudo-terminal driven by the real printer driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/cp866.h"
#include "platform/platform.h"
#include "print/escpos.h"
#include "print/printer.h"
#include "printer/escpos_interpreter.h"
#include "printer/virtual_printer.h"
#include "support/temp_dir.h"

using namespace cp866::literals;
using namespace std::chrono_literals;

namespace {

// What one pass over a stream yields: the transcript lines in the order they were reported, and
// the bytes due back to the host.
struct Run {
    std::vector<std::string> lines;
    Bytes answers;
};

// Runs the stream through a fresh interpreter, whole or one byte at a time, so that both ways of
// delivery can be held against the same expectation.
Run interpret(BytesView stream, bool bytewise, bool paper = true, bool idleAtEnd = true) {
    Run r;
    vprinter::EscPosInterpreter in([&](const std::string& l) { r.lines.push_back(l); },
                                   [](char kind, std::uint8_t n) -> std::optional<std::uint8_t> {
                                       // Made-up answers that show which request arrived:
                                       // kPaperStatus comes as kind 'r' with n = 1 and gives 0x41,
                                       // while DLE EOT 4 comes as the other kind and gives 0x84.
                                       return static_cast<std::uint8_t>(kind == 'r' ? 0x40 + n : 0x80 + n);
                                   });
    in.setPaperPresent(paper);
    if (bytewise) {
        for (char c : stream) in.feed(BytesView(&c, 1));
    } else {
        in.feed(stream);
    }
    r.answers = in.takeAnswers();
    // An image stays open after its last row in case another slice follows; idle() closes it, so a
    // stream that ends in raster data needs this call to show its image line.
    if (idleAtEnd) in.idle();
    return r;
}

PrintStyle narrow() {
    PrintStyle s;
    s.setPaperWidth(60);
    return s;
}

TEST(EscPosInterpreter, Transcripts) {
    using L = std::vector<std::string>;
    const Bytes prefix = escpos::stylePrefix(narrow());
    const Bytes prepare = Bytes(escpos::kPrepare1) + Bytes(escpos::kPrepare2) + Bytes(escpos::kCodePage);
    auto image = PrintImage::create(48, 3);
    // Six bytes of eight dots by three rows make 48x3 dots, so exactly 18 data bytes must follow
    // the header.
    Bytes raster = escpos::rasterHeader(6, 3) + Bytes(18, '\x55');
    // Each case gives the whole transcript and all answers. Text still pending when a symbol or a
    // cut arrives is printed first as its own line, while clear-buffer and initialise drop it. Two
    // 3-row slices with only a status request between them join into one image of 6 rows.
    struct Case {
        const char* name;
        Bytes stream;
        L lines;
        Bytes answers;
    } cases[] = {
        {"text in CP866", prepare + prefix + Bytes("ИНН"_cp866) + "\t123\n\n", {"ИНН\t123", ""}, ""},
        {"finish feeds and cuts", Bytes("a\n") + Bytes(escpos::kFinish), {"a", "", "[cut]"}, ""},
        {"cut prints a partial line", Bytes("abc") + Bytes(escpos::kFinish).substr(4), {"abc", "[cut]"}, ""},
        {"status requests are answered", Bytes(escpos::kPaperStatus) + "x\n" + Bytes(escpos::kPaperStatus) + "\x10\x04\x04",
         {"x"}, "\x41\x41\x84"},
        {"image then its line feed", prefix + raster + Bytes(escpos::kPaperStatus) + "\n" + "t\n",
         {"[image 48x3]", "t"}, "\x41"},
        {"image slices are one image", raster + Bytes(escpos::kPaperStatus) + raster + Bytes(escpos::kPaperStatus) + "\n",
         {"[image 48x6]"}, "\x41\x41"},
        {"raster bytes are never text", escpos::rasterHeader(1, 2) + "\n\x1B" + "\n", {"[image 8x2]"}, ""},
        {"qr", prefix + *escpos::qrSequence("t=20240101T1200&s=1.00"), {"[qr t=20240101T1200&s=1.00]"}, ""},
        {"qr print after text", Bytes("x") + *escpos::qrSequence("Q"), {"x", "[qr Q]"}, ""},
        {"code39", prefix + Bytes(escpos::kBarcodeHri) + *escpos::barcodeSequence("12.3", 2, false),
         {"[barcode CODE39 12.3]"}, ""},
        {"codabar", *escpos::barcodeSequence("A1B", 1, false), {"[barcode CODABAR A1B]"}, ""},
        {"type 3", *escpos::barcodeSequence("77", 3, false), {"[barcode BARCODE-7 77]"}, ""},
        {"code128 drops the set selector", *escpos::barcodeSequence("0123456789", 4, false),
         {"[barcode CODE128 0123456789]"}, ""},
        {"pdf417", *escpos::barcodeSequence("p,df", 10, false), {"[pdf417 p,df]"}, ""},
        {"control bytes in symbol data are shown", *escpos::qrSequence(Bytes("a\nb\x01", 4)), {"[qr a\\x0Ab\\x01]"}, ""},
        {"clear buffer drops the unprinted line",
         Bytes("lost") + Bytes(escpos::kClearBuffer) + Bytes(escpos::kInitialise) + "kept\n", {"kept"}, ""},
        {"initialise drops the unprinted line", Bytes("lost") + Bytes(escpos::kInitialise) + "kept\n", {"kept"}, ""},
        {"GS V cut", Bytes("a\x1DV\x41\x03", 5), {"a", "[cut]"}, ""},
        {"ESC d feeds", Bytes("a\x1B" "d\x03"), {"a", "", ""}, ""},
        {"unknown sequences are skipped", Bytes("\x1B\x74\x07\x1D\x21\x11\x1C\x2E" "ok\r\n"), {"ok"}, ""},
    };
    for (const auto& c : cases) {
        // The second pass splits every sequence between its bytes, so the interpreter has to carry
        // its state from one feed() to the next.
        for (bool bytewise : {false, true}) {
            const auto r = interpret(c.stream, bytewise);
            EXPECT_EQ(r.lines, c.lines) << c.name << (bytewise ? " (byte by byte)" : "");
            EXPECT_EQ(toHex(r.answers), toHex(c.answers)) << c.name;
        }
    }
}

TEST(EscPosInterpreter, ImageWithoutItsFeedEndsWhenIdle) {
    // Two bytes by four rows: 8 data bytes, 16x4 dots.
    const Bytes raster = escpos::rasterHeader(2, 4) + Bytes(8, '\xFF');
    EXPECT_EQ(interpret(raster, false, true, false).lines, std::vector<std::string>{});
    EXPECT_EQ(interpret(raster, false, true, true).lines, std::vector<std::string>{"[image 16x4]"});
}

// Paper end suppresses text, symbol and cut alike, yet the status request is still answered, so
// the host can find out about the paper.
TEST(EscPosInterpreter, NothingIsPrintedWithoutPaper) {
    const auto r = interpret(Bytes("text\n") + *escpos::qrSequence("q") + Bytes(escpos::kFinish) +
                                 Bytes(escpos::kPaperStatus),
                             false, false);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(r.answers, "\x41");
}

TEST(VirtualPrinterStatus, AnswersLikeAPrinter) {
    using vprinter::Mode;
    // For kind 'e' the paper-end answer is the ready answer with bits added: 0x08 for n = 1 (0x16
    // to 0x1E), 0x20 for n = 2 (0x12 to 0x32) and 0x60 for n = 4 (0x12 to 0x72). For n = 3 it
    // stays at 0x12.
    struct Case {
        Mode mode;
        char kind;
        // The request number may also come as a digit character: 49 is '1' and must answer like 1.
        std::uint8_t n;
        std::uint8_t answer;
    } cases[] = {
        {Mode::Ready, 'r', 1, 0x00},     {Mode::PaperEnd, 'r', 1, 0x0C},  {Mode::PaperEnd, 'r', 49, 0x0C},
        {Mode::PaperEnd, 'r', 2, 0x00},  // drawer, not paper
        {Mode::Ready, 'e', 1, 0x16},     {Mode::PaperEnd, 'e', 1, 0x1E},  // offline without paper
        {Mode::Ready, 'e', 2, 0x12},     {Mode::PaperEnd, 'e', 2, 0x32},  // stopped by paper end
        {Mode::Ready, 'e', 4, 0x12},     {Mode::PaperEnd, 'e', 4, 0x72},  {Mode::PaperEnd, 'e', 3, 0x12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vprinter::statusAnswer(c.mode, c.kind, c.n), c.answer)
            << vprinter::modeName(c.mode) << " " << c.kind << int(c.n);
}

// A file that cannot be opened reads as an empty string, so it shows up as a failed comparison.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The device served on a pty, linked as the sandbox's printer port.
class VirtualPrinterDevice : public ::testing::Test {
protected:
    // The order matters: the sandbox platform decides where printerPort lies, the terminal must be
    // unlocked before its other end can be opened, and the thread starts last because it uses
    // device and master.
    void start(const std::vector<std::string>& opts = {}) {
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        std::filesystem::create_symlink(::ptsname(master), platform::paths().printerPort);
        device = std::make_unique<vprinter::VirtualPrinter>(tmp.str(), opts);
        thread = std::thread([this] { device->serve(master, stop); });
    }
    // The flag ends serve(), the join waits until the thread has let go of master, and only then
    // is the descriptor closed. Both checks allow for a start() that failed half way. The board
    // platform goes back in so that later tests do not run on this sandbox.
    void TearDown() override {
        stop = true;
        if (thread.joinable()) thread.join();
        if (master >= 0) ::close(master);
        platform::install(platform::makeBoardPlatform());
    }
    void control(const std::string& word) {
        // The temporary stream is closed at the end of this statement, so the word is on file
        // before the wait begins.
        std::ofstream(tmp / "printer.ctl") << word << "\n";
        // An unknown word parses to nothing, which skips the loop and leaves only the fixed pause.
        // Running into the deadline is not reported here; the caller's own checks show it.
        const auto want = vprinter::parseMode(word);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (want && device->mode() != *want && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(150ms);  // at least one more control poll
    }
    std::string paper() { return readFile(tmp / "paper.txt"); }
    std::string raw() { return readFile(tmp / "printer.bin"); }

    // Declared first and so destroyed last: the device that was given this directory is gone
    // before the directory is.
    testsupport::TempDir tmp;
    // Negative until a terminal is open, which tells TearDown whether there is anything to close.
    int master = -1;
    // Set by the test thread while the serving thread runs, hence atomic.
    std::atomic<bool> stop{false};
    std::unique_ptr<vprinter::VirtualPrinter> device;
    std::thread thread;
};

TEST_F(VirtualPrinterDevice, PrintsWhatTheDriverSends) {
    start();
    Printer p;
    ASSERT_TRUE(p.open());
    ASSERT_EQ(p.reinit(), rc::Ok);
    const auto style = narrow();
    ASSERT_EQ(p.printImage(print::logo(), style), rc::Ok);
    PrintBuffer text(Bytes("КАССА"_cp866) + "\n" + Bytes("ЗН\t0001"_cp866), style);
    ASSERT_EQ(p.printText(text.render(false)), rc::Ok);
    ASSERT_EQ(p.printBarcode("46,07", 2, style), rc::Ok);
    ASSERT_EQ(p.printQr("t=1&s=2", style), rc::Ok);
    ASSERT_EQ(p.finish(), rc::Ok);
    ASSERT_EQ(p.status(), rc::Ok);  // everything before it has been read

    // The interpreter passes tabs through, so the padding was made before the bytes reached the
    // device: 2 + 38 + 4 fills a line of 44 columns.
    EXPECT_EQ(paper(), "[image 48x50]\nКАССА\nЗН" + std::string(38, ' ') + "0001\n[barcode CODE39 46.07]\n"
                       "[qr t=1&s=2]\n\n[cut]\n");
    const std::string bin = raw();
    // The comma of 46,07 goes out as a full stop, and the barcode is preceded by the style prefix
    // and the setting for its text.
    EXPECT_NE(bin.find(escpos::stylePrefix(style) + Bytes(escpos::kBarcodeHri) +
                       *escpos::barcodeSequence("46.07", 2, false)),
              std::string::npos);
    // The last status() call must also be the last thing in the log; its request is three bytes
    // long.
    EXPECT_EQ(bin.substr(bin.size() - 3), Bytes(escpos::kPaperStatus));
}

TEST_F(VirtualPrinterDevice, ControlFileSwitchesPaperEndAndSilence) {
    start();
    Printer p;
    ASSERT_TRUE(p.open());
    EXPECT_EQ(p.status(), rc::Ok);
    EXPECT_EQ(readFile(tmp / "printer.state"), "ready\n") << "the state at start is published";
    control("paper-end");
    EXPECT_EQ(device->mode(), vprinter::Mode::PaperEnd);
    EXPECT_EQ(readFile(tmp / "printer.state"), "paper-end\n") << "a switch is published once it took effect";
    EXPECT_EQ(p.status(), rc::PaperEnd);
    // The device takes these bytes but leaves no trace of them in the transcript, as the
    // comparison with paper() below confirms.
    p.writeRaw("not printed\n");
    control("silent");
    // A silent device sends no answer, which the driver reports as not ready rather than as paper
    // end.
    EXPECT_EQ(p.status(), rc::PrinterNotReady);
    control("ready");
    EXPECT_EQ(p.status(), rc::Ok);
    p.writeRaw("printed\n");
    // This request follows the text in the same stream, so once it is answered the line is in the
    // transcript and paper() can be read.
    EXPECT_EQ(p.status(), rc::Ok);
    EXPECT_EQ(paper(), "printed\n");
    control("bogus");  // ignored
    EXPECT_EQ(device->mode(), vprinter::Mode::Ready);
    EXPECT_EQ(readFile(tmp / "printer.state"), "ready\n");
}

TEST_F(VirtualPrinterDevice, StartOptions) {
    // The option applies from the start, so the very first status reports paper end without any
    // control file.
    start({"paper-end"});
    Printer p;
    ASSERT_TRUE(p.open());
    EXPECT_EQ(p.status(), rc::PaperEnd);
    // Unknown options are refused by the constructor itself, before anything is served.
    EXPECT_THROW(vprinter::VirtualPrinter(tmp.str(), {"jam"}), std::invalid_argument);
}

}  // namespace
