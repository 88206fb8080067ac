// The virtual register as a host sees it: real frames through DIR/host.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "hostclient/host_client.h"
#include "hostlink/host_link.h"
#include "support/sim_runner.h"

namespace {

using testsupport::SimRunner;

Bytes hex(std::string_view h) {
    Bytes b;
    EXPECT_TRUE(fromHex(h, b)) << h;
    return b;
}

// Sends raw bytes and collects the answer bytes that arrive within `ms`.
Bytes rawExchange(hostclient::HostClient& c, BytesView request, int ms = 400) {
    c.discardInput();
    c.writeRaw(request);
    return c.readAvailable(ms);
}

class SimTest : public ::testing::Test {
protected:
    SimRunner sim;
};

TEST_F(SimTest, ReferenceExchangesByteForByte) {
    auto& c = sim.client();
    // ENQ before any answer.
    EXPECT_EQ(toHex(rawExchange(c, hex("05")), true), "04 06 00 11 01 00 00 00 00 80 44");
    // Firmware version with id 1.
    EXPECT_EQ(toHex(rawExchange(c, hex("04 06 00 33 01 01 00 00 00 7C 8C")), true),
              "04 09 00 00 00 01 00 00 00 01 01 09 81 83");
    // ENQ after an answer repeats it.
    EXPECT_EQ(toHex(rawExchange(c, hex("05")), true), "04 09 00 00 00 01 00 00 00 01 01 09 81 83");
    // Wrong CRC.
    EXPECT_EQ(toHex(rawExchange(c, hex("04 06 00 33 01 01 00 00 00 7C 8D")), true),
              "04 06 00 09 01 00 00 00 00 46 53");
}

TEST_F(SimTest, NoiseLen2AndLongFrames) {
    auto& c = sim.client();
    // Noise before a frame is skipped.
    c.discardInput();
    c.writeRaw(hex("00 13 FF") + hostclient::requestFrame(0x133, 0x0A0B0C0D));
    auto a = c.readAnswer();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.id, 0x0A0B0C0Du);

    // LEN 2: executes with a generated id.
    c.discardInput();
    c.writeRaw(hostclient::buildFrame(hex("33 01")));
    a = c.readAnswer();
    EXPECT_EQ(a.code, 0);
    EXPECT_NE(a.id, 0u);
    EXPECT_EQ(a.data, Bytes({1, 1, 9}));

    // LEN 2049: 267 after two payload bytes, the rest is noise; the link serves on.
    c.discardInput();
    c.writeRaw(hex("04 01 08") + Bytes(2049 + 2, '\0'));
    a = c.readAnswer();
    EXPECT_EQ(a.code, 267);
    EXPECT_EQ(a.id, 0u);
    EXPECT_TRUE(c.readAvailable(300).empty());  // the left-over bytes get no answer
    EXPECT_EQ(c.exec(0x133).code, 0);

    // LEN 2048 is the largest accepted request.
    a = c.exec(0x1C9, Bytes(2042, 'x'), 5);
    EXPECT_EQ(a.code, 266);
    EXPECT_EQ(a.id, 5u);
}

TEST_F(SimTest, QueuedCommandsAnswerInOrder) {
    auto& c = sim.client();
    auto a = c.exec(0x1C9, {}, 0xDEADBEEF);  // no handler
    EXPECT_EQ(a.code, 266);
    EXPECT_EQ(a.id, 0xDEADBEEFu);
    a = c.exec(0x00FF, {}, 3);  // fiscal: not a command the storage takes
    EXPECT_EQ(a.code, 1534);

    // Two requests written at once: the second waits in the port and is
    // answered after the first.
    c.discardInput();
    c.writeRaw(hostclient::requestFrame(0x107, 41) + hostclient::requestFrame(0x133, 42));
    const auto first = c.readAnswer();
    const auto second = c.readAnswer();
    EXPECT_EQ(first.id, 41u);
    EXPECT_EQ(first.code, 266);
    EXPECT_EQ(second.id, 42u);
    EXPECT_EQ(second.code, 0);
}

TEST_F(SimTest, UsbLossClosesTheLinkAndReturnReopensIt) {
    auto& c = sim.client();
    ASSERT_EQ(c.exec(0x133).code, 0);
    const std::string state = sim.dir() + "/sys/class/udc/musb-hdrc.1.auto/state";
    std::ofstream(state, std::ios::trunc) << "not attached\n";
    // The link notices while it waits for input: a plain state file sends no
    // notification, so it looks every HostLink::kUsbLookMs; give it time to close.
    c.readAvailable(3 * HostLink::kUsbLookMs);
    c.writeRaw(hostclient::requestFrame(0x133, 61));
    EXPECT_TRUE(c.readAvailable(1500).empty());  // no answer while unplugged

    std::ofstream(state, std::ios::trunc) << "configured\n";
    // Reopened: the request written while unplugged is still in the port and
    // gets its answer, then the link serves as before.
    auto a = c.readAnswer(10000);
    EXPECT_EQ(a.id, 61u);
    EXPECT_EQ(c.exec(0x133, {}, 62).id, 62u);
    EXPECT_EQ(c.enq().id, 62u);
}

TEST_F(SimTest, HostPortCanBeClosedAndOpenedAgain) {
    for (int i = 0; i < 3; ++i) {
        hostclient::HostClient c(sim.hostPort());
        EXPECT_EQ(c.exec(0x133, {}, static_cast<std::uint32_t>(100 + i)).id, 100u + i);
    }
}

TEST(SimLifecycle, StopsWithZeroAndRestartsOnTheSameDir) {
    SimRunner a;
    SimRunner b;  // two at once on different directories
    EXPECT_EQ(a.client().exec(0x133).code, 0);
    EXPECT_EQ(b.client().exec(0x133).code, 0);
    EXPECT_NE(a.output().find("fiscal-sim ready: host port " + a.hostPort()), std::string::npos);
    EXPECT_EQ(a.stop(), 0);
    a.restart();
    EXPECT_EQ(a.client().exec(0x133).code, 0);
    a.kill9();
    a.restart();
    EXPECT_EQ(a.client().exec(0x133).code, 0);
    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(b.stop(), 0);
}

TEST(SimLifecycle, ServiceLinkModeAnswersIdentityAndRefusesTheRest) {
    SimRunner sim({"-s"});
    auto& c = sim.client();
    EXPECT_EQ(c.exec(0x133).data, Bytes({1, 1, 9}));
    EXPECT_EQ(c.exec(0x1C0, {}, 9).code, 266);
    EXPECT_EQ(sim.stop(), 0);
}

// The dump's hex digits without line layout and without the start-up
// self-check digit that precedes them.
std::string dumpDigits(const std::string& out) {
    std::string digits;
    for (char c : out)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() == 2 * 4096 + 1) digits.erase(0, 1);
    return digits;
}

TEST(SimServiceModes, DumpAndClearWorkOnTheDirsEeprom) {
    testsupport::TempDir tmp;
    const std::string sim = testsupport::builtProgram("fiscal-sim");
    const std::string erased(2 * 4096, 'F');
    auto run = testsupport::runProgram(sim, {"--dir", tmp.str(), "-d", "--serial", "none"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(dumpDigits(run.out), erased);

    // Write something, dump shows it, clear erases it.
    const std::string eeprom = tmp.str() + "/sys/bus/i2c/devices/0-0050/eeprom";
    {
        std::fstream f(eeprom, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(70);
        f.write("\x12\xAB", 2);
    }
    run = testsupport::runProgram(sim, {"--dir", tmp.str(), "-d"});
    EXPECT_EQ(dumpDigits(run.out).substr(140, 4), "12AB");
    run = testsupport::runProgram(sim, {"--dir", tmp.str(), "-c"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(dumpDigits(run.out), erased);
    EXPECT_EQ(std::filesystem::file_size(eeprom), 4096u);
}

TEST(Fiscalctl, VersionRawAndJson) {
    SimRunner sim;
    const std::string ctl = testsupport::builtProgram("fiscalctl");
    auto run = testsupport::runProgram(ctl, {"--port", sim.hostPort(), "version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "1.1.9\n");
    run = testsupport::runProgram(ctl, {"--port", sim.hostPort(), "--json", "raw", "0x1C9", "0102", "--id", "7"});
    EXPECT_EQ(run.exitCode, 1);  // the register answered a non-zero code
    EXPECT_NE(run.out.find("\"code\":266"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"id\":7"), std::string::npos) << run.out;
    run = testsupport::runProgram(ctl, {"--port", sim.hostPort(), "raw", "0x133"});
    EXPECT_NE(run.out.find("data: 01 01 09"), std::string::npos) << run.out;
    // One exit-status scheme: 2 for a transport failure, 64 for usage errors.
    run = testsupport::runProgram(ctl, {"--port", sim.dir() + "/nothing", "version"});
    EXPECT_EQ(run.exitCode, 2);
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"--port", sim.hostPort(), "raw", "0x10000"},
             std::vector<std::string>{"--port", sim.hostPort(), "--no-such-option", "version"},
             std::vector<std::string>{"version"},
             std::vector<std::string>{},
         }) {
        run = testsupport::runProgram(ctl, args);
        EXPECT_EQ(run.exitCode, 64) << (args.empty() ? "" : args.back()) << "\n" << run.out;
    }
}

}  // namespace
