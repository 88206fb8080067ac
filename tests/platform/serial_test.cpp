/*
 * Tests shell commands, the serial port and the USB role watch without the real hardware. A
 * pseudo-terminal stands in for the port, with the test at its master end. The role watch runs on
 * a clock and a sleep function supplied by the fixture and on state and mode files in a sandbox,
 * so periods of 15 seconds pass at once. Those files are found through the installed platform,
 * which therefore has to be in place before they are written.
 */
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/serial.h"
#include "platform/platform.h"
#include "sandbox/pty_pair.h"
#include "support/temp_dir.h"

namespace {

// The iterator's own descriptor is counted too, so a single value means little; compare two counts
// taken the same way.
std::size_t openDescriptorCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Runs of line ends become one and the result ends with exactly one, so even a command without
// output gives "\n". The failing "exit 3" looks the same as "true": the text does not carry the
// exit status.
TEST(RunCommand, FoldsBlankLinesAndEndsWithALineEnd) {
    struct Case {
        const char* command;
        const char* want;
    } cases[] = {
        {"printf 'a\\n\\n\\nb'", "a\nb\n"},  // a line "a", two empty lines, unterminated "b"
        {"true", "\n"},
        {"printf 'x\\n'", "x\n"},
        {"printf 'a\\n\\n\\n\\n\\n'", "a\n"},
        {"printf '\\n\\n'", "\n"},
        {"exit 3", "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(runCommand(c.command), c.want) << c.command;
    // Output longer than one read piece arrives whole.
    const std::string longLine(1000, 'z');
    EXPECT_EQ(runCommand("printf '" + longLine + "'"), longLine + "\n");
}

TEST(SerialPort, OpenRejectsUnknownBaudRateBeforeOpening) {
    sandbox::PtyPair pty;
    const std::size_t before = openDescriptorCount();
    // A bad rate gives -2 and a failed open gives -1, so callers can tell them apart. 115201 is
    // one off a valid rate and shows that nothing is rounded to the nearest one.
    for (int baud : {0, 14400, 115201, -9600}) EXPECT_EQ(openSerialPort(pty.slavePath(), baud), -2) << baud;
    EXPECT_EQ(openDescriptorCount(), before);
    testsupport::TempDir tmp;
    EXPECT_EQ(openSerialPort((tmp / "missing").string(), 115200), -1);
}

TEST(SerialPort, ReadWriteAndAvailableOnAPseudoTerminal) {
    sandbox::PtyPair pty;
    const int fd = openSerialPort(pty.slavePath(), 57600);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(bytesAvailable(fd), 0);
    // An empty write reports -1, the same as a bad descriptor, and not 0 bytes written.
    EXPECT_EQ(writeAll(fd, ""), -1);
    EXPECT_EQ(writeAll(-1, "x"), -1);
    EXPECT_EQ(writeAll(fd, "hello"), 5);

    // What the port wrote arrives at the master; what the master writes is readable.
    char buf[16];
    ssize_t got = 0;
    // The bytes may arrive in pieces, so they are gathered for up to 100 rounds with 5 ms between
    // empty reads.
    for (int i = 0; i < 100 && got < 5; ++i) {
        const ssize_t n = ::read(pty.master(), buf + got, sizeof buf - static_cast<std::size_t>(got));
        if (n > 0) got += n;
        else sleepMs(5);
    }
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), "hello");

    // These two values are the awkward ones: 0x00 must not end anything, and 0xFF must come back
    // as 255, since as a signed char it would be -1, which readByte returns on failure.
    ASSERT_EQ(::write(pty.master(), "\x00\xFF", 2), 2);
    for (int i = 0; i < 100 && bytesAvailable(fd) < 2; ++i) sleepMs(5);
    EXPECT_EQ(bytesAvailable(fd), 2);
    EXPECT_EQ(readByte(fd), 0x00);
    EXPECT_EQ(readByte(fd), 0xFF);
    closeSerialPort(fd);
    EXPECT_EQ(bytesAvailable(fd), -1);
    EXPECT_EQ(readByte(-1), -1);
}

class UsbRoleWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        setState("not attached\n");
    }
    void TearDown() override { platform::install(platform::makeBoardPlatform()); }

    void setState(const std::string& s) {
        std::ofstream(platform::paths().udcStateFile(), std::ios::trunc) << s;
    }
    std::string mode() {
        std::ifstream in(platform::paths().udcModeFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testsupport::TempDir tmp;
    // Stands still until at() moves it; the watch reads it through the lambda on each poll, and
    // the fake sleep does not advance it.
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> modeAtSleep;
    // The sleep function returns at once but notes the mode file's contents at that moment, which
    // is the only way to see the role set in the middle of a switch.
    UsbRoleWatch watch{[this] { return now; },
                       [this](std::int64_t ms) {
                           EXPECT_EQ(ms, 1000);
                           modeAtSleep.push_back(mode());
                       }};
    void at(int ms) { now = std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms)); }
};

TEST_F(UsbRoleWatchTest, ConfiguredStopsTheTimerWithoutASwitch) {
    at(0);
    EXPECT_FALSE(watch.configured());
    EXPECT_TRUE(watch.timerRunning());
    at(10000);
    setState("configured\n");
    EXPECT_TRUE(watch.configured());
    EXPECT_FALSE(watch.timerRunning());
    // 30 seconds after the first poll is well past the period, so a timer left running would have
    // switched the role here.
    at(30000);
    EXPECT_TRUE(watch.configured());
    EXPECT_TRUE(modeAtSleep.empty());
    EXPECT_EQ(mode(), "");
}

TEST_F(UsbRoleWatchTest, SwitchesRoleOncePerFifteenSecondsWhileNotConfigured) {
    at(1000);
    EXPECT_FALSE(watch.configured());  // timer starts
    at(1000 + 14999);
    EXPECT_FALSE(watch.configured());  // not more than 14999 ms yet
    EXPECT_TRUE(modeAtSleep.empty());
    // At exactly 15000 ms the switch runs: "host" is written, the watch sleeps 1000 ms, then
    // "peripheral" is written and the timer stops.
    at(1000 + 15000);
    EXPECT_FALSE(watch.configured());
    ASSERT_EQ(modeAtSleep.size(), 1u);
    EXPECT_EQ(modeAtSleep[0], "host");
    EXPECT_EQ(mode(), "peripheral");
    EXPECT_FALSE(watch.timerRunning());

    // The next period starts with the next poll.
    at(16500);
    EXPECT_FALSE(watch.configured());
    // This is 31499. A period counted from the switch at 16000 would have ended at 31000, so no
    // switch here shows that counting began with the poll at 16500.
    at(16500 + 14999);
    EXPECT_FALSE(watch.configured());
    EXPECT_EQ(modeAtSleep.size(), 1u);
    at(16500 + 15000);
    EXPECT_FALSE(watch.configured());
    EXPECT_EQ(modeAtSleep.size(), 2u);
}

TEST_F(UsbRoleWatchTest, FollowsTheInstalledPlatformsStateFile) {
    setState("configured\n");
    EXPECT_TRUE(watch.configured());
    // Another sandbox whose controller is not configured.
    testsupport::TempDir other;
    platform::install(platform::makeSandboxPlatform(other.str()));
    setState("not attached\n");
    EXPECT_FALSE(watch.configured());
    setState("configured\n");
    EXPECT_TRUE(watch.configured());
    // With this sandbox's file gone, "configured" below can only come from the first sandbox,
    // whose file still holds what was written at the start of the test.
    std::filesystem::remove(platform::paths().udcStateFile());
    platform::install(platform::makeSandboxPlatform(tmp.str()));
    EXPECT_TRUE(watch.configured());
}

TEST_F(UsbRoleWatchTest, MissingStateFileCountsAsNotConfigured) {
    std::filesystem::remove(platform::paths().udcStateFile());
    at(0);
    EXPECT_FALSE(watch.configured());
}

}  // namespace
