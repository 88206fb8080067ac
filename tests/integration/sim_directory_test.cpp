// The virtual register's directory: the factory identity of a new one, one
// register per directory, and the lines it prints at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/bytes.h"
#include "hostclient/host_client.h"
#include "support/sim_runner.h"
#include "support/temp_dir.h"

namespace {

using testsupport::SimRunner;

constexpr std::uint16_t kModelIdentity = 0x131;
constexpr std::size_t kSerialOffset = 6;
constexpr std::size_t kSerialSize = 20;

std::string serialOf(const hostclient::Answer& a) {
    std::string s = a.data.substr(kSerialOffset, kSerialSize);
    return s.substr(0, s.find('\0'));
}

// Standard output and error of one run of fiscal-sim, as one text.
testsupport::ProgramRun simWithStderr(const std::vector<std::string>& args) {
    std::string cmd = "'" + testsupport::builtProgram("fiscal-sim") + "' --fast";
    for (const auto& a : args) cmd += " '" + a + "'";
    return testsupport::runProgram("/bin/sh", {"-c", cmd + " 2>&1"});
}

TEST(SimDirectory, NewDirGetsTheFactoryIdentityOnce) {
    SimRunner sim({"--serial", "4242"});
    auto a = sim.client().exec(kModelIdentity);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(serialOf(a), "4242");
    // Only a new directory is written: a restart keeps the serial number.
    sim.restart(std::vector<std::string>{"--serial", "77"});
    a = sim.client().exec(kModelIdentity);
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(serialOf(a), "4242");

    SimRunner blank({"--serial", "none"});
    EXPECT_EQ(blank.client().exec(kModelIdentity).code, 269);
}

TEST(SimDirectory, DefaultSerialAndBadSerials) {
    // The dump of a new directory shows the identity with the default serial
    // number 0000000001 (format 2001 = D1 07, model 65 = 41 00 00 00).
    testsupport::TempDir tmp;
    auto run = testsupport::runProgram(testsupport::builtProgram("fiscal-sim"), {"--dir", tmp.str(), "-d"});
    ASSERT_EQ(run.exitCode, 0);
    std::string digits;
    for (char c : run.out)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    ASSERT_GT(digits.size(), 1u + 2 * (kSerialOffset + 10));
    EXPECT_EQ(digits.substr(0, 1), "1");  // the start-up self-check digit
    EXPECT_EQ(digits.substr(1, 2 * (kSerialOffset + 10)), "D107" "41000000" "30303030303030303031");

    for (const char* bad : {"12a", "", "123456789012345678901"}) {
        testsupport::TempDir other;
        run = simWithStderr({"--dir", other.str(), "--serial", bad});
        EXPECT_EQ(run.exitCode, 64) << bad << ": " << run.out;
        EXPECT_NE(run.out.find("--serial"), std::string::npos) << run.out;
    }
}

TEST(SimDirectory, SecondRegisterOnABusyDirRefusesToStart) {
    SimRunner first;
    ASSERT_EQ(first.client().exec(0x133).code, 0);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"-d"}, {"-c"}}) {
        std::vector<std::string> args = {"--dir", first.dir()};
        args.insert(args.end(), mode.begin(), mode.end());
        const auto run = simWithStderr(args);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find("is in use by another fiscal-sim"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("ready"), std::string::npos) << run.out;
    }
    // The first one still owns DIR/host and its storage answers.
    EXPECT_EQ(first.client().exec(0x133, {}, 5).id, 5u);
    EXPECT_EQ(first.client().exec(0x30).code, 0);
    // Once it has stopped, the directory is free again.
    EXPECT_EQ(first.stop(), 0);
    first.restart();
    EXPECT_EQ(first.client().exec(0x133).code, 0);
}

TEST(SimDirectory, ReadyLineStandsOnItsOwnLine) {
    SimRunner sim;
    std::istringstream lines(sim.output());
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, "1");  // the register's start-up self-check
    EXPECT_EQ(second, "fiscal-sim ready: host port " + sim.hostPort());
}

// Once the register is gone its pseudo-terminals go to whoever asks next, so
// a host link left behind would lead a reconnecting host into another
// program. Stopped, the register takes the links away; restarted, it gives
// working ones back.
TEST(SimDirectory, StoppedRegisterTakesItsHostLinksAway) {
    SimRunner sim({"--ofd"});
    const std::string ofdLink = sim.dir() + "/host-ofd";
    ASSERT_TRUE(std::filesystem::is_symlink(sim.hostPort()));
    ASSERT_TRUE(std::filesystem::is_symlink(ofdLink));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim.hostPort())));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ofdLink)));
    sim.restart();
    EXPECT_EQ(sim.client().exec(0x133).code, 0);
}

// DIR/ready tells a driver which start of the register answers: the process
// and a counter that grows with every start on DIR. It is there while the
// register serves, gone when it stops, and a killed register's is replaced.
TEST(SimDirectory, ReadyFileNamesTheProcessAndTheStart) {
    SimRunner sim;
    const auto ready = std::filesystem::path(sim.dir()) / "ready";
    auto read = [&] {
        std::ifstream in(ready);
        std::string pidWord, startWord;
        long pid = 0, start = 0;
        in >> pidWord >> pid >> startWord >> start;
        EXPECT_EQ(pidWord, "pid");
        EXPECT_EQ(startWord, "start");
        return std::pair{pid, start};
    };
    EXPECT_EQ(read(), std::pair(static_cast<long>(sim.pid()), 1L));
    sim.kill9();
    EXPECT_TRUE(std::filesystem::exists(ready));  // nobody could remove it
    sim.restart();
    EXPECT_EQ(read(), std::pair(static_cast<long>(sim.pid()), 2L));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(ready));
    sim.restart();
    EXPECT_EQ(read().second, 3L);
}

}  // namespace

namespace {

testsupport::ProgramRun ctlWithStderr(const std::vector<std::string>& args) {
    std::string cmd = "'" + testsupport::builtProgram("fiscalctl") + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    return testsupport::runProgram("/bin/sh", {"-c", cmd + " 2>&1"});
}

TEST(FiscalctlOutput, CashAmountsAreJsonNumbers) {
    SimRunner sim;
    const auto run = testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                             {"--port", sim.hostPort(), "--json", "cash"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_TRUE(j["cashInDrawer"].is_number()) << run.out;
    for (const char* k : {"shiftCashIn", "shiftCashOut", "totalCashIn", "totalCashOut"}) {
        EXPECT_TRUE(j[k]["count"].is_number_integer()) << k << ": " << run.out;
        EXPECT_TRUE(j[k]["sum"].is_number()) << k << ": " << run.out;
    }
}

TEST(FiscalctlOutput, TextWithoutCp866FormIsNamedInAWarning) {
    // No register is needed to see the warning: it comes before the send.
    testsupport::TempDir tmp;
    auto run = ctlWithStderr({"--port", tmp.str() + "/none", "print", "text", "Итого € 12 ✓"});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("2 character(s) of the text have no CP866 form"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"€\""), std::string::npos) << run.out;
    run = ctlWithStderr({"--port", tmp.str() + "/none", "print", "text", "Итого 12.00"});
    EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
}

}  // namespace
