// The virtual register's host line never goes dead: the relay of DIR/host
// keeps both directions moving under a flood a host reads, and the
// multiplexer of "fiscal-sim --ofd" serves its clients in turn, so one
// client's flood of ENQs, or a client that stops reading, never silences
// the other.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/result_codes.h"
#include "support/sim_runner.h"

namespace {

constexpr std::size_t kFlood = 20000;
constexpr std::size_t kEnqAnswerSize = 11;  // a code and id without data
constexpr auto kGenerous = std::chrono::seconds(90);

int openRaw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// Writes `bytes` and reads whatever comes meanwhile (if `reading`) until
// everything is written and, when reading, `expect` bytes have come back;
// false when that does not happen within the generous bound.
bool flood(int fd, const Bytes& bytes, bool reading, std::size_t expect) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    std::size_t written = 0, got = 0;
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        if (written < bytes.size()) {
            const ssize_t w = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
        }
        if (reading) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0) got += static_cast<std::size_t>(r);
        }
        if (written == bytes.size() && (!reading || got >= expect)) return true;
        pollfd p{fd, static_cast<short>(reading ? POLLIN : 0), 0};
        if (written < bytes.size()) p.events |= POLLOUT;
        ::poll(&p, 1, 50);
    }
    return false;
}

}  // namespace

// Each ENQ is answered with a whole frame: one write of 20,000 fills both
// directions of a relay that writes one way without reading the other.
TEST(HostLine, TheRelayKeepsBothDirectionsMoving) {
    testsupport::SimRunner sim({"--fast"});
    const int fd = openRaw(sim.hostPort());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(flood(fd, Bytes(kFlood, hostclient::kEnq), true, kFlood * kEnqAnswerSize));
    ::close(fd);
    sim.client().setTimeout(60000);
    EXPECT_EQ(sim.client().exec(0x133).code, rc::Ok);
}

// One client of the multiplexer floods it with ENQs and then stops reading;
// the other is served all the same.
TEST(HostLine, TheMultiplexerServesItsClientsInTurn) {
    testsupport::SimRunner sim({"--fast", "--ofd"});
    ASSERT_EQ(sim.client().exec(0x133).code, rc::Ok);
    const int hostile = openRaw(sim.dir() + "/host-ofd");
    ASSERT_GE(hostile, 0);
    // Its own last answer first, so that its ENQs are answered by the
    // multiplexer itself.
    const Bytes version = hostclient::requestFrame(0x133, 7);
    ASSERT_TRUE(flood(hostile, version, false, 0));
    ASSERT_TRUE(flood(hostile, Bytes(kFlood, hostclient::kEnq), false, 0));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto run = testsupport::runProgram(
            "/bin/sh", {"-c", testsupport::builtProgram("fiscalctl") + " --timeout 30000 --port " + sim.hostPort() +
                                  " version 2>&1"});
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
    ::close(hostile);
}
