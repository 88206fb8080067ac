/*
 * Checks the host's side of the register protocol: building request frames, parsing answers, and
 * waiting for the right answer on a port. The frame tests work on byte strings alone. The port
 * tests open the client on the slave of a pseudo-terminal and use the master to stay silent, hang
 * up or look for written bytes. The exec tests put a FakeRegister thread behind the master, which
 * reads the transaction id out of the request and sends back a prepared mix of frames.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

#include "base/bytes.h"
#include "hostclient/host_client.h"
#include "sandbox/pty_pair.h"

namespace {

using hostclient::ProtocolError;

Bytes hex(std::string_view h) {
    Bytes b;
    EXPECT_TRUE(fromHex(h, b)) << h;
    return b;
}

// Byte by byte: start byte 04, LEN 06 00 = 6, code 33 01 = 0x133, id 01 00 00 00 = 1, then two CRC
// bytes. LEN counts code, id and data, but not the start byte, itself or the CRC.
TEST(HostClientFrames, RequestFrameMatchesTheReference) {
    EXPECT_EQ(toHex(hostclient::requestFrame(0x133, 1), true), "04 06 00 33 01 01 00 00 00 7C 8C");
}

// LEN 9 is a two-byte code, a four-byte id and three data bytes. LEN 2 leaves room for the code
// alone, and the id then reads as 0.
TEST(HostClientFrames, ParsesWholeAndCodeOnlyAnswers) {
    auto a = hostclient::parseAnswerFrame(hex("04 09 00 00 00 01 00 00 00 01 01 09 81 83"));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(a.data, Bytes({1, 1, 9}));
    EXPECT_FALSE(a.codeOnly);

    a = hostclient::parseAnswerFrame(hostclient::buildFrame(hex("0B 00")));
    EXPECT_TRUE(a.codeOnly);
    EXPECT_EQ(a.code, 11);
    EXPECT_EQ(a.id, 0u);
}

// A row breaks one rule and keeps to the ones checked before it, so the message can be tied to its
// cause. The "LEN" frame, for example, says 9 but is 13 bytes long where 14 are needed: its second
// CRC byte is gone.
TEST(HostClientFrames, BrokenAnswersAreNamed) {
    Bytes badCrc = hex("04 09 00 00 00 01 00 00 00 01 01 09 81 84");
    struct Case {
        Bytes frame;
        const char* mentions;
    } cases[] = {
        {hex("04 06"), "short"},
        {hex("05 02 00 00 00 00 00"), "04"},
        {hex("04 09 00 00 00 01 00 00 00 01 01 09 81"), "LEN"},
        {badCrc, "CRC"},
        {hostclient::buildFrame(hex("00 00 01")), "length"},  // LEN 3: neither code-only nor full
    };
    for (const auto& c : cases) {
        try {
            hostclient::parseAnswerFrame(c.frame);
            ADD_FAILURE() << toHex(c.frame) << " accepted";
        } catch (const ProtocolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

TEST(HostClientPort, TimesOutWhenNobodyAnswersAndRejectsMissingPorts) {
    sandbox::PtyPair pty;
    hostclient::HostClient c(pty.slavePath(), 100);
    EXPECT_THROW(c.exec(0x133), hostclient::TimeoutError);
    EXPECT_THROW(hostclient::HostClient("/nonexistent/host-port"), ProtocolError);
    // A client made without a path has no port, and reading from it must throw instead of waiting.
    hostclient::HostClient closed;
    EXPECT_THROW(closed.readAnswer(), ProtocolError);
}

// A register that dies hangs up its end: the client says so at once rather
// than after the whole time-out, so a host can reconnect as the guide asks.
TEST(HostClientPort, AHangUpEndsTheWaitAtOnce) {
    // Held by pointer so that the thread can destroy the master while the client still has the
    // slave open; that is what hangs up the line.
    auto pty = std::make_unique<sandbox::PtyPair>();
    hostclient::HostClient c(pty->slavePath(), 60000);
    std::thread killer([&] {
        pollfd pfd{pty->master(), POLLIN, 0};
        ::poll(&pfd, 1, 5000);  // the request has arrived
        pty.reset();
    });
    try {
        c.exec(0x133);
        ADD_FAILURE() << "answered";
    } catch (const hostclient::TimeoutError& e) {
        ADD_FAILURE() << "waited for the time-out: " << e.what();
    } catch (const ProtocolError& e) {
        EXPECT_NE(std::string(e.what()).find("hung up"), std::string::npos) << e.what();
    }
    // Joined before the thread object goes out of scope, since destroying a joinable std::thread
    // ends the program.
    killer.join();
}

// A request the register would refuse for its length never leaves the
// client: with a wrapped LEN its rest would even be parsed as frames.
TEST(HostClientPort, RequestsTooLongForTheRegisterAreNotSent) {
    sandbox::PtyPair pty;
    hostclient::HostClient c(pty.slavePath(), 100);
    // 2043 data bytes plus 2 of code and 4 of id make LEN 2049, one more than the 2048 the
    // register takes.
    EXPECT_THROW(c.exec(0x07, Bytes(2043, 'x')), ProtocolError);
    // LEN is a 16-bit field: a payload of 65536 would wrap to 0, while 65535 still fits and gives
    // 65540 bytes with the start byte, LEN and CRC.
    EXPECT_THROW(hostclient::buildFrame(Bytes(65536, 'x')), ProtocolError);
    EXPECT_EQ(hostclient::buildFrame(Bytes(65535, 'x')).size(), 65540u);
    pollfd p{pty.master(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // nothing was written
    EXPECT_THROW(c.exec(0x07, Bytes(2042, 'x')), hostclient::TimeoutError);  // the longest one goes out
}

// A register stand-in on the pty master: it waits for one request frame and
// answers with whatever `reply` makes of the request's transaction id.
class FakeRegister {
public:
    // The thread starts in the body, when pty_ and reply_ are already constructed, because serve()
    // uses both.
    explicit FakeRegister(std::function<Bytes(std::uint32_t)> reply) : reply_(std::move(reply)) {
        thread_ = std::thread([this] { serve(); });
    }
    // Waits for serve() before pty_ is destroyed under it. The wait ends even if no request comes,
    // as serve() gives up after 3 seconds of silence.
    ~FakeRegister() { thread_.join(); }
    const std::string& port() const { return pty_.slavePath(); }

private:
    // Eleven bytes are a whole request only when it has no data, as the requests in these tests; a
    // longer one would be answered before it was read to its end.
    void serve() {
        Bytes in;
        char buf[256];
        // code 2 bytes + id 4 bytes inside a frame: 04 LEN(2) payload CRC(2)
        while (in.size() < 3 + 6 + 2) {
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0) return;
            const ssize_t r = ::read(pty_.master(), buf, sizeof buf);
            if (r > 0) in.append(buf, static_cast<std::size_t>(r));
        }
        // The id follows the start byte, two LEN bytes and two code bytes, hence offset 5.
        const Bytes out = reply_(le::get32(in, 5));
        ASSERT_EQ(::write(pty_.master(), out.data(), out.size()), static_cast<ssize_t>(out.size()));
    }

    sandbox::PtyPair pty_;
    std::function<Bytes(std::uint32_t)> reply_;
    std::thread thread_;
};

// An answer's payload has the same shape as a request's, with the result code in place of the
// command, so requestPayload() serves for both.
Bytes answerFrame(std::uint16_t code, std::uint32_t id, BytesView data = {}) {
    return hostclient::buildFrame(hostclient::requestPayload(code, id, data));
}

TEST(HostClientExec, TakesOnlyTheAnswerForItsOwnRequest) {
    struct Case {
        const char* what;
        std::function<Bytes(std::uint32_t)> reply;
    } cases[] = {
        {"late answer to an earlier request first",
         [](std::uint32_t id) { return answerFrame(1534, 111) + answerFrame(0, id, hex("01 01 09")); }},
        {"noise, a broken frame and a foreign answer first",
         [](std::uint32_t id) {
             // The broken frame carries the right id and differs in its last CRC byte only, so
             // nothing but the CRC check can turn it down. Its data 07 07 07 would show up in the
             // result if it were taken.
             Bytes broken = answerFrame(0, id, hex("07 07 07"));
             broken[broken.size() - 1] ^= 0x01;
             // The noise holds 04 FF FF, which reads as a start byte with LEN 65535. The client
             // has to get past it instead of waiting for that many bytes. The foreign answer has
             // id 223, one off the expected 222.
             return hex("00 13 FF 04 FF FF") + broken + answerFrame(0, id + 1) + answerFrame(0, id, hex("01 01 09"));
         }},
    };
    for (const auto& c : cases) {
        // One per row, because serve() handles a single request and then ends.
        FakeRegister reg(c.reply);
        hostclient::HostClient client(reg.port(), 2000);
        const auto a = client.exec(0x133, {}, 222);
        EXPECT_EQ(a.id, 222u) << c.what;
        EXPECT_EQ(a.code, 0) << c.what;
        EXPECT_EQ(a.data, hex("01 01 09")) << c.what;
    }
}

TEST(HostClientExec, DrawsItsOwnIdAndTimesOutOnForeignAnswersOnly) {
    {
        // Without an id the client picks a non-zero one and matches it.
        FakeRegister reg([](std::uint32_t id) { return answerFrame(1534, 111) + answerFrame(0, id); });
        hostclient::HostClient client(reg.port(), 2000);
        const auto a = client.exec(0x133);
        EXPECT_NE(a.id, 0u);
        EXPECT_NE(a.id, 111u);
        EXPECT_EQ(a.code, 0);
    }
    {
        FakeRegister reg([](std::uint32_t) { return answerFrame(1534, 111); });
        hostclient::HostClient client(reg.port(), 300);
        try {
            client.exec(0x133, {}, 222);
            ADD_FAILURE() << "a foreign answer was taken";
        } catch (const hostclient::TimeoutError& e) {
            // The time-out has to name the id it did see, which tells a silent register from one
            // that answers somebody else.
            EXPECT_NE(std::string(e.what()).find("id 111"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
