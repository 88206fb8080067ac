#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fs/fs_port.h"
#include "base/hex_dump.h"
#include "fs/pty_device.h"
#include "platform/platform.h"
#include "sandbox/pty_pair.h"
#include "support/temp_dir.h"

using fstest::PtyDevice;
using namespace std::chrono_literals;

namespace {

class FsPortLine : public ::testing::Test {
protected:
    PtyDevice dev;
    FsPort port{dev.path()};
    FsRep rep;
};

Bytes delayed(std::chrono::milliseconds d, Bytes out) {
    std::this_thread::sleep_for(d);
    return out;
}

}  // namespace

TEST_F(FsPortLine, AnswerWithinTheDeadline) {
    dev.setScript([](const FsReq& r) { return PtyDevice::reply(0, "x" + r.data); });
    ASSERT_TRUE(port.exchange(FsReq(0x31, "ab"), rep, 2000)) << port.log();
    EXPECT_EQ(rep.status, 0);
    EXPECT_EQ(rep.code, 0);
    EXPECT_EQ(rep.data, "xab");
    EXPECT_EQ(port.log(), "");
    ASSERT_EQ(dev.requestCount(), 1u);
    EXPECT_EQ(dev.requests()[0].code, 0x31);
    EXPECT_TRUE(port.isOpen());
}

TEST_F(FsPortLine, LateAnswerStillInTimeSucceeds) {
    dev.setScript([](const FsReq&) { return delayed(150ms, PtyDevice::reply(0)); });
    // The deadline is far beyond the delay: only the answer's lateness is tested.
    EXPECT_TRUE(port.exchange(FsReq(0x30), rep, 10000)) << port.log();
}

TEST_F(FsPortLine, SilenceFailsAfterTheDeadlineWithAnEmptyDump) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.exchange(FsReq(0x30), rep, 100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(port.log(), "PORT IS OPENEDNOT DONE\nOUT\n");
    EXPECT_EQ(rep.status, 255);
    EXPECT_EQ(rep.code, 0x7F);
}

TEST_F(FsPortLine, AnswerAfterTheDeadlineIsNotTakenForTheNextRequest) {
    std::promise<void> deadlinePassed;
    std::shared_future<void> gate = deadlinePassed.get_future().share();
    dev.setScript([gate](const FsReq& r) {
        if (r.code == 0x30) {
            gate.wait();
            return PtyDevice::reply(0, "late");
        }
        return PtyDevice::reply(0, "fresh");
    });
    EXPECT_FALSE(port.exchange(FsReq(0x30), rep, 50));
    deadlinePassed.set_value();
    // The late answer to 0x30 sits in the input now; 0x31 must get its own.
    ASSERT_TRUE(dev.waitAnswered(1));
    ASSERT_TRUE(port.exchange(FsReq(0x31), rep, 1000)) << port.log();
    EXPECT_EQ(rep.data, "fresh");
}

TEST_F(FsPortLine, NoiseBeforeTheStartIsDropped) {
    dev.setScript([](const FsReq&) { return Bytes("\xFF\x00\x13\x05", 4) + PtyDevice::reply(0x88, "d"); });
    ASSERT_TRUE(port.exchange(FsReq(0x30), rep, 1000));
    EXPECT_EQ(rep.status, 0);
    EXPECT_EQ(rep.answerCode(), 0x08);
    EXPECT_EQ(rep.data, "d");
}

TEST_F(FsPortLine, BadCrcIsAWholeFrameWithStatus4) {
    dev.setScript([](const FsReq&) {
        Bytes f = PtyDevice::reply(0, "abc");
        f.back() = static_cast<char>(f.back() ^ 0x5A);
        return f;
    });
    ASSERT_TRUE(port.exchange(FsReq(0x30), rep, 1000));
    EXPECT_EQ(rep.status, 4);
    EXPECT_EQ(rep.data, "abc");
    EXPECT_FALSE(rep.isValid());
}

TEST_F(FsPortLine, FrameEndsWhereItsLengthSays) {
    // L = 3 announces code + 2 data bytes: complete after 8 bytes.
    dev.setScript([](const FsReq& r) {
        if (r.code == 0x30) return Bytes("\x04\x03\x00\x00\x01\x02\xAA\xBB\x04\x01", 10);
        return Bytes();
    });
    ASSERT_TRUE(port.exchange(FsReq(0x30), rep, 1000));
    EXPECT_EQ(rep.status, 4);
    EXPECT_EQ(rep.data, "\x01\x02");
}

TEST_F(FsPortLine, BytesReadPastTheFrameAreDroppedWithTheNextFlush) {
    // One write carries the answer and a stale frame behind it, so the port
    // reads both at once; the stale one must not answer the next request.
    dev.setScript([](const FsReq& r) {
        if (r.code == 0x30) return PtyDevice::reply(0, "first") + PtyDevice::reply(0, "stale");
        return PtyDevice::reply(0, "fresh");
    });
    ASSERT_TRUE(port.exchange(FsReq(0x30), rep, 1000)) << port.log();
    EXPECT_EQ(rep.data, "first");
    ASSERT_TRUE(port.exchange(FsReq(0x31), rep, 1000)) << port.log();
    EXPECT_EQ(rep.data, "fresh");
}

TEST_F(FsPortLine, ShortFrameFailsAtTheDeadlineWithWhatArrived) {
    // The length field promises more than ever comes.
    dev.setScript([](const FsReq&) { return Bytes("\x04\x10\x00\x00\x01", 5); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.exchange(FsReq(0x30), rep, 200));
    // Well below the 10 s a blocking read could take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(port.log(), "PORT IS OPENEDNOT DONE\nOUT\n04 10 00 00 01 ");
}

TEST_F(FsPortLine, InvalidRequestIsNeverSent) {
    EXPECT_FALSE(port.exchange(FsReq(), rep, 100));
    EXPECT_EQ(port.log(), "REQ DATA SIZE = 0\n");
    EXPECT_FALSE(port.exchange(FsReq(0x11, "1234"), rep, 100));
    EXPECT_EQ(port.log(), "REQ DATA SIZE = 4\n31 32 33 34 ");
    EXPECT_FALSE(port.isOpen());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dev.requestCount(), 0u);
}

TEST(FsPort, MissingDeviceIsNotOpened) {
    testsupport::TempDir tmp;
    platform::install(platform::makeSandboxPlatform(tmp.str()));
    FsPort port;
    EXPECT_EQ(port.path(), platform::paths().fsPort);
    FsRep rep;
    EXPECT_FALSE(port.exchange(FsReq(0x30), rep, 100));
    EXPECT_EQ(port.log(), "PORT " + platform::paths().fsPort + " IS NOT OPENED");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.writeFrame("x"), -1);
}

TEST(FsPort, EmptyFrameIsNotWritten) {
    PtyDevice dev;
    FsPort port(dev.path());
    ASSERT_TRUE(port.openPort());
    EXPECT_EQ(port.writeFrame(""), -1);
    EXPECT_EQ(port.writeFrame(Bytes("\x04\x01\x00\x30\xFF\xCD", 6)), 6);
    port.closePort();
    EXPECT_FALSE(port.isOpen());
}

namespace {

// A line that provably never stops talking, whatever the machine's speed:
// every query finds bytes waiting, every read returns a full buffer.
class EndlessNoisePort : public FsPort {
public:
    using FsPort::FsPort;
    // Set by the test to end an exchange that the port would never end.
    std::atomic<bool> hush{false};

protected:
    int inputPending() override { return hush ? 0 : 4096; }
    int readInput(std::uint8_t* buf, std::size_t max) override {
        if (hush) return 0;
        std::fill_n(buf, max, std::uint8_t{0x55});
        return static_cast<int>(max);
    }
};

}  // namespace

TEST(FsPortFlush, ALineThatNeverStopsTalkingFailsTheExchangeBeforeTheRequest) {
    PtyDevice dev;
    EndlessNoisePort port(dev.path());
    FsRep rep;
    auto result = std::async(std::launch::async, [&] { return port.exchange(FsReq(0x30), rep, 100); });
    // Without the flush bound the exchange never ends; this wait only turns
    // that hang into a failure instead of a hung test.
    if (result.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the exchange did not end";
        port.hush = true;
    }
    EXPECT_FALSE(result.get());
    EXPECT_EQ(port.log(), "INPUT OF PORT " + dev.path() + " DOES NOT STOP");
    EXPECT_EQ(rep.status, 255);
}

// On a real line the talker may or may not outrun the port; either way the
// exchange ends and fails (at the flush bound or at the answer deadline).
TEST(FsPortFlush, NoiseOnARealLineEndsInAFailedExchange) {
    sandbox::PtyPair line;
    std::atomic<bool> stop{false};
    std::thread talker([&] {
        const Bytes noise(4096, '\x55');
        while (!stop) {
            pollfd p{line.master(), POLLOUT, 0};
            if (::poll(&p, 1, 50) > 0) {
                [[maybe_unused]] const ssize_t w = ::write(line.master(), noise.data(), noise.size());
            }
        }
    });
    FsPort port(line.slavePath());
    ASSERT_TRUE(port.openPort());
    FsRep rep;
    EXPECT_FALSE(port.exchange(FsReq(0x30), rep, 100));
    EXPECT_NE(port.log(), "");
    stop = true;
    talker.join();
}
