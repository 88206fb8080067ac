#include <gtest/gtest.h>

#include "base/build_time.h"
#include "fs/clock_check.h"
#include "core/shared_state.h"
#include "codec/fs_status.h"

namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

class ClockLimits : public ::testing::Test {
protected:
    void TearDown() override { SharedState::reset(); }
    static void storageValidUntil(std::time_t end) {
        FsFullStatus s;
        if (end != 0) s.lifetime = FsLifetime{end, 1, 1, 100};
        SharedState::setFsStatus(s);
    }
};

}  // namespace

// A clock set past the storage's validity end could never be put back: every
// later attempt would be earlier than the documents made meanwhile.
TEST_F(ClockLimits, TheHostCannotSetAClockPastTheStoragesValidityEnd) {
    const std::time_t end = buildTime() + 400 * kDay;
    struct Case { const char* what; std::time_t validityEnd; std::time_t t; bool settable; };
    const Case cases[] = {
        {"within the validity", end, end - kDay, true},
        {"on the last day", end, end + kDay - 1, true},
        {"the day after", end, end + kDay, false},
        {"a wrapped far future", end, end + 200LL * 365 * kDay, false},
        {"validity end unknown", 0, end + 200LL * 365 * kDay, true},
        {"before the build", end, buildTime() - 1, false},
    };
    for (const auto& c : cases) {
        storageValidUntil(c.validityEnd);
        EXPECT_EQ(clockIsSettableFor(nullptr, c.t), c.settable) << c.what;
    }
}

// The start-up check is not tied to the validity end: a register whose
// storage has expired keeps its true clock.
TEST_F(ClockLimits, AnExpiredStorageDoesNotMakeTheClockInvalid) {
    const std::time_t end = buildTime() + 10 * kDay;
    storageValidUntil(end);
    EXPECT_TRUE(clockIsValidFor(nullptr, end + 30 * kDay));
}
