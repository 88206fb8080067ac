// Printing through the virtual register: the start banner, the host's
// printing commands and fiscalctl, read back from the virtual printer's
// transcript (DIR/paper.txt) and raw record (DIR/printer.bin).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "print/escpos.h"
#include "print/printer.h"
#include "support/sim_runner.h"

using namespace cp866::literals;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

constexpr std::uint16_t kPrinterStatus = 0x1C0;
constexpr std::uint16_t kPrintText = 0x1C3;
constexpr std::uint16_t kPrintBarcode = 0x1C7;
// 0x1C9 is 457 in decimal, the number that appears in the printed line "457 - 4242".
constexpr std::uint16_t kUnhandled = 0x1C9;

// A missing file gives an empty string, not an error. waitForFile() depends on this, since it may
// start polling before the printer has created the file.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (up to 30 s) until the file satisfies `done`; returns its content.
std::string waitForFile(const std::filesystem::path& p, const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        text = readFile(p);
        if (done(text)) break;
        std::this_thread::sleep_for(20ms);
    }
    // After a time-out the last content is returned without a failure of its own; the caller's
    // comparison then shows what was in the file.
    return text;
}

// A line end at the very end adds no extra entry, but an empty line in between is kept: "a\n\n"
// gives "a" and "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The register is started by start() and not in SetUp(), because tests need different arguments.
// All the other helpers use `sim`, so start() has to come first.
class SimPrinting : public ::testing::Test {
protected:
    std::filesystem::path paper() const { return std::filesystem::path(sim->dir()) / "paper.txt"; }
    std::filesystem::path raw() const { return std::filesystem::path(sim->dir()) / "printer.bin"; }

    void start(std::vector<std::string> args = {}, bool waitForBanner = true) {
        sim = std::make_unique<testsupport::SimRunner>(std::move(args));
        // The banner ends with the first cut.
        if (waitForBanner) waitForFile(paper(), [](const std::string& t) { return contains(t, "[cut]\n"); });
    }
    // ASSERT_TRUE leaves only this function; the test that called it carries on.
    void control(const std::string& word) { ASSERT_TRUE(sim->setPrinter(word)); }
    // The printer status after a switch. setPrinter returns once the printer
    // has published the new state, so the first answer already reflects it.
    rc::Code printerStatus() { return sim->client().exec(kPrinterStatus).code; }
    // Runs the real program as a separate process against this register's host port. A wrong exit
    // code is recorded together with the output, and the output is still returned.
    std::string fiscalctl(std::vector<std::string> args, int expectExit = 0) {
        std::vector<std::string> all = {"--port", sim->hostPort()};
        all.insert(all.end(), args.begin(), args.end());
        const auto r = testsupport::runProgram(testsupport::builtProgram("fiscalctl"), all);
        EXPECT_EQ(r.exitCode, expectExit) << r.out;
        return r.out;
    }

    std::unique_ptr<testsupport::SimRunner> sim;
};

TEST_F(SimPrinting, StartBannerOnTheTranscript) {
    start();
    const auto l = lines(readFile(paper()));
    // Guards the fixed indexes 0 to 7 below.
    ASSERT_GE(l.size(), 8u) << readFile(paper());
    EXPECT_EQ(l[0], "[image 48x50]");
    EXPECT_EQ(l[1], std::string(34, '*'));
    // The 19 characters are centred in 34 columns: (34 - 19) / 2 gives 7 leading spaces.
    EXPECT_EQ(l[2], "       VEKTRIS CR-7700 012");
    EXPECT_EQ(l[3].rfind("ЗН", 0), 0u);
    EXPECT_EQ(l[4].size(), 34u);  // date and time on both margins
    EXPECT_EQ(l[4][2], '.');
    // Index 31 is the colon before the seconds, as the time ends at column 33. The date and time
    // change with each run, so only separators and length are checked.
    EXPECT_EQ(l[4][33 - 2], ':');
    EXPECT_EQ(l[5], std::string(34, '*'));
    EXPECT_EQ(l[6], "");
    EXPECT_EQ(l[7], "[cut]");

    // The printer was re-initialised before anything was printed.
    const std::string bin = readFile(raw());
    EXPECT_EQ(bin.rfind(Bytes(escpos::kClearBuffer) + Bytes(escpos::kInitialise), 0), 0u);
    // The logo is 48 pixels wide, which makes 6 bytes a row, by 50 rows. Its first row must follow
    // the raster header directly.
    EXPECT_TRUE(contains(bin, escpos::rasterHeader(6, 50) + print::logo().row(0).substr(0, 6)));
}

TEST_F(SimPrinting, HostCommands) {
    start();
    auto& c = sim->client();
    // The transcript already holds the banner, so later checks look only at what was added after
    // this offset.
    std::size_t before = readFile(paper()).size();

    // Centred, bold, large, finished.
    Bytes text("\x00\x01\x02\x11", 4);
    text += "Чек №1"_cp866;
    EXPECT_EQ(c.exec(kPrintText, text).code, rc::Ok);
    auto t = waitForFile(paper(), [&](const std::string& s) { return s.size() > before && contains(s.substr(before), "[cut]"); });
    // Six characters in 34 columns leave (34 - 6) / 2 = 14 leading spaces. The transcript is
    // compared as UTF-8, while the raw record below holds the CP866 bytes that were sent.
    EXPECT_EQ(t.substr(before), std::string(14, ' ') + "Чек №1\n\n[cut]\n");
    EXPECT_TRUE(contains(readFile(raw()), "\x1B\x61\x00\x1B\x33\x01\x1B\x21\x08\x1D\x42\x00"s + std::string(14, ' ') +
                                              std::string("Чек №1"_cp866) + "\n" + std::string(escpos::kFinish)));

    // Barcode type 5: refused, nothing printed.
    const auto rawSize = readFile(raw()).size();
    // The literal is split because the hex escape \x10 would otherwise take in the digits that
    // follow it.
    EXPECT_EQ(c.exec(kPrintBarcode, Bytes("\x05\x10" "12345", 7)).code, rc::BadBarcodeData);
    // A refusal leaves no event to wait for, so a fixed pause gives unwanted bytes time to reach
    // the record.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(readFile(raw()).size(), rawSize);

    // A code without a handler prints its line.
    before = readFile(paper()).size();
    EXPECT_EQ(c.exec(kUnhandled, {}, 4242).code, rc::NoHandler);
    t = waitForFile(paper(), [&](const std::string& s) { return contains(s.substr(before), "[cut]"); });
    EXPECT_EQ(t.substr(before), "457 - 4242\n\n[cut]\n");

    EXPECT_EQ(c.exec(kPrinterStatus).code, rc::Ok);
    // Each switch is checked against the running register. The last one shows that it recovers
    // from silence without a restart.
    control("paper-end");
    EXPECT_EQ(printerStatus(), rc::PaperEnd);
    control("silent");
    EXPECT_EQ(printerStatus(), rc::PrinterNotReady);
    control("ready");
    EXPECT_EQ(printerStatus(), rc::Ok);
}

TEST_F(SimPrinting, FiscalctlPrintCommands) {
    start();
    const std::size_t before = readFile(paper()).size();
    const auto pbmDir = std::filesystem::path(sim->dir());
    // A 10 x 2 image as plain and raw bitmaps.
    std::ofstream(pbmDir / "plain.pbm") << "P1\n# comment\n10 2\n1000000001\n0 1 0 0 0 0 0 0 1 0\n";
    // Ten pixels take two bytes a row: 0x80 0x40 sets pixels 0 and 9, and 0x40 0x80 sets pixels 1
    // and 8, the same as in the plain file. The stream is a temporary, so the file is closed
    // before fiscalctl reads it.
    std::ofstream(pbmDir / "raw.pbm", std::ios::binary) << "P4\n10 2\n" << std::string("\x80\x40\x40\x80", 4);

    // The program receives a backslash and a "t"; the -e option turns them into a tab, which sends
    // the amount to the right margin.
    fiscalctl({"print", "text", "-e", "Итого\\t12.00", "--bold"});
    fiscalctl({"print", "image", (pbmDir / "plain.pbm").string(), "--align", "centre"});
    fiscalctl({"print", "image", (pbmDir / "raw.pbm").string()});
    fiscalctl({"print", "barcode", "2", "12,34"});
    fiscalctl({"print", "qr", "t=20240615T1230&s=12.00"});
    // The hex digits are the bytes of "Hi" and a line end.
    fiscalctl({"print", "raw", "48690A"});
    fiscalctl({"print", "finish"});
    EXPECT_EQ(fiscalctl({"print", "status"}), "ready (0)\n");
    EXPECT_EQ(fiscalctl({"print", "barcode", "5", "123"}, 1), "error 1003 (" + std::string(rc::describe(1003)) + ")\n");

    const auto t = waitForFile(paper(), [&](const std::string& s) { return contains(s.substr(before), "[cut]"); });
    // 5 + 34 + 5 characters fill a line of 44 columns. The images are reported as 16 wide because
    // ten pixels are rounded up to whole bytes, and the comma in the barcode has become a point.
    EXPECT_EQ(t.substr(before), "Итого" + std::string(34, ' ') + "12.00\n"
                                "[image 16x2]\n"
                                "[image 16x2]\n"
                                "[barcode CODE39 12.34]\n"
                                "[qr t=20240615T1230&s=12.00]\n"
                                "Hi\n"
                                "\n[cut]\n");
    const std::string bin = readFile(raw());
    const Bytes image = escpos::rasterHeader(2, 2) + Bytes("\x80\x40\x40\x80", 4);
    // The s suffix keeps the zero bytes inside these literals. The image must stand directly
    // between the style prefix and the status request.
    EXPECT_TRUE(contains(bin, "\x1B\x61\x00"s + "\x1B\x33\x01\x1B\x21\x01\x1D\x42\x00"s + image + "\x1D\x72\x01"));
    // The plain and the raw bitmap carry the same bits.
    std::size_t images = 0;
    for (auto at = bin.find(image); at != std::string::npos; at = bin.find(image, at + 1)) ++images;
    EXPECT_EQ(images, 2u);
    EXPECT_TRUE(contains(bin, Bytes(escpos::kBarcodeHri) + *escpos::barcodeSequence("12.34", 2, false)));
}

TEST_F(SimPrinting, NoPaperAtStartPrintsNoBanner) {
    // No cut can appear without paper, so waiting for the banner would only use up the full 30
    // seconds.
    start({"--printer-opt", "paper-end"}, false);
    EXPECT_EQ(sim->client().exec(kPrinterStatus).code, rc::PaperEnd);
    // The transcript shows only what was put on paper, while the raw record keeps the bytes
    // received. That is why one is empty here and the other is not.
    EXPECT_EQ(readFile(paper()), "");
    // The register tried: re-initialisation, logo and text reached the printer.
    const std::string bin = readFile(raw());
    EXPECT_EQ(bin.rfind(Bytes(escpos::kClearBuffer) + Bytes(escpos::kInitialise), 0), 0u);
    EXPECT_TRUE(contains(bin, "VEKTRIS CR-7700 012"));
    control("ready");
    EXPECT_EQ(printerStatus(), rc::Ok);
}

}  // namespace
