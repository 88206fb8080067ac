// The host's printing commands: data layout, styles, size checks and what
// reaches the printer.
#include <gtest/gtest.h>

#include "app/printer_commands.h"
#include "fake_printer.h"
#include "platform/platform.h"
#include "print/escpos.h"
#include "print/paper_width.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Sent ahead of formatted text only; the symbol and image cases below expect their output to begin
// with the style commands.
const Bytes kPrepare = Bytes(escpos::kPrepare1) + Bytes(escpos::kPrepare2) + Bytes(escpos::kCodePage);
const Bytes kStatus(escpos::kPaperStatus);
const Bytes kFinish(escpos::kFinish);

// The expected strings have spaces between commands for reading, which fromHex has to accept.
Bytes hex(std::string_view h) {
    Bytes out;
    EXPECT_TRUE(fromHex(h, out)) << h;
    return out;
}

class PrinterCommands : public ::testing::Test {
protected:
    // The order matters: the sandbox platform must be installed before its printer port path is
    // asked for, and the fake printer must have linked that path before the printer opens it.
    void SetUp() override {
        print::setDefaultPaperWidth(60);
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        fake = std::make_unique<printtest::FakePrinter>(platform::paths().printerPort);
        ASSERT_TRUE(printer.open());
    }
    // Width and platform are process-wide, so both are put back for the tests that follow.
    void TearDown() override {
        print::setDefaultPaperWidth(print::kInitialPaperWidth);
        platform::install(platform::makeBoardPlatform());
    }
    // What the printer got after the command, once at least `expected` bytes
    // arrived and nothing more came for a moment.
    Bytes settle(std::size_t expected = 0) {
        // waitFor gives up after about 2 s, so a command that sends too little fails in the
        // comparison instead of hanging. The pause after it catches bytes that should not have
        // come; with expected = 0 it is the whole wait.
        fake->waitFor(expected);
        std::this_thread::sleep_for(40ms);
        Bytes got = fake->received();
        fake->clearReceived();
        return got;
    }

    // Members are destroyed in reverse order: the printer first, then the fake printer at its far
    // end, and last the directory that holds the link.
    testsupport::TempDir tmp;
    std::unique_ptr<printtest::FakePrinter> fake;
    Printer printer{[] {
        Printer::Timing t;
        t.answerWait = 20ms;
        t.retrySleep = 5ms;
        t.reinitSettle = 5ms;
        t.reinitRetry = 5ms;
        return t;
    }()};
};

// The data starts with four bytes, line spacing, alignment, font and flags, and the rest is the
// text. Of the font byte two bits count: 5 is binary 101, which leaves 1 and prints like font 0.
// On narrow paper the align command stays at left and spaces do the work: "ab" gets 21 of them
// centred and 42 at the right. Flag 0x10 adds the finish sequence, here before the status request.
// A line end closing the text gives one more empty line.
TEST_F(PrinterCommands, FormattedText) {
    struct Case {
        const char* name;
        Bytes data;
        Bytes printed;  // after prepare, before the status request
    } cases[] = {
        {"plain", Bytes("\0\0\0\0" "Hi", 6), hex("1B6100 1B3301 1B2101 1D4200") + "Hi\n"},
        {"exactly four bytes: an empty line", Bytes(4, '\0'), hex("1B6100 1B3301 1B2101 1D4200") + "\n"},
        {"centre is done with spaces on narrow paper", Bytes("\0\x01\0\0" "ab", 6),
         hex("1B6100 1B3301 1B2101 1D4200") + std::string(21, ' ') + "ab\n"},
        {"right", Bytes("\0\x02\0\0" "ab", 6), hex("1B6100 1B3301 1B2101 1D4200") + std::string(42, ' ') + "ab\n"},
        {"other alignment is left", Bytes("\0\x03\0\0" "ab", 6), hex("1B6100 1B3301 1B2101 1D4200") + "ab\n"},
        {"spacing 7 is field 1", Bytes("\x07\0\0\0" "x", 5), hex("1B6100 1B3301 1B2101 1D4200") + "x\n"},
        {"spacing 4", Bytes("\x04\0\0\0" "x", 5), hex("1B6100 1B338D 1B2101 1D4200") + "x\n"},
        {"spacing 11 is field 5", Bytes("\x0B\0\0\0" "x", 5), hex("1B6100 1B338D 1B2101 1D4200") + "x\n"},
        {"large font", Bytes("\0\0\x02\0" "x", 5), hex("1B6100 1B3301 1B2100 1D4200") + "x\n"},
        {"font byte keeps two bits", Bytes("\0\0\x05\0" "x", 5), hex("1B6100 1B3301 1B2101 1D4200") + "x\n"},
        {"bold reverse double", Bytes("\0\0\0\x0D" "x", 5), hex("1B6100 1B3301 1B2139 1D4201") + "x\n"},
        {"host attribute prints plain", Bytes("\0\0\0\x02" "x", 5), hex("1B6100 1B3301 1B2101 1D4200") + "x\n"},
        {"finish asked", Bytes("\0\0\0\x10" "x", 5), hex("1B6100 1B3301 1B2101 1D4200") + "x\n" + kFinish},
        {"two columns and wrapping", Bytes("\0\0\0\0" "a\tb\n", 8),
         hex("1B6100 1B3301 1B2101 1D4200") + "a" + std::string(42, ' ') + "b\n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printcmd::printFormattedText(printer, c.data), rc::Ok) << c.name;
        // Compared as hex so that a failure shows the control bytes readably.
        EXPECT_EQ(toHex(settle(kPrepare.size() + c.printed.size() + kStatus.size())), toHex(kPrepare + c.printed + kStatus)) << c.name;
    }
}

// The counterpart of the narrow centre case: the align command now carries the 1 and the text goes
// out without padding.
TEST_F(PrinterCommands, FormattedTextOnWidePaperLeavesAlignmentToThePrinter) {
    print::setDefaultPaperWidth(80);
    EXPECT_EQ(printcmd::printFormattedText(printer, Bytes("\0\x01\0\0" "ab", 6)), rc::Ok);
    EXPECT_EQ(toHex(settle()), toHex(kPrepare + hex("1B6101 1B3301 1B2101 1D4200") + "ab\n" + kStatus));
}

// Barcode data is a type byte, a flags byte and at least three characters; QR data is a flags
// byte, a byte that is ignored (0xEE here) and the text. An image has width and height as 16-bit
// numbers, low byte first, then a flags byte and rows padded to 4 bytes: 33 x 2 needs 16 bytes, so
// 15 are refused, and FF FF is height -1. Type 6 is refused here, although PrintBuffer::render
// prints it as code128.
TEST_F(PrinterCommands, SymbolsAndImages) {
    const Bytes left = hex("1B6100 1B3301 1B2101 1D4200");
    struct Case {
        const char* name;
        // The three commands share this signature, so one loop can run them all.
        rc::Code (*command)(Printer&, BytesView);
        Bytes data;
        rc::Code code;
        Bytes printed;  // empty: nothing at all
    } cases[] = {
        {"barcode code39", printcmd::printBarcode, Bytes("\x02\x00" "12,3", 6), rc::Ok,
         left + Bytes(escpos::kBarcodeHri) + *escpos::barcodeSequence("12.3", 2, false)},
        {"barcode with finish", printcmd::printBarcode, Bytes("\x04\x10" "123", 5), rc::Ok,
         left + Bytes(escpos::kBarcodeHri) + *escpos::barcodeSequence("123", 4, false) + kFinish},
        {"barcode pdf417", printcmd::printBarcode, Bytes("\x0A\x01" "a,b", 5), rc::Ok,
         left + Bytes(escpos::kBarcodeHri) + *escpos::barcodeSequence("a,b", 10, false)},
        {"barcode type 5", printcmd::printBarcode, Bytes("\x05\x10" "123", 5), rc::BadBarcodeData, ""},
        {"barcode type 6", printcmd::printBarcode, Bytes("\x06\x00" "123", 5), rc::BadBarcodeData, ""},
        {"barcode 4 bytes", printcmd::printBarcode, Bytes("\x02\x00" "12", 4), rc::BadData, ""},
        {"qr", printcmd::printQr, Bytes("\x00\xEE" "t=1", 5), rc::Ok, left + *escpos::qrSequence("t=1")},
        {"qr 7000 with finish", printcmd::printQr, Bytes("\x10\x00", 2) + Bytes(7000, 'q'), rc::Ok,
         left + *escpos::qrSequence(Bytes(7000, 'q')) + kFinish},
        {"qr 7001", printcmd::printQr, Bytes("\x10\x00", 2) + Bytes(7001, 'q'), rc::BadBarcodeData, ""},
        {"qr 4 bytes", printcmd::printQr, Bytes("\0\0ab", 4), rc::BadData, ""},
        {"image 1x1", printcmd::printImage, Bytes("\x01\x00\x01\x00\x00\x80\x00\x00\x00", 9), rc::Ok,
         left + escpos::rasterHeader(1, 1) + "\x80" + kStatus + "\n"},
        {"image too few bits", printcmd::printImage, Bytes("\x21\x00\x02\x00\x00", 5) + Bytes(15, '\xFF'),
         rc::BadData, ""},
        {"image width 0", printcmd::printImage, Bytes("\x00\x00\x01\x00\x00\xFF\xFF\xFF\xFF", 9), rc::BadData, ""},
        {"image negative height", printcmd::printImage, Bytes("\x08\x00\xFF\xFF\x00\xFF\xFF\xFF\xFF", 9),
         rc::BadData, ""},
        {"image without bits", printcmd::printImage, Bytes("\x08\x00\x01\x00\x00", 5), rc::BadData, ""},
        {"image 4 bytes", printcmd::printImage, Bytes("\x08\x00\x01\x00", 4), rc::BadData, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.command(printer, c.data), c.code) << c.name;
        // For refused data the expected size is 0, so this checks that not even the style commands
        // went out before the refusal.
        EXPECT_EQ(toHex(settle(c.printed.size())), toHex(c.printed)) << c.name;
    }
}

// Runs on wide paper, where the alignment goes to the printer as a command. Only the low two bits
// count: 3 has both set and centre wins, while 4 has neither and stays left.
TEST_F(PrinterCommands, SymbolAlignmentFlags) {
    print::setDefaultPaperWidth(80);
    struct Case {
        std::uint8_t flags;
        const char* align;
    } cases[] = {{0x00, "1B6100"}, {0x01, "1B6101"}, {0x02, "1B6102"}, {0x03, "1B6101"}, {0x04, "1B6100"}};
    for (const auto& c : cases) {
        EXPECT_EQ(printcmd::printQr(printer, Bytes(1, static_cast<char>(c.flags)) + Bytes("\0abc", 4)), rc::Ok);
        // Looks at the first three bytes only, the align command; settle() still takes in the rest
        // of the symbol, so it cannot run into the next case.
        EXPECT_EQ(toHex(settle(3).substr(0, 3)), toHex(hex(c.align))) << int(c.flags);
    }
}

TEST_F(PrinterCommands, StatusRawFinishAndUnhandledCodes) {
    EXPECT_EQ(printcmd::printerStatus(printer), rc::Ok);
    fake->answerWith(0x0C);
    EXPECT_EQ(printcmd::printerStatus(printer), rc::PaperEnd);
    fake->answerWith(0x00);
    // Throws away the status requests sent so far, so that the next comparison starts from
    // nothing.
    settle();

    EXPECT_EQ(printcmd::writeRawBytes(printer, ""), rc::BadData);
    EXPECT_EQ(printcmd::writeRawBytes(printer, "\x1B@"), rc::Ok);
    EXPECT_EQ(printcmd::finishDocument(printer), rc::Ok);
    // Raw bytes and the finish sequence go out bare, with no prepare commands before them and no
    // status request after.
    EXPECT_EQ(toHex(settle(2 + kFinish.size())), toHex(Bytes("\x1B@") + kFinish));

    // 0x1C9 is printed in decimal, 457, and 4000000000 is above the signed 32-bit range, so it
    // must be formatted as unsigned.
    printcmd::printUnhandledCode(printer, 0x1C9, 4000000000u);
    // Here the status request comes before the finish sequence, the other way round than for
    // formatted text with the finish flag.
    const Bytes line = kPrepare + "457 - 4000000000\n" + kStatus + kFinish;
    EXPECT_EQ(settle(line.size()), line);

    printer.close();
    EXPECT_EQ(printcmd::printerStatus(printer), rc::PrinterNotReady);
    EXPECT_EQ(printcmd::writeRawBytes(printer, "x"), rc::PrinterNotReady);
    EXPECT_EQ(printcmd::finishDocument(printer), rc::PrinterNotReady);
    EXPECT_EQ(printcmd::printFormattedText(printer, Bytes(5, 'x')), rc::PrinterNotReady);
    // The length is checked before the port: three bytes are BadData even on a closed printer,
    // while the valid five above give PrinterNotReady.
    EXPECT_EQ(printcmd::printFormattedText(printer, Bytes(3, 'x')), rc::BadData);
    EXPECT_EQ(settle(), "");
}

}  // namespace
