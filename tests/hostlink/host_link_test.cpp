/*
 * Runs a real HostLink on the slave of a pseudo-terminal while the test acts as the host on the
 * master. Requests go in through hostWrites(), receive() turns them into a CoreTransaction or an
 * error code, and send() puts answers on the line for hostReads() to collect. A second descriptor
 * on the slave counts the bytes the link has left unread, which is how the tests see what was
 * consumed, kept for later or discarded. The discard loop is also tested alone against a scripted
 * clock, and handle() is called directly for the commands it answers itself.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "base/crc.h"
#include "core/shared_state.h"
#include "hostclient/host_client.h"
#include "hostlink/host_link.h"
#include "platform/serial.h"
#include "platform/platform.h"
#include "sandbox/pty_pair.h"
#include "support/temp_dir.h"

namespace {

Bytes hex(std::string_view h) {
    Bytes b;
    EXPECT_TRUE(fromHex(h, b)) << h;
    return b;
}

// A HostLink on the slave of a pseudo-terminal; the test plays the host at
// the master.
class HostLinkPty : public ::testing::Test {
protected:
    // The sandbox platform goes in first, so that the controller state file is written under its
    // paths, and that file exists before the link opens. SharedState is static and outlives a
    // test, so it is reset here and again in TearDown().
    void SetUp() override {
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        std::ofstream(platform::paths().udcStateFile()) << "configured\n";
        SharedState::reset();
        ASSERT_TRUE(link.open());
        // A second descriptor on the slave, used only to ask for the input count. It sees the same
        // queue as the link and never reads from it, so looking does not take bytes away.
        probe = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
    }
    // Puts the board platform back, since the installed one is global and the sandbox directory
    // goes away with the fixture. It also runs when SetUp() has failed; closing a probe of -1 then
    // does nothing but return an error.
    void TearDown() override {
        ::close(probe);
        SharedState::reset();
        platform::install(platform::makeBoardPlatform());
    }

    // Writes as the host and waits until the link's input buffer holds it all.
    void hostWrites(BytesView b) {
        // Bytes may still be waiting from an earlier write, so the target is that count plus the
        // new ones. This holds only while nobody reads: a receive() running at the same time would
        // lower the count, and the loop would run out its 400 rounds of 5 ms.
        int before = 0;
        ::ioctl(probe, FIONREAD, &before);
        ASSERT_EQ(::write(pty.master(), b.data(), b.size()), static_cast<ssize_t>(b.size()));
        for (int i = 0; i < 400; ++i) {
            int n = 0;
            ::ioctl(probe, FIONREAD, &n);
            if (n >= before + static_cast<int>(b.size())) return;
            sleepMs(5);
        }
        FAIL() << "bytes did not arrive";
    }
    // Everything the link wrote to the host so far.
    Bytes hostReads(int waitMs = 50) {
        // There is no length to go by, so the answer counts as complete once the line has been
        // silent for waitMs. Silence from the start gives an empty result, which tests use to show
        // that nothing was sent.
        Bytes out;
        char buf[8192];
        for (;;) {
            pollfd pfd{pty.master(), POLLIN, 0};
            if (::poll(&pfd, 1, waitMs) <= 0) return out;
            const ssize_t n = ::read(pty.master(), buf, sizeof buf);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Bytes the link has not read yet: 0 after a receive() means that it took or discarded the
    // whole input.
    int bytesAvailableAt() {
        int n = 0;
        ::ioctl(probe, FIONREAD, &n);
        return n;
    }

    testsupport::TempDir tmp;
    sandbox::PtyPair pty;
    // Declared after pty, whose slave path it is built from.
    HostLink link{pty.slavePath()};
    int probe = -1;
};

// A result without an id is sent with id 0 in full form, so LEN is still 6. The code is
// little-endian: 09 01 is 0x109, 11 01 is 0x111.
TEST_F(HostLinkPty, AnswerFramesMatchTheReferenceBytes) {
    struct Case {
        CoreApiResult r;
        const char* frame;
    } cases[] = {
        {CoreApiResult(rc::Ok, 1, Bytes{1, 1, 9}), "04 09 00 00 00 01 00 00 00 01 01 09 81 83"},
        {CoreApiResult(rc::FrameCrc), "04 06 00 09 01 00 00 00 00 46 53"},
        {CoreApiResult(rc::NoAnswerYet), "04 06 00 11 01 00 00 00 00 80 44"},
    };
    for (const auto& c : cases) {
        link.send(c.r);
        EXPECT_EQ(toHex(hostReads(), true), c.frame);
    }
}

// The limit covers id and data together: 4 + 4092 = 4096 passes, 4 + 4093 does not. The high byte
// of the code survives the cut: NoHandler is 266 = 0x10A and becomes 0x10B, while Ok, 0, becomes
// 0x0B.
TEST_F(HostLinkPty, AnswersOver4096BytesLoseIdAndDataAndGetLowByte0B) {
    struct Case {
        rc::Code code;
        std::size_t dataSize;
        rc::Code wantCode;
        bool whole;
    } cases[] = {
        {rc::Ok, 4092, rc::Ok, true},  // id + data = 4096: still whole
        {rc::Ok, 4093, rc::RegFieldRule, false},
        {rc::NoHandler, 5000, 0x10B, false},
    };
    for (const auto& c : cases) {
        link.send(CoreApiResult(c.code, 0xA1B2C3D4u, Bytes(c.dataSize, '\x5A')));
        const Bytes frame = hostReads();
        const auto a = hostclient::parseAnswerFrame(frame);
        EXPECT_EQ(a.code, c.wantCode) << c.dataSize;
        EXPECT_EQ(a.codeOnly, !c.whole);
        if (c.whole) {
            EXPECT_EQ(a.id, 0xA1B2C3D4u);
            EXPECT_EQ(a.data.size(), c.dataSize);
        } else {
            // Start byte, two LEN bytes, the code and two CRC bytes, nothing else.
            EXPECT_EQ(frame.size(), 7u);
        }
    }
}

// One link goes through all the rows, so a byte left over from one would disturb the next. In the
// LEN 5 row three bytes follow the code, too few for an id: they are dropped, not passed on as
// data, and an id is generated. The LEN 2048 row is filled with 04, the start byte, which must not
// restart the scan inside a frame.
TEST_F(HostLinkPty, ReceiveParsesValidRequests) {
    struct Case {
        const char* name;
        Bytes input;
        std::uint16_t code;
        std::uint32_t id;  // 0: generated
        Bytes data;
    } cases[] = {
        {"reference 0x133", hex("04 06 00 33 01 01 00 00 00 7C 8C"), 0x133, 1, ""},
        {"noise first", hex("00 FF 13 37") + hostclient::requestFrame(0x200, 5, "ab"), 0x200, 5, "ab"},
        {"LEN 2, code only", hostclient::buildFrame(hex("33 01")), 0x133, 0, ""},
        {"LEN 5, short id dropped", hostclient::buildFrame(hex("33 01 01 02 03")), 0x133, 0, ""},
        {"LEN 2048", hostclient::requestFrame(0x21, 9, Bytes(2042, '\x04')), 0x21, 9, Bytes(2042, '\x04')},
    };
    for (const auto& c : cases) {
        hostWrites(c.input);
        CoreTransaction t;
        EXPECT_EQ(link.receive(t), rc::Ok) << c.name;
        EXPECT_EQ(t.code, c.code) << c.name;
        if (c.id != 0) {
            EXPECT_EQ(t.id, c.id) << c.name;
        } else {
            // A generated id is not predictable here, only that it is not 0.
            EXPECT_NE(t.id, 0u) << c.name;
        }
        EXPECT_EQ(t.data, c.data) << c.name;
        EXPECT_EQ(bytesAvailableAt(), 0) << c.name;
    }
}

TEST_F(HostLinkPty, BytesAfterAFrameStayInThePortForTheNextReceive) {
    const Bytes first = hostclient::requestFrame(0x21, 7, Bytes(300, '\x04'));
    const Bytes second = hostclient::requestFrame(0x133, 8);
    hostWrites(first + second + hex("05"));
    CoreTransaction t;
    ASSERT_EQ(link.receive(t), rc::Ok);
    EXPECT_EQ(t.id, 7u);
    EXPECT_EQ(t.data, Bytes(300, '\x04'));
    // The second request is 11 bytes, and the ENQ behind it makes 12. A link that read ahead into
    // a buffer of its own would leave fewer.
    EXPECT_EQ(bytesAvailableAt(), static_cast<int>(second.size() + 1));
    ASSERT_EQ(link.receive(t), rc::Ok);
    EXPECT_EQ(t.id, 8u);
    // The ENQ stays unread, as receive() returns with the frame it has completed.
    EXPECT_EQ(bytesAvailableAt(), 1);
}

// A USB host hands a long frame over in 64-byte packets with gaps between
// them; the link must take the frame whole, not answer a receive error for
// the part that has not arrived yet.
TEST_F(HostLinkPty, AFrameArrivingInPiecesIsReceivedWhole) {
    struct Case {
        const char* name;
        std::size_t dataSize;
        std::size_t piece;
        int gapMs;
    } cases[] = {
        {"2 KiB in 64-byte pieces, 1 ms apart", 2042, 64, 1},
        {"length bytes apart from the start byte", 10, 1, 5},
        {"2 KiB in 512-byte pieces, 20 ms apart", 2042, 512, 20},
    };
    for (const auto& c : cases) {
        Bytes data(c.dataSize, '\0');
        // The pattern runs through all 256 byte values, start byte and ENQ included, when the data
        // is long enough. A lost or repeated 64-byte piece would shift it and show in the
        // comparison.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
        const Bytes frame = hostclient::requestFrame(0x21, 42, data) + hostclient::requestFrame(0x133, 43);
        // The length of the first frame alone: for 2042 data bytes it is 2053, which goes out as
        // 33 pieces of 64 bytes, the last one holding 5.
        const std::size_t firstSize = frame.size() - hostclient::requestFrame(0x133, 43).size();
        std::thread host([&] {
            for (std::size_t pos = 0; pos < firstSize; pos += c.piece) {
                const std::size_t n = std::min(c.piece, firstSize - pos);
                ASSERT_EQ(::write(pty.master(), frame.data() + pos, n), static_cast<ssize_t>(n));
                sleepMs(c.gapMs);
            }
            // The next request right behind it must stay in the port.
            ASSERT_EQ(::write(pty.master(), frame.data() + firstSize, frame.size() - firstSize),
                      static_cast<ssize_t>(frame.size() - firstSize));
        });
        CoreTransaction t;
        const rc::Code got = link.receive(t);
        // Joined before the second receive(), so the next request has been written in full when
        // the link looks for it.
        host.join();
        EXPECT_EQ(got, rc::Ok) << c.name;
        EXPECT_EQ(t.id, 42u) << c.name;
        // Compared inside EXPECT_TRUE, so a failure does not print two kilobytes of binary data
        // twice.
        EXPECT_TRUE(t.data == data) << c.name;
        EXPECT_EQ(link.receive(t), rc::Ok) << c.name;
        EXPECT_EQ(t.id, 43u) << c.name;
    }
}

TEST_F(HostLinkPty, ReceiveRejectsBrokenFrames) {
    Bytes badCrc = hostclient::requestFrame(0x133, 1);
    badCrc.back() = static_cast<char>(badCrc.back() ^ 0x01);
    // 01 08 is 0x0801 = 2049, one more than the longest LEN accepted. The payload and CRC bytes
    // are all there, so the refusal comes from the length and not from missing input.
    Bytes len2049 = hex("04 01 08") + Bytes(2049 + 2, '\0');
    struct Case {
        const char* name;
        Bytes input;
        rc::Code want;
    } cases[] = {
        {"wrong CRC", badCrc, rc::FrameCrc},
        {"LEN 1", hostclient::buildFrame("\x33"), rc::FrameLength},
        {"LEN 0", hex("04 00 00 FF FF"), rc::FrameLength},
        {"LEN 8193", hex("04 01 20") + Bytes(10, '\0'), rc::FrameLength},
        {"one length byte only", hex("04 06"), rc::FrameLength},
        {"frame not complete", hex("04 06 00 33 01 01"), rc::FrameLength},
        {"LEN 2049 stops after two bytes", len2049, rc::FrameLength},
    };
    for (const auto& c : cases) {
        hostWrites(c.input);
        CoreTransaction t;
        EXPECT_EQ(link.receive(t), c.want) << c.name;
        // Whatever was left of the broken frame has been thrown away.
        EXPECT_EQ(bytesAvailableAt(), 0) << c.name;
        // A good request right after the broken one shows that the link has found its way back to
        // the start of a frame.
        hostWrites(hostclient::requestFrame(0x133, 77));
        EXPECT_EQ(link.receive(t), rc::Ok) << c.name;
        EXPECT_EQ(t.id, 77u) << c.name;
        EXPECT_EQ(bytesAvailableAt(), 0) << c.name;
    }
}

// A host application that puts foreign data (a customer's contact, a marking
// code) into a frame too long for the link must not have frames hidden in
// that data executed: the refused frame's bytes are discarded until the line
// goes quiet, and the first request after the pause is served.
TEST_F(HostLinkPty, FramesInsideARefusedFrameAreNeverParsed) {
    // A complete frame with a valid CRC, 19 bytes, and an ENQ behind it. Either would have a
    // visible effect if the link scanned the refused bytes for something to parse.
    const Bytes smuggled = hostclient::requestFrame(0x1C3, 66, "PRINTED?") + hex("05");
    struct Case {
        const char* name;
        Bytes input;
    } cases[] = {
        {"frame inside an over-long frame",
         hostclient::buildFrame(hex("07 00 01 00 00 00") + Bytes(2100, 'a') + smuggled + Bytes(50, 'b'))},
        {"over-long frame of nothing but frames",
         [&] {
             // Starts with 6 bytes and grows by 20 a round until it reaches 3000, so it ends at
             // 3006, well over 2048.
             Bytes payload = hex("07 00 02 00 00 00");
             while (payload.size() < 3000) payload += smuggled;
             return hostclient::buildFrame(payload);
         }()},
        {"LEN above 8192, then frames", hex("04 FF FF 07 00") + smuggled + smuggled},
        {"LEN 1, then a frame", hex("04 01 00") + smuggled},
    };
    for (const auto& c : cases) {
        hostWrites(c.input);
        CoreTransaction t;
        EXPECT_EQ(link.receive(t), rc::FrameLength) << c.name;
        EXPECT_EQ(bytesAvailableAt(), 0) << c.name;
        EXPECT_EQ(hostReads(), "") << c.name;  // not even an ENQ inside was taken
        hostWrites(hostclient::requestFrame(0x133, 78));
        // Fatal, because the rows share one port and a link out of step would make the later ones
        // meaningless.
        ASSERT_EQ(link.receive(t), rc::Ok) << c.name;
        EXPECT_EQ(t.code, 0x133) << c.name;
        EXPECT_EQ(t.id, 78u) << c.name;
    }
}

// The discard is driven here by a scripted line with explicit arrival times,
// so the outcome never depends on how fast this machine is.
TEST(HostLinkDiscard, StopsAtTheFirstPauseOfTheQuietTime) {
    // The script is written in terms of the link's own constant and follows it if it changes, as
    // long as it stays above the 40 ms used in the third row.
    constexpr int kQuiet = HostLink::kRefusedFrameQuietMs;
    struct Burst {
        int atMs;
        int bytes;
    };
    struct Case {
        const char* name;
        std::vector<Burst> line;
        std::size_t wantDropped;
        std::size_t wantLeft;  // bursts still to come when the discard ends
    } cases[] = {
        {"nothing more", {}, 0, 0},
        {"noise bursts closer than the quiet time",
         {{0, 64}, {kQuiet - 1, 64}, {2 * kQuiet - 2, 10}, {3 * kQuiet - 3, 1}}, 139, 0},
        {"a pause of the quiet time ends it",
         {{0, 64}, {40, 7}, {40 + kQuiet, 11}, {40 + kQuiet + 5, 3}}, 71, 2},
        {"a pause right away leaves the next frame",
         {{kQuiet, 11}}, 0, 1},
    };
    for (const auto& c : cases) {
        int now = 0;
        std::size_t next = 0;
        // Stands in for a read with a time-out and moves a made-up clock. A burst due before the
        // wait is over is returned and the clock goes to its arrival; otherwise the whole wait
        // passes and 0 comes back. The comparison is strict, so a burst exactly kQuiet after the
        // last one comes too late: in the third row 64 + 7 = 71 bytes are dropped and two bursts
        // stay.
        const auto read = [&](int waitMs) {
            if (next < c.line.size() && c.line[next].atMs < now + waitMs) {
                // A burst may have been due before now, and the clock must not run backwards.
                now = std::max(now, c.line[next].atMs);
                return c.line[next++].bytes;
            }
            now += waitMs;
            return 0;
        };
        EXPECT_EQ(HostLink::discardUntilQuiet(read, kQuiet), c.wantDropped) << c.name;
        EXPECT_EQ(c.line.size() - next, c.wantLeft) << c.name;
    }
}

// A negative read ends the discard at once: the 5 bytes from the first call are counted, the -1 is
// not subtracted, and there is no third call.
TEST(HostLinkDiscard, AFailingLineEndsIt) {
    int calls = 0;
    const auto read = [&](int) { return ++calls == 1 ? 5 : -1; };
    EXPECT_EQ(HostLink::discardUntilQuiet(read, HostLink::kRefusedFrameQuietMs), 5u);
    EXPECT_EQ(calls, 2);
}

// An ENQ is answered inside receive(), which then goes on reading, so two of them in one input
// bring two copies of the last answer. Before anything has been sent the reply is the NoAnswerYet
// frame. When the input runs out without a frame the result is LinkLost, and noise by itself draws
// no reply.
TEST_F(HostLinkPty, EnqRepeatsTheLastAnswerAndNoiseEndsTheScan) {
    hostWrites(hex("05"));
    CoreTransaction t;
    EXPECT_EQ(link.receive(t), rc::LinkLost);  // nothing after the ENQ: no answer of its own
    EXPECT_EQ(toHex(hostReads(), true), "04 06 00 11 01 00 00 00 00 80 44");

    link.send(CoreApiResult(rc::Ok, 1, Bytes{1, 1, 9}));
    const Bytes answer = hostReads();
    hostWrites(hex("05 05"));
    EXPECT_EQ(link.receive(t), rc::LinkLost);
    EXPECT_EQ(hostReads(), answer + answer);

    hostWrites(hex("11 22 33"));
    EXPECT_EQ(link.receive(t), rc::LinkLost);
    EXPECT_EQ(hostReads(), "");
}

TEST_F(HostLinkPty, ReceiveOnAClosedPortGives264) {
    link.close();
    CoreTransaction t;
    // A stale id from an earlier request, which receive() must clear even when it fails before
    // reading anything.
    t.id = 5;
    EXPECT_EQ(link.receive(t), rc::LinkNotOpen);
    EXPECT_EQ(t.id, 0u);
}

// handle() returns true when it has filled in the answer itself, with the request's id copied into
// it. What it can say depends on SharedState, so the same command is asked before and after the
// device id and the model data are set.
TEST_F(HostLinkPty, IdentityCommandsAreAnsweredWithoutTheQueue) {
    CoreApiResult r;
    ASSERT_TRUE(link.handle(CoreTransaction(0x133, 31, ""), r));
    EXPECT_EQ(r.code, rc::Ok);
    EXPECT_EQ(r.id, 31u);
    EXPECT_EQ(r.data, Bytes({1, 1, 9}));

    ASSERT_TRUE(link.handle(CoreTransaction(0x132, 32, ""), r));
    EXPECT_EQ(r.code, rc::EepromUnavailable);
    const Bytes devId = hex("00112233445566778899AABBCCDDEEFF");
    SharedState::setDeviceId(devId);
    ASSERT_TRUE(link.handle(CoreTransaction(0x132, 32, ""), r));
    EXPECT_EQ(r.code, rc::Ok);
    EXPECT_EQ(r.id, 32u);
    // Three version bytes, an eight-byte field starting with 41, then the 16 bytes of the device
    // id.
    EXPECT_EQ(r.data, hex("010109 4100000000000000") + devId);

    ASSERT_TRUE(link.handle(CoreTransaction(0x131, 33, ""), r));
    EXPECT_EQ(r.code, rc::NoModelData);  // the default record is not a written identity
    EXPECT_EQ(r.id, 33u);
    ModelData md = ModelData::makeDefault();
    const std::string serial = "0012345678";
    std::copy(serial.begin(), serial.end(), md.serialNumber.begin());
    // Computed after the serial number is in place, and with the same device id that was stored
    // above.
    md.checkValue = md.computeCheckValue(devId);
    ASSERT_TRUE(md.isValid());
    SharedState::setModelData(md);
    ASSERT_TRUE(link.handle(CoreTransaction(0x131, 35, ""), r));
    EXPECT_EQ(r.code, rc::Ok);
    EXPECT_EQ(r.id, 35u);
    // Only the first 66 bytes of the stored record go to the host.
    EXPECT_EQ(r.data, md.toBytes().substr(0, 66));

    // With this set, the link answers 0x1C0 on its own, with NoHandler.
    link.setAnswerQueuedLocally(true);
    ASSERT_TRUE(link.handle(CoreTransaction(0x1C0, 34, ""), r));
    EXPECT_EQ(r.code, rc::NoHandler);
    EXPECT_EQ(r.id, 34u);
}

}  // namespace
