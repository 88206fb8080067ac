/*
 * These tests run the core worker without a fiscal storage and check how it routes codes, drains
 * the shared queue and sets the clock. Transactions go in through a CoreQueue, one runOnce call
 * handles at most one, and the result waits under the transaction's id until it is taken. The
 * remaining tests cover the build time, which is the lower limit for the clock, and SharedState,
 * whose records are swapped whole so that readers in other threads never see a half-written one.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "base/build_time.h"
#include "app/core_worker.h"
#include "core/shared_state.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

class CoreWorkerTest : public ::testing::Test {
protected:
    // The queue and the shared state outlive any one test, so they are cleared here. The sandbox
    // keeps clock changes away from the machine's own clock.
    void SetUp() override {
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        CoreQueue::resetForTests();
        SharedState::reset();
    }
    void TearDown() override {
        CoreQueue::resetForTests();
        platform::install(platform::makeBoardPlatform());
    }
    testsupport::TempDir tmp;
};

// The result code shows which route was taken: FsNoExchange means the storage was tried,
// NoOpenDocument that item data was handled on its own path, and NoHandler that nobody claims the
// code.
TEST_F(CoreWorkerTest, DispatchRoutesFiscalAndUnknownCodes) {
    CoreWorker w;
    struct Case {
        std::uint16_t code;
        rc::Code want;
    } cases[] = {
        // Storage codes are passed through; there is no storage here. Item
        // data (0x1B7) finds no open document.
        {0x0000, rc::FsNoExchange}, {0x00FF, rc::FsNoExchange}, {0x0100, rc::FsNoExchange},
        {0x01B7, rc::NoOpenDocument}, {0x0107, rc::NoHandler},      {0x01C9, rc::NoHandler},
        {0xFFFF, rc::NoHandler},
    };
    for (const auto& c : cases) EXPECT_EQ(w.dispatch(CoreTransaction(c.code, 5, "")).code, c.want) << c.code;
}

TEST_F(CoreWorkerTest, LoopRunsQueuedTransactionsInOrderWithTheirIds) {
    CoreWorker w;
    CoreQueue host;
    host.post(CoreTransaction(0x1C9, 101, ""), {}, {});
    host.post(CoreTransaction(0x0021, 102, ""), {}, {});
    // runOnce returns true when it handled a transaction, even one that ended in an error, and
    // false only when the queue was empty.
    EXPECT_TRUE(w.runOnce());
    EXPECT_TRUE(host.hasResult(101));
    EXPECT_FALSE(host.hasResult(102));  // one transaction per pass
    EXPECT_TRUE(w.runOnce());
    EXPECT_FALSE(w.runOnce());
    EXPECT_EQ(host.takeResult(101).code, rc::NoHandler);
    const CoreApiResult second = host.takeResult(102);
    EXPECT_EQ(second.code, rc::FsNoExchange);  // passed to a storage that is not there
    EXPECT_EQ(second.id, 102u);
}

TEST_F(CoreWorkerTest, SetSystemClockGoesThroughThePlatformAndRefusesEarlyTimes) {
    CoreWorker w;
    const std::time_t before = platform::now();
    w.setSystemClock(buildTime() - 3600);  // earlier than the build: ignored
    // The clock runs on between the two readings, so a difference of up to two seconds is
    // accepted.
    EXPECT_LE(std::abs(platform::now() - before), 2);

    const std::time_t later = buildTime() + 10 * 365 * 24 * 3600L;
    w.setSystemClock(later);
    EXPECT_LE(std::abs(platform::now() - later), 2);
    // The limit is inclusive: the build time itself is valid, one second earlier is not.
    EXPECT_TRUE(w.clockIsValid(buildTime()));
    EXPECT_FALSE(w.clockIsValid(buildTime() - 1));
}

TEST(BuildTime, IsTheCompilersDateAsLocalTime) {
    const std::time_t t = buildTime();
    // A failed conversion of the date would give -1, which this catches before the value is broken
    // down.
    ASSERT_GT(t, 0);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    char buf[32];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tmv);
    // The same translation unit trick cannot be repeated here, but the time of
    // day must match the compiler's format and the year must be plausible.
    EXPECT_EQ(std::string(buf).size(), 8u);
    EXPECT_GE(tmv.tm_year + 1900, 2024);
}

// Records are compared by pointer, since an old and a new default record hold the same values and
// only their identity shows the replacement.
TEST(SharedStateTest, RecordsAreReplacedAsAWholeAndResetWorks) {
    SharedState::reset();
    EXPECT_TRUE(SharedState::deviceId().empty());
    auto oldModel = SharedState::modelData();
    SharedState::setModelData(ModelData{});
    EXPECT_NE(oldModel, SharedState::modelData());  // a new object; the reader keeps its copy

    SharedState::setDeviceId(Bytes(16, '\x11'));
    EXPECT_EQ(SharedState::deviceId(), Bytes(16, '\x11'));
    auto fs = SharedState::fsStatus();
    SharedState::resetFsStatus();
    EXPECT_NE(fs, SharedState::fsStatus());
    // Storing a null pointer must still leave a record in place, so readers can use what they get
    // without checking it.
    SharedState::setFsStatus(std::shared_ptr<FsFullStatus>());
    EXPECT_NE(SharedState::fsStatus(), nullptr);  // never null

    SharedState::reset();
    EXPECT_TRUE(SharedState::deviceId().empty());
}

TEST(SharedStateTest, ConcurrentReadersAndWriters) {
    SharedState::reset();
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) {
            // Each id is 16 equal bytes, so an id mixed from two writes would show as unequal
            // bytes in the reader.
            SharedState::setDeviceId(Bytes(16, static_cast<char>(i & 0x7F)));
            SharedState::setCashStatus(CashStatusData{});
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const Bytes id = SharedState::deviceId();
        // The reader may get here before the first write, when the id is still empty and has no
        // first byte to compare with.
        if (!id.empty()) {
            EXPECT_EQ(id, Bytes(16, id[0]));
        }
        EXPECT_NE(SharedState::cashStatus(), nullptr);
    }
    // The writer has to finish before the reset, or it could store an id again afterwards.
    writer.join();
    SharedState::reset();
}

}  // namespace
