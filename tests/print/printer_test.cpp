// The printer driver against a scripted printer on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_printer.h"
#include "platform/platform.h"
#include "print/escpos.h"
#include "print/printer.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Short waits keep the re-initialisation tests quick; the status poll's own
// timing is exercised with the real values. The answer wait stays long enough
// for the fake printer's thread to answer on a loaded machine.
Printer::Timing quick() {
    // With this answer wait, a status() call to a silent printer makes five tries and takes about
    // half a second. Ten failed polls in a row therefore take about five seconds.
    Printer::Timing t;
    t.answerWait = 100ms;
    t.retrySleep = 5ms;
    t.reinitSettle = 5ms;
    t.reinitRetry = 5ms;
    return t;
}

// Style for narrow paper. Tests take the expected prefix from escpos::stylePrefix with the same
// style, so they check that the prefix is sent and where, not its individual bytes.
PrintStyle narrow() {
    PrintStyle s;
    s.setPaperWidth(60);
    return s;
}

const Bytes kStatus(escpos::kPaperStatus);
// The three parts must stay in this order, because the tests compare the stream byte for byte. It
// opens every text job and comes back near the end of a successful reinit().
const Bytes kPrepare = Bytes(escpos::kPrepare1) + Bytes(escpos::kPrepare2) + Bytes(escpos::kCodePage);

// Gives each test its own directory, platform and scripted printer. The members are destroyed in
// reverse order, so the fake printer goes away before the directory that holds its port.
class PrinterTest : public ::testing::Test {
protected:
    // The sandbox has to be installed first: the fake printer takes its port path from
    // platform::paths(), and a Printer opened later must find the same path.
    void SetUp() override {
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        fake = std::make_unique<printtest::FakePrinter>(platform::paths().printerPort);
    }
    // The installed platform outlives the fixture, so the board one is put back. Otherwise a later
    // test could still use paths in this test's directory.
    void TearDown() override { platform::install(platform::makeBoardPlatform()); }

    testsupport::TempDir tmp;
    std::unique_ptr<printtest::FakePrinter> fake;
};

// The printer is never opened here, and no call may open it by itself. writeAll() answers with a
// plain -1, while the other calls give a result code.
TEST_F(PrinterTest, ClosedPortAnswers976AndSendsNothing) {
    Printer p(quick());
    EXPECT_FALSE(p.isOpen());
    EXPECT_EQ(p.writeAll("x"), -1);
    EXPECT_EQ(p.writeRaw("x"), rc::PrinterNotReady);
    EXPECT_EQ(p.prepare(), rc::PrinterNotReady);
    EXPECT_EQ(p.finish(), rc::PrinterNotReady);
    EXPECT_EQ(p.status(), rc::PrinterNotReady);
    EXPECT_EQ(p.printText("x"), rc::PrinterNotReady);
    EXPECT_EQ(p.printImage(print::logo(), narrow()), rc::PrinterNotReady);
    EXPECT_EQ(p.printQr("q", narrow()), rc::PrinterNotReady);
    EXPECT_EQ(p.printBarcode("1", 2, narrow()), rc::PrinterNotReady);
    EXPECT_EQ(print::printAll(p, {PrintBuffer(Bytes("x"), narrow())}), rc::PrinterNotReady);
    // The fake printer reads on its own thread. Without this pause the check for emptiness could
    // pass before stray bytes had arrived.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fake->received(), "");
}

// The fake printer has already created the port, so it is removed before the driver looks for it.
// reinit() tries to open a closed port, and here that attempt must fail with a code.
TEST_F(PrinterTest, MissingPortStaysClosed) {
    std::filesystem::remove(platform::paths().printerPort);
    Printer p(quick());
    EXPECT_FALSE(p.open());
    EXPECT_EQ(p.reinit(), rc::PrinterNotReady);
    EXPECT_FALSE(p.isOpen());
}

// Paper end needs both 0x04 and 0x08 in the answer: each alone is fine, 0x0C and 0xFF contain
// both, and 0x60 contains neither. An answer of either kind ends the polling after one request;
// only silence uses up all five.
TEST_F(PrinterTest, StatusAnswers) {
    struct Case {
        std::optional<unsigned char> answer;
        rc::Code code;
        int requests;
    } cases[] = {
        {0x00, rc::Ok, 1},           {0x04, rc::Ok, 1},        {0x08, rc::Ok, 1},
        {0x0C, rc::PaperEnd, 1},     {0xFF, rc::PaperEnd, 1},  {0x60, rc::Ok, 1},
        {std::nullopt, rc::PrinterNotReady, 5},
    };
    Printer p;  // the real waits: a silent printer costs about a second
    ASSERT_TRUE(p.open());
    for (const auto& c : cases) {
        fake->answerWith(c.answer);
        // The fake printer's counter runs on through the whole loop, so each case is measured as a
        // difference.
        const int before = fake->statusRequests();
        EXPECT_EQ(p.status(), c.code) << int(c.answer.value_or(0)) << " answered: " << c.answer.has_value();
        EXPECT_EQ(fake->statusRequests() - before, c.requests);
    }
}

// Two requests go unanswered and the third gets 0x0C. Paper end counts as an answer, so the count
// stops at three instead of going on to five.
TEST_F(PrinterTest, StatusRetriesUntilTheAnswerComes) {
    Printer p(quick());
    ASSERT_TRUE(p.open());
    fake->queueAnswers({std::nullopt, std::nullopt, 0x0C});
    EXPECT_EQ(p.status(), rc::PaperEnd);
    EXPECT_EQ(fake->statusRequests(), 3);
}

TEST_F(PrinterTest, PrintTextSendsPrepareTextThenPolls) {
    Printer p(quick());
    ASSERT_TRUE(p.open());
    EXPECT_EQ(p.printText("Hello\n"), rc::Ok);
    const Bytes expected = kPrepare + "Hello\n" + kStatus;
    // waitFor() may return more than was asked for, so only the first part is compared with the
    // expected bytes and the rest is checked below.
    const Bytes got = fake->waitFor(expected.size());
    EXPECT_EQ(toHex(got.substr(0, expected.size())), toHex(expected));
    // A loaded machine may make the fake answer after the printer's time-out;
    // the printer then asks again, and only the status request may follow.
    for (std::size_t at = expected.size(); at < got.size(); at += kStatus.size())
        EXPECT_EQ(toHex(got.substr(at, kStatus.size())), toHex(kStatus)) << "at byte " << at;
}

// The first queued answer goes to the status request after the text, the second to the first poll
// inside reinit(). The caller gets the first result even though the recovery succeeded.
TEST_F(PrinterTest, FailingStatusAfterTextReinitialises) {
    Printer p(quick());
    ASSERT_TRUE(p.open());
    // Paper end right after the text, then the printer is fine again.
    fake->queueAnswers({0x0C, 0x00});
    EXPECT_EQ(p.printText("T\n"), rc::PaperEnd);  // the status after the text, not reinit's
    EXPECT_TRUE(p.isOpen());
    // The set-up (prepare, then automatic status off) comes only after the status request that was
    // answered with 0x00. The reset bytes go out before that request.
    const Bytes expected = kPrepare + "T\n" + kStatus + Bytes(escpos::kClearBuffer) + Bytes(escpos::kInitialise) +
                           kStatus + kPrepare + Bytes(escpos::kAutoStatusOff);
    EXPECT_EQ(toHex(fake->waitFor(expected.size())), toHex(expected));
}

TEST_F(PrinterTest, ReinitPollsTenTimesAndSkipsSetupWhileFailing) {
    Printer p(quick());
    ASSERT_TRUE(p.open());
    fake->answerWith(0x0C);
    EXPECT_EQ(p.reinit(), rc::PaperEnd);
    // Each poll is answered at once, so ten polls make exactly ten requests.
    EXPECT_EQ(fake->statusRequests(), 10);
    const Bytes got = fake->received();
    // The automatic status command closes the set-up, so its absence shows that the set-up did not
    // run to its end.
    EXPECT_EQ(got.find(escpos::kAutoStatusOff), Bytes::npos);
    // rfind() with position 0 matches only at the start, which makes this a "starts with" check.
    EXPECT_EQ(got.rfind(Bytes(escpos::kClearBuffer) + Bytes(escpos::kInitialise), 0), 0u);

    fake->clearReceived();
    fake->answerWith(std::nullopt);
    const int before = fake->statusRequests();
    EXPECT_EQ(p.reinit(), rc::PrinterNotReady);
    // With a silent printer each of the ten polls makes its own five tries: 50 requests.
    EXPECT_EQ(fake->statusRequests() - before, 10 * 5);
}

TEST_F(PrinterTest, ReinitRecoversAfterSomePolls) {
    Printer p(quick());
    // The first poll takes 0x0C, the second uses up the five silences, and the third gets 0x00.
    // That makes seven requests in three polls.
    fake->queueAnswers({0x0C, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x00});
    EXPECT_EQ(p.reinit(), rc::Ok);  // opens a closed port too
    EXPECT_TRUE(p.isOpen());
    const Bytes tail = kPrepare + Bytes(escpos::kAutoStatusOff);
    // The length adds up the reset (clear buffer plus two bytes of initialise), seven status
    // requests of three bytes each, and the set-up. Waiting for the full length ensures that the
    // end of the stream is really the set-up.
    const Bytes got = fake->waitFor(Bytes(escpos::kClearBuffer).size() + 2 + 7 * 3 + tail.size());
    EXPECT_EQ(toHex(got.substr(got.size() - tail.size())), toHex(tail));
}

TEST_F(PrinterTest, ImageIsSentInSlicesOfRows) {
    Printer p(quick());
    ASSERT_TRUE(p.open());
    // 33 pixels wide: 5 bytes per row sent out of 8 stored; 1030 rows: 1024 + 6.
    auto img = PrintImage::create(33, 1030);
    for (std::int32_t y = 0; y < img.height; ++y) {
        // Neighbouring rows differ in their first pixel, so a row lost or repeated where the
        // slices meet changes the bytes. Pixel 32 is the only one in the fifth byte and shows that
        // this byte is sent too.
        img.setPixel(0, y, y % 2 == 0);
        img.setPixel(32, y, true);
        img.bits[static_cast<std::size_t>(y) * 8 + 7] = '\x5A';  // padding never goes out
    }
    const auto style = narrow();
    EXPECT_EQ(p.printImage(img, style), rc::Ok);

    Bytes expected = escpos::stylePrefix(style);
    // Rows 0 to 1023 go out under the first header and rows 1024 to 1029 under the second. Each
    // slice is followed by its own status request, the line end comes once after both.
    for (auto [first, rows] : {std::pair{0, 1024}, {1024, 6}}) {
        expected += escpos::rasterHeader(5, static_cast<std::uint16_t>(rows));
        for (int y = first; y < first + rows; ++y) expected += img.row(y).substr(0, 5);
        expected += kStatus;
    }
    expected += "\n";
    const Bytes got = fake->waitFor(expected.size());
    // The size is compared on its own for a readable failure; the next check gives only true or
    // false, as the stream is over 5000 bytes long.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// A row of 33 pixels is stored in 8 bytes, so two rows need 16 and the 15 given are refused. Zero
// width and negative height are refused even though bits are present. The check has to come before
// the first write, since not even the style prefix may go out.
TEST_F(PrinterTest, MalformedImagesSendNothing) {
    Printer p(quick());
    ASSERT_TRUE(p.open());
    struct Case {
        PrintImage img;
        rc::Code code;
    } cases[] = {
        {PrintImage{}, rc::Ok},  // no bits: nothing to print
        {PrintImage{33, 2, Bytes(15, '\xFF')}, rc::BadData},
        {PrintImage{0, 2, Bytes(8, '\xFF')}, rc::BadData},
        {PrintImage{8, -1, Bytes(8, '\xFF')}, rc::BadData},
    };
    for (const auto& c : cases) EXPECT_EQ(p.printImage(c.img, narrow()), c.code);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fake->received(), "");
}

TEST_F(PrinterTest, SymbolsAreOneWriteWithPrefix) {
    Printer p(quick());
    ASSERT_TRUE(p.open());
    const auto style = narrow();
    const Bytes prefix = escpos::stylePrefix(style);

    // 7000 bytes is the longest QR text accepted; 7001 is refused below.
    EXPECT_EQ(p.printQr(Bytes(7000, 'q'), style), rc::Ok);
    Bytes expected = prefix + *escpos::qrSequence(Bytes(7000, 'q'));
    EXPECT_TRUE(fake->waitFor(expected.size()) == expected);
    fake->clearReceived();

    EXPECT_EQ(p.printBarcode("1,5", 2, style), rc::Ok);
    // The decimal comma in "1,5" reaches the printer as a point.
    expected = prefix + Bytes(escpos::kBarcodeHri) + *escpos::barcodeSequence("1.5", 2, false);
    EXPECT_EQ(toHex(fake->waitFor(expected.size())), toHex(expected));
    fake->clearReceived();

    // The calls run while this array is being initialised, so all of them have been made before
    // the loop compares the codes. Empty data counts as success with nothing to print.
    struct Bad {
        const char* name;
        rc::Code code;
        rc::Code got;
    } bad[] = {
        {"qr 7001", rc::BadBarcodeData, p.printQr(Bytes(7001, 'q'), style)},
        {"qr empty", rc::Ok, p.printQr("", style)},
        {"barcode type 5", rc::BadBarcodeData, p.printBarcode("123", 5, style)},
        {"barcode type 6 is layout only", rc::BadBarcodeData, p.printBarcode("123", 6, style)},
        {"barcode empty", rc::Ok, p.printBarcode("", 2, style)},
        {"code128 too long", rc::BadBarcodeData, p.printBarcode(Bytes(254, '1'), 4, style)},
    };
    for (const auto& b : bad) EXPECT_EQ(b.got, b.code) << b.name;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fake->received(), "");
}

// Raw bytes go out as they are, with no prepare sequence before them and no status request after.
// An empty write succeeds and adds nothing to the stream.
TEST_F(PrinterTest, RawAndFinish) {
    Printer p(quick());
    ASSERT_TRUE(p.open());
    EXPECT_EQ(p.writeRaw(""), rc::Ok);
    EXPECT_EQ(p.writeRaw("\x1B@raw"), rc::Ok);
    EXPECT_EQ(p.finish(), rc::Ok);
    const Bytes expected = Bytes("\x1B@raw") + Bytes(escpos::kFinish);
    EXPECT_EQ(toHex(fake->waitFor(expected.size())), toHex(expected));
}

TEST_F(PrinterTest, PrintAllStopsAtTheFirstFailingBlock) {
    Printer p(quick());
    ASSERT_TRUE(p.open());
    const auto style = narrow();
    std::vector<PrintBuffer> blocks{PrintBuffer(Bytes("one"), style), PrintBuffer(Bytes("two"), style)};
    fake->queueAnswers({0x0C});  // paper end after the first block, fine afterwards
    EXPECT_EQ(print::printAll(p, blocks), rc::PaperEnd);
    // The failed block, then the re-initialisation: reset, a status request
    // (answered "fine") and the set-up. Waiting for all of it means nothing of
    // the first run can land in the second one's bytes.
    const Bytes firstRun = kPrepare + blocks[0].render() + kStatus + Bytes(escpos::kClearBuffer) +
                           Bytes(escpos::kInitialise) + kStatus + kPrepare + Bytes(escpos::kAutoStatusOff);
    const Bytes got = fake->waitFor(firstRun.size());
    EXPECT_EQ(toHex(got), toHex(firstRun));
    EXPECT_EQ(got.find("two"), Bytes::npos);
    fake->clearReceived();
    EXPECT_EQ(print::printAll(p, blocks), rc::Ok);
    // Every block has its own prepare sequence and status request, so a failure is noticed before
    // the next block is sent.
    const Bytes expected = kPrepare + blocks[0].render() + kStatus + kPrepare + blocks[1].render() + kStatus;
    // No wait is needed: printAll() returns after the last status answer, and the fake printer
    // must have read everything up to that request to give it.
    EXPECT_EQ(toHex(fake->received()), toHex(expected));
}

}  // namespace
