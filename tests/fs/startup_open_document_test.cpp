// Start-up with a document left open in the storage by a process that died:
// the register cancels it (0xA7, then 0x06), prints the cancel notice before
// its banner and keeps the storage status it reads afterwards.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/core_worker.h"
#include "core/shared_state.h"
#include "fs/fs_driver.h"
#include "fs/storage_fixture.h"
#include "print/printer.h"
#include "printer/virtual_printer.h"
#include "support/paper_roll.h"

using fstest::PtyDevice;

namespace {

constexpr std::uint8_t kQueryBeforeCancel = 0xA7;
constexpr std::uint8_t kCancel = 0x06;
constexpr std::uint8_t kStatus = 0x30;
constexpr std::uint8_t kOpenReceipt = 0x03;  // document type of an open receipt in the status block
constexpr std::uint8_t kFsRefused = 0x02;

// An unheard cancel costs this much instead of its 2 s.
struct CappedTimeouts {
    CappedTimeouts() { FsDriver::capAnswerTimeouts(300); }
    ~CappedTimeouts() { FsDriver::capAnswerTimeouts(0); }
};

// A storage whose status shows a receipt open until a cancel it accepts,
// and the virtual printer on the board's printer port.
class StartUpWithOpenDocument : public fstest::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        SharedState::reset();
        freshEeprom();
        storage(3);
        on(kStatus, [this](const FsReq&) {
            fstest::StatusAnswer s;
            s.lastDocumentNumber = 12;
            s.lastDocumentTime = fstest::localTime(2026, 3, 1, 10, 0);
            s.shiftOpen = 1;
            s.currentDocument = open_ ? kOpenReceipt : 0;
            s.dataReceived = open_ ? 1 : 0;
            return PtyDevice::reply(0, s.bytes());
        });
        cancelAnswers(0, 0);

        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        std::filesystem::create_symlink(::ptsname(master_), platform::paths().printerPort);
        printer_ = std::make_unique<vprinter::VirtualPrinter>(tmp.str(), std::vector<std::string>{});
        printerThread_ = std::thread([this] { printer_->serve(master_, stopPrinter_); });
    }
    void TearDown() override {
        stopPrinter_ = true;
        if (printerThread_.joinable()) printerThread_.join();
        if (master_ >= 0) ::close(master_);
        SharedState::reset();
    }

    // Answer codes of the two cancel commands; an accepted 0x06 closes the document.
    void cancelAnswers(std::uint8_t query, std::uint8_t cancel) {
        answer(kQueryBeforeCancel, Bytes(8, '\0'), query);
        on(kCancel, [this, cancel](const FsReq&) {
            if (cancel == 0) open_ = false;
            return PtyDevice::reply(cancel);
        });
    }

    // The paper once the printer has taken everything the worker sent.
    std::vector<std::string> paper(CoreWorker& w) {
        EXPECT_EQ(w.printer->status(), rc::Ok);
        return testsupport::PaperRoll(tmp.str()).fresh();
    }

    static std::ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
        const auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1 : it - lines.begin();
    }

    std::atomic<bool> open_{true};

private:
    int master_ = -1;
    std::atomic<bool> stopPrinter_{false};
    std::unique_ptr<vprinter::VirtualPrinter> printer_;
    std::thread printerThread_;
};

TEST_F(StartUpWithOpenDocument, IsCancelledWithTheNoticeBeforeTheBanner) {
    CoreWorker w;
    w.startUp();

    const auto codes = codesSent();
    const auto query = std::find(codes.begin(), codes.end(), kQueryBeforeCancel);
    ASSERT_NE(query, codes.end()) << "no cancel sent";
    ASSERT_GE(codes.end() - query, 3);
    EXPECT_EQ(query[1], kCancel);
    EXPECT_EQ(query[2], kStatus) << "the status is read again after the cancel";
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kCancel), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xB3), 0) << "marking reset without a receipt that needs it";
    // The cancel comes before the steps that follow the status read: the
    // cash status reads the counters (0x36).
    const auto counters = std::find(codes.begin(), codes.end(), 0x36);
    ASSERT_NE(counters, codes.end());
    EXPECT_LT(query, counters);

    const auto st = SharedState::fsStatus();
    ASSERT_TRUE(st && st->statusBlock);
    EXPECT_EQ(st->statusBlock->currentDocument, 0) << "SharedState keeps the status from before the cancel";
    EXPECT_TRUE(st->statusBlock->shiftOpen);
    EXPECT_TRUE(st->isFiscalMode());

    // The notice ends its own piece of paper (feed and cut); the banner with
    // its logo follows on the next.
    const auto lines = paper(w);
    const auto notice = indexOf(lines, "ДОКУМЕНТ ОТМЕНЕН");
    const auto cut = indexOf(lines, "[cut]");
    const auto logo = indexOf(lines, "[image 48x50]");
    ASSERT_GE(notice, 0) << testing::PrintToString(lines);
    EXPECT_LT(notice, cut);
    EXPECT_LT(cut, logo);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ДОКУМЕНТ ОТМЕНЕН"), 1);
}

TEST_F(StartUpWithOpenDocument, NothingSentOrPrintedWithoutAnOpenDocument) {
    open_ = false;
    CoreWorker w;
    w.startUp();
    const auto codes = codesSent();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kQueryBeforeCancel), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kCancel), 0);
    const auto lines = paper(w);
    EXPECT_EQ(indexOf(lines, "ДОКУМЕНТ ОТМЕНЕН"), -1);
    EXPECT_GE(indexOf(lines, "[image 48x50]"), 0) << "the banner is printed";
}

// The answer of 0xA7 is not used; a refused or unheard 0x06 leaves the
// document open, and start-up goes on without claiming it cancelled.
TEST_F(StartUpWithOpenDocument, FailingCancelDoesNotStopStartUp) {
    struct Case {
        const char* what;
        std::uint8_t query, cancel;
        bool silentCancel;
        bool cancelled;
    } cases[] = {
        {"query refused, cancel accepted", kFsRefused, 0, false, true},
        {"cancel refused", 0, kFsRefused, false, false},
        {"cancel unanswered", 0, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_ = true;
        SharedState::reset();
        cancelAnswers(c.query, c.cancel);
        if (c.silentCancel) silence(kCancel);
        testsupport::PaperRoll roll(tmp.str());
        roll.skip();
        const std::size_t before = dev.requestCount();

        CoreWorker w;
        {
            const CappedTimeouts capped;
            w.startUp();
        }

        std::vector<std::uint8_t> codes;
        for (std::size_t i = before; i < dev.requests().size(); ++i) codes.push_back(dev.requests()[i].code);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), kCancel), 1);
        // Start-up went on to its last storage steps: registration and cash.
        EXPECT_NE(std::find(codes.begin(), codes.end(), 0x44), codes.end());
        EXPECT_NE(std::find(codes.begin(), codes.end(), 0x36), codes.end());
        ASSERT_TRUE(SharedState::cashStatus());

        const auto st = SharedState::fsStatus();
        ASSERT_TRUE(st && st->statusBlock);
        EXPECT_EQ(st->statusBlock->currentDocument != 0, !c.cancelled);
        EXPECT_EQ(w.printer->status(), rc::Ok);
        const auto lines = roll.fresh();
        EXPECT_EQ(indexOf(lines, "ДОКУМЕНТ ОТМЕНЕН") >= 0, c.cancelled) << testing::PrintToString(lines);
        EXPECT_GE(indexOf(lines, "[image 48x50]"), 0) << "the banner is printed";
    }
}

}  // namespace
