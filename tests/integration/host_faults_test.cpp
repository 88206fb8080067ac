// Faults on the virtual register's host line (DIR/host.ctl, fiscalctl
// host-ctl): what a point-of-sale driver sees of each, and the bench's own
// bookkeeping of which answer a fault takes.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "hostclient/host_client.h"
#include "sandbox/host_faults.h"
#include "support/sim_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::SimRunner;

constexpr std::uint16_t kVersion = 0x133;
constexpr char kEnq = 0x05;
constexpr std::uint16_t kNoAnswerYet = 273;
const Bytes kVersionData("\x01\x01\x09", 3);
constexpr int kLongMs = 20000;

Bytes answerFrame(std::uint16_t code, std::uint32_t id, const Bytes& data) {
    Bytes payload;
    le::put16(payload, code);
    le::put32(payload, id);
    payload += data;
    return hostclient::buildFrame(payload);
}

// The host's end opened raw, read byte-exact: what a driver receives,
// whole frames or not.
class RawHost {
public:
    explicit RawHost(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~RawHost() { ::close(fd_); }
    void write(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Exactly n bytes, or fewer when they do not come within ms.
    Bytes read(std::size_t n, int ms = kLongMs) {
        Bytes out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        char buf[512];
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0) break;
            out.append(buf, static_cast<std::size_t>(r));
        }
        return out;
    }
    // True once the line has closed under the host (a hang-up).
    bool closed(int ms = kLongMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char c;
        return (p.revents & POLLHUP) || ::read(fd_, &c, 1) <= 0;
    }

private:
    int fd_;
};

void hostCtl(const SimRunner& sim, const std::vector<std::string>& lines) {
    std::vector<std::string> args{"host-ctl", "--dir", sim.dir()};
    args.insert(args.end(), lines.begin(), lines.end());
    const auto run = testsupport::runProgram(testsupport::builtProgram("fiscalctl"), args);
    ASSERT_EQ(run.exitCode, 0) << run.out;
}

// ---- on the running register -------------------------------------------

// Request A (0x133, id 1), ENQ, request B (0x133, id 2): the bytes the host
// receives for each armed fault. ENQ repeats the last answer the register
// sent, which shows that a dropped or broken answer's command did run.
TEST(HostFaults, EachAnswerFaultAsTheHostSeesIt) {
    const Bytes a = answerFrame(0, 1, kVersionData);
    const Bytes b = answerFrame(0, 2, kVersionData);
    Bytes badCrc = a;
    badCrc.back() = static_cast<char>(badCrc.back() ^ 0xFF);
    struct Case {
        std::vector<std::string> lines;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {{"drop"}, a + b},                       // A lost; ENQ gives it
        {{"drop at 0x133"}, a + b},              // the ENQ's answer is no 0x133 answer
        {{"drop 2"}, b},                         // A and the ENQ's answer
        {{"drop at 0x131"}, a + a + b},          // aimed at another command
        {{"twice"}, a + a + a + b},
        {{"crc"}, badCrc + a + b},
        {{"cut 5"}, a.substr(0, 5) + a + b},
        {{"cut 5 3"}, a.substr(0, 5) + a.substr(0, 5) + b.substr(0, 5)},
        {{"crc at 0x133", "twice at 0x133"}, badCrc + badCrc + a + b},
        {{"drop", "clear"}, a + a + b},
    };
    SimRunner sim;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        hostCtl(sim, c.lines);
        RawHost host(sim.hostPort());
        host.write(hostclient::requestFrame(kVersion, 1));
        host.write(Bytes(1, kEnq));
        host.write(hostclient::requestFrame(kVersion, 2));
        EXPECT_EQ(toHex(host.read(c.expected.size())), toHex(c.expected));
        hostCtl(sim, {"clear"});
    }
}

TEST(HostFaults, DelayHoldsTheAnswerAndKeepsTheOrder) {
    SimRunner sim;
    hostCtl(sim, {"delay 400 at 0x133"});
    RawHost host(sim.hostPort());
    const auto sent = Clock::now();
    host.write(hostclient::requestFrame(kVersion, 1));
    host.write(hostclient::requestFrame(kVersion, 2));
    // The second answer was not late itself, but it comes behind the first.
    const Bytes both = answerFrame(0, 1, kVersionData) + answerFrame(0, 2, kVersionData);
    EXPECT_EQ(toHex(host.read(both.size())), toHex(both));
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(400));
}

TEST(HostFaults, HangUpClosesTheHostsLineAndANewOneServes) {
    SimRunner sim;
    const auto before = std::filesystem::read_symlink(sim.hostPort());
    RawHost host(sim.hostPort());
    hostCtl(sim, {"hangup"});
    EXPECT_TRUE(host.closed());
    EXPECT_NE(std::filesystem::read_symlink(sim.hostPort()), before);
    RawHost again(sim.hostPort());
    again.write(hostclient::requestFrame(kVersion, 7));
    const Bytes answer = answerFrame(0, 7, kVersionData);
    EXPECT_EQ(toHex(again.read(answer.size())), toHex(answer));
}

TEST(HostFaults, UnpluggedRequestsAreLostAndTheControllerDetaches) {
    SimRunner sim;
    const auto udc = std::filesystem::path(sim.dir()) / "sys/class/udc/musb-hdrc.1.auto/state";
    auto state = [&] {
        std::string s;
        std::getline(std::ifstream(udc), s);
        return s;
    };
    RawHost host(sim.hostPort());
    hostCtl(sim, {"unplug"});
    EXPECT_EQ(state(), "not attached");
    host.write(hostclient::requestFrame(kVersion, 1));  // into the void
    hostCtl(sim, {"plug"});
    EXPECT_EQ(state(), "configured");
    // The request written while unplugged never ran: nothing was answered
    // before ENQ, and the first answer is B's.
    host.write(Bytes(1, kEnq));
    const Bytes none = answerFrame(kNoAnswerYet, 0, {});
    EXPECT_EQ(toHex(host.read(none.size())), toHex(none));
    host.write(hostclient::requestFrame(kVersion, 2));
    const Bytes b = answerFrame(0, 2, kVersionData);
    EXPECT_EQ(toHex(host.read(b.size())), toHex(b));
}

TEST(HostFaults, BadLinesAreRefusedByTheTool) {
    SimRunner sim;
    // The register reports a line it cannot use on its standard error and
    // takes the file; the tool's part is to wait for it.
    hostCtl(sim, {"drop 0", "delay", "cut 0", "hangup at 5", "bounce"});
    RawHost host(sim.hostPort());
    host.write(hostclient::requestFrame(kVersion, 1));
    const Bytes answer = answerFrame(0, 1, kVersionData);
    EXPECT_EQ(toHex(host.read(answer.size())), toHex(answer));
}

// --trace: every line's bytes in DIR/trace, and "fiscalctl trace show"
// names each of them: frames, result codes, the bench's faults and the
// storage's refusals; no byte is left outside a frame.
TEST(LineTraces, RecordAndDecodeAllThreeLines) {
    SimRunner sim({"--trace"});
    ASSERT_EQ(sim.client().exec(kVersion).code, 0);
    hostCtl(sim, {"crc at 0x133"});
    RawHost host(sim.hostPort());
    host.write(hostclient::requestFrame(kVersion, 5));
    EXPECT_EQ(host.read(14).size(), 14u);
    const auto shown = testsupport::runProgram(testsupport::builtProgram("fiscalctl"), {"trace", "show", sim.dir()});
    ASSERT_EQ(shown.exitCode, 0);
    for (const char* wanted : {"host > request 0x133 (307) firmware version, id 5",
                               "host < answer 0 (success) to 0x133 firmware version, id 5, data: version major=1; version minor=1; version patch=9 [CRC WRONG]",
                               "host.ctl: crc at 0x133", "answer CRC corrupted", "fs > storage command 30 status",
                               "fs < storage answer code 00 to 30 status", "printer > printer:"})
        EXPECT_NE(shown.out.find(wanted), std::string::npos) << wanted << "\n" << shown.out;
    for (const char* unwanted : {"unreadable", "unfinished", "outside a frame"})
        EXPECT_EQ(shown.out.find(unwanted), std::string::npos) << unwanted << "\n" << shown.out;
}

// ---- the bookkeeping, without a register --------------------------------

struct Bench {
    int hangUps = 0;
    std::vector<bool> plugs;
    sandbox::HostFaults faults{"/nonexistent/host.ctl", 3,
                               {[this] { return 10 + ++hangUps; }, [this](bool p) { plugs.push_back(p); }}};
    Clock::time_point t0 = Clock::now();

    void arm(const std::string& line) {
        std::string why;
        ASSERT_TRUE(faults.apply(line, why)) << why;
    }
    void request(std::uint16_t code, std::uint32_t id) {
        const Bytes f = hostclient::requestFrame(code, id);
        ASSERT_TRUE(faults.fromHost(f.data(), f.size()));
    }
    // The register's answer to `id`, written at t0 + ms; what is due then.
    Bytes answer(std::uint32_t id, int ms = 0, std::size_t split = 0) {
        const Bytes f = answerFrame(0, id, kVersionData);
        const auto at = t0 + std::chrono::milliseconds(ms);
        if (split) {
            faults.fromRegisterAt(f.data(), split, at);
            faults.fromRegisterAt(f.data() + split, f.size() - split, at);
        } else {
            faults.fromRegisterAt(f.data(), f.size(), at);
        }
        return faults.dueAt(at);
    }
    Bytes dueAfter(int ms) { return faults.dueAt(t0 + std::chrono::milliseconds(ms)); }
};

TEST(HostFaultBook, ControlLines) {
    struct Case {
        const char* line;
        bool ok;
    };
    const Case cases[] = {
        {"drop", true},         {"drop 3", true},           {"drop at 22", true},   {"drop 2 at 0x16", true},
        {"delay 500", true},    {"delay 0 4 at 22", true},  {"cut 1", true},        {"crc", true},
        {"twice 2", true},      {"hangup", true},           {"unplug", true},       {"plug", true},
        {"clear", true},        {"# comment", true},        {"", true},
        {"drop 0", false},      {"drop x", false},          {"drop 1 2", false},    {"delay", false},
        {"delay -1", false},    {"cut 0", false},           {"drop at", false},     {"drop at 70000", false},
        {"hangup at 5", false}, {"unplug 1", false},        {"bounce", false},
    };
    for (const auto& c : cases) {
        Bench b;
        std::string why;
        EXPECT_EQ(b.faults.apply(c.line, why), c.ok) << c.line;
    }
}

TEST(HostFaultBook, AWholeAnswerIsTakenEvenWhenItArrivesInPieces) {
    Bench b;
    b.arm("cut 4");
    b.request(kVersion, 1);
    EXPECT_EQ(toHex(b.answer(1, 0, 2)), toHex(answerFrame(0, 1, kVersionData).substr(0, 4)));
    b.request(kVersion, 2);
    EXPECT_EQ(toHex(b.answer(2, 0, 7)), toHex(answerFrame(0, 2, kVersionData)));
}

TEST(HostFaultBook, AimedFaultsWaitForTheirCommand) {
    Bench b;
    b.arm("drop 2 at 22");
    b.request(kVersion, 1);
    EXPECT_FALSE(b.answer(1).empty());
    b.request(22, 2);
    EXPECT_TRUE(b.answer(2).empty());
    b.request(kVersion, 3);
    EXPECT_FALSE(b.answer(3).empty());
    b.request(22, 4);
    EXPECT_TRUE(b.answer(4).empty());
    b.request(22, 5);
    EXPECT_FALSE(b.answer(5).empty());
    EXPECT_TRUE(b.faults.armed().empty());
}

TEST(HostFaultBook, ADelayedAnswerHoldsBackTheNext) {
    Bench b;
    b.arm("delay 300");
    b.request(kVersion, 1);
    EXPECT_TRUE(b.answer(1, 0).empty());
    b.request(kVersion, 2);
    EXPECT_TRUE(b.answer(2, 100).empty());
    EXPECT_TRUE(b.dueAfter(299).empty());
    EXPECT_EQ(toHex(b.dueAfter(300)), toHex(answerFrame(0, 1, kVersionData) + answerFrame(0, 2, kVersionData)));
}

TEST(HostFaultBook, AnswersOwedToAGoneHostAreLost) {
    struct Case {
        const char* fault;
        int hangUps;
    };
    for (const Case c : {Case{"hangup", 1}, Case{"unplug", 0}}) {
        SCOPED_TRACE(c.fault);
        Bench b;
        b.request(kVersion, 1);
        b.arm(c.fault);
        EXPECT_EQ(b.hangUps, c.hangUps);
        std::string due;
        EXPECT_EQ(b.faults.turn(due), c.hangUps ? 11 : 3);
        if (!c.hangUps) {
            const Bytes lost = hostclient::requestFrame(kVersion, 2);
            EXPECT_FALSE(b.faults.fromHost(lost.data(), lost.size()));
            b.arm("plug");
            EXPECT_EQ(b.plugs, (std::vector<bool>{false, true}));
        }
        // The late answer to the request from before never reaches the new
        // connection; the next request's does.
        EXPECT_TRUE(b.answer(1).empty());
        b.request(kVersion, 3);
        EXPECT_FALSE(b.answer(3).empty());
        // A host that asks again with the same id gets its answer.
        b.request(kVersion, 4);
        b.arm(c.fault);
        b.arm("plug");
        b.request(kVersion, 4);
        EXPECT_FALSE(b.answer(4).empty());
    }
}

}  // namespace
