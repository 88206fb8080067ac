// A register sold now keeps storage dates and its clock well past 2038, so a
// build whose time_t is 32 bits wide (armhf without 64-bit time) must fail here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/bytes.h"
#include "fs/fs_msg.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

// Sets the process to UTC for each test, so that the date fields in the table do not depend on the
// machine, and puts the former time zone back afterwards.
class TimeWidth : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied, because the pointer from getenv may no longer be valid after setenv. The
        // separate flag keeps an unset TZ apart from an empty one.
        if (tz) savedTz_ = tz;
        hadTz_ = tz != nullptr;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    void TearDown() override {
        if (hadTz_)
            ::setenv("TZ", savedTz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(TimeWidth, StorageDateTimesPast2038EncodeAndDecode) {
    // Every time is a whole minute because the five bytes carry no seconds; hence the 40 taken off
    // 2,200,000,000, which is 23:06:40. In the first case 26 01 13 03 0E reads as 38, 1, 19, 3,
    // 14: 2038-01-19 03:14.
    struct Case {
        const char* name;
        long long t;  // seconds since 1970, UTC
        const char* bytes;  // year-2000, month, day, hour, minute
    } cases[] = {
        {"last minute before 2^31 s", 2147483640LL, "26 01 13 03 0E"},
        {"first minute after 2^31 s", 2147483700LL, "26 01 13 03 0F"},
        {"2039-01-01 00:00", 2177452800LL, "27 01 01 00 00"},
        {"clock 2,200,000,000 (2039-09-18 23:06)", 2200000000LL - 40, "27 09 12 17 06"},
        {"2099-12-31 23:59", 4102444740LL, "63 0C 1F 17 3B"},
    };
    for (const auto& c : cases) {
        const auto t = static_cast<std::time_t>(c.t);
        ASSERT_EQ(static_cast<long long>(t), c.t) << c.name << ": time_t cannot hold it";
        const Bytes b = encodeFsDateTime(t);
        EXPECT_EQ(toHex(b, true), c.bytes) << c.name;
        EXPECT_EQ(static_cast<long long>(decodeFsDateTime(b)), c.t) << c.name;
        // A date alone decodes to midnight: 2147483640 leaves 11640 seconds, or 03:14, over whole
        // days, and these are dropped.
        EXPECT_EQ(static_cast<long long>(decodeFsDate(encodeFsDate(t))), c.t - c.t % 86400) << c.name;
    }
}

TEST_F(TimeWidth, SandboxClockPast2038SurvivesARestart) {
    testsupport::TempDir dir;
    const std::time_t later = static_cast<std::time_t>(2200000000LL);
    {
        auto p = platform::makeSandboxPlatform(dir.str());
        ASSERT_TRUE(p->setClock(later));
        EXPECT_GE(static_cast<long long>(p->now()), 2200000000LL);
        // The clock runs on after being set, so a minute is allowed instead of an exact match.
        EXPECT_LT(static_cast<long long>(p->now()), 2200000000LL + 60);
    }
    auto again = platform::makeSandboxPlatform(dir.str());
    EXPECT_GE(static_cast<long long>(again->now()), 2200000000LL);
    EXPECT_LT(static_cast<long long>(again->now()), 2200000000LL + 60);
}

}  // namespace
