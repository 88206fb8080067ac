/*
 * Runs the service-mode clear and dump against an EEPROM file in a sandbox directory that belongs
 * to one test. SetUp installs a platform over that directory and TearDown puts the board platform
 * back, so both calls find the file through platform::paths(). With no file they print and create
 * nothing; a short file is dumped as if filled up with FF.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/service_modes.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

class ServiceModes : public ::testing::Test {
protected:
    void SetUp() override { platform::install(platform::makeSandboxPlatform(tmp.str())); }
    void TearDown() override { platform::install(platform::makeBoardPlatform()); }
    testsupport::TempDir tmp;
};

TEST_F(ServiceModes, NoEepromFileDoesNothing) {
    std::ostringstream out;
    serviceModeClear();
    serviceModeDump(out);
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(std::filesystem::exists(platform::paths().eeprom));
}

TEST_F(ServiceModes, ShortEepromDumpsAsFFAndClearErasesTo4096) {
    std::ofstream(platform::paths().eeprom, std::ios::binary) << std::string("\x01\x02\xAB", 3);
    std::ostringstream out;
    serviceModeDump(out);
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 20), "0102ABFFFFFFFFFF  FF");
    EXPECT_EQ(line.size(), 128u + 8 * 2);  // two spaces after each of the eight groups
    int count = 1;
    while (std::getline(lines, line)) ++count;
    // A line's 128 hex digits are 64 bytes, so 64 lines cover 4096.
    EXPECT_EQ(count, 64);

    serviceModeClear();
    EXPECT_EQ(std::filesystem::file_size(platform::paths().eeprom), 4096u);
    std::ostringstream again;
    serviceModeDump(again);
    EXPECT_EQ(again.str().find_first_not_of("F \n"), std::string::npos);
}

}  // namespace
