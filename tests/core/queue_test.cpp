/*
 * These tests cover the queue between the host side and the core loop, and the transaction and
 * result types it carries. Every CoreQueue object works on the same shared state: a transaction
 * posted through one is popped through another, and its result is stored under its id until
 * takeResult removes it. Callbacks are registered by id when posting and vanish with takeResult or
 * with the queue object that registered them. The threaded tests check that exec and waitPop are
 * woken by the other side, not merely by their timeouts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "core/core_queue.h"
#include "core/core_transaction.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

// As the state belongs to the process and not to a queue object, it is cleared on both sides of
// each test; a leftover transaction or result would be seen by the next.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { CoreQueue::resetForTests(); }
    void TearDown() override { CoreQueue::resetForTests(); }
};

TEST_F(QueueTest, QueueObjectsShareOneFifoInOrder) {
    CoreQueue producer;
    CoreQueue consumer;
    producer.post(CoreTransaction(0x133, 7, "a"), {}, {});
    producer.post(CoreTransaction(0x134, 8, "b"), {}, {});
    EXPECT_EQ(consumer.pendingCount(), 2u);

    CoreTransaction t;
    ASSERT_TRUE(consumer.pop(t));
    EXPECT_EQ(t.id, 7u);
    EXPECT_EQ(t.data, "a");
    bool found = false;
    t = consumer.pop(&found);
    EXPECT_TRUE(found);
    EXPECT_EQ(t.code, 0x134);

    // The transaction is filled beforehand to show that a failed pop clears it. A caller who
    // overlooks the return value then finds code 0 and id 0, not the previous request.
    t = CoreTransaction(5, 5, "x");
    EXPECT_FALSE(consumer.pop(t));
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.id, 0u);
    EXPECT_TRUE(t.data.empty());
    consumer.pop(&found);
    EXPECT_FALSE(found);
}

// Id 0 means that no id was given, so a result stored under it could not be matched to a request.
TEST_F(QueueTest, PostResultWithIdZeroIsRefused) {
    CoreQueue q;
    EXPECT_FALSE(q.postResult(CoreApiResult(rc::Ok, 0, "x")));
    EXPECT_FALSE(q.hasResult(0));
    bool found = true;
    EXPECT_EQ(q.takeResult(0, &found).code, rc::NoResult);
    EXPECT_FALSE(found);
}

TEST_F(QueueTest, ResultStaysUntilTakenAndMissingGives511) {
    CoreQueue q;
    // The flag starts as true so that the check below proves takeResult writes it on failure as
    // well.
    bool found = true;
    const CoreApiResult missing = q.takeResult(42, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(missing.code, rc::NoResult);

    EXPECT_TRUE(q.postResult(CoreApiResult(rc::Ok, 42, "one")));
    EXPECT_TRUE(q.postResult(CoreApiResult(rc::BadData, 42, "two")));  // replaces
    CoreQueue other;
    EXPECT_TRUE(other.hasResult(42));
    // Asking twice shows that hasResult only looks; takeResult is what removes the entry.
    EXPECT_TRUE(other.hasResult(42));
    const CoreApiResult r = other.takeResult(42, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.code, rc::BadData);
    EXPECT_EQ(r.data, "two");
    EXPECT_FALSE(q.hasResult(42));
}

TEST_F(QueueTest, CompletionRunsOnResultAndFirstRegistrationWins) {
    CoreQueue q;
    int first = 0, second = 0;
    q.post(CoreTransaction(1, 9, ""), [&] { ++first; }, {});
    // The second post reuses id 9 while the first registration is alive, so its callback is
    // dropped. Both results below therefore run the first one, giving 2 and 0.
    q.post(CoreTransaction(1, 9, ""), [&] { ++second; }, {});
    q.postResult(CoreApiResult(rc::Ok, 9));
    q.postResult(CoreApiResult(rc::Ok, 9));
    EXPECT_EQ(first, 2);  // the registration stays until takeResult
    EXPECT_EQ(second, 0);
    // Taking the result also ends the registration, which is why the third result leaves the count
    // at 2.
    q.takeResult(9);
    q.postResult(CoreApiResult(rc::Ok, 9));
    EXPECT_EQ(first, 2);
}

// The return value tells whether a callback was found for the id. Id 12 was never posted and id 0
// cannot be registered, so both give false.
TEST_F(QueueTest, NotifyReachesOnlyRegisteredIds) {
    CoreQueue q;
    std::uint32_t seen = 0;
    q.post(CoreTransaction(1, 11, ""), {}, [&](const CoreApiNotification& n) { seen = n.code; });
    EXPECT_TRUE(q.notify(CoreApiNotification{77, 11, {}}));
    EXPECT_EQ(seen, 77u);
    EXPECT_FALSE(q.notify(CoreApiNotification{1, 12, {}}));
    EXPECT_FALSE(q.notify(CoreApiNotification{1, 0, {}}));
}

// The callbacks may refer to objects that live no longer than their queue, so they must not run
// after it is destroyed. The result itself is still accepted from another queue.
TEST_F(QueueTest, DestructorForgetsCallbacksOfItsIds) {
    int calls = 0;
    {
        CoreQueue q;
        q.post(CoreTransaction(1, 21, ""), [&] { ++calls; }, [](const CoreApiNotification&) {});
    }
    CoreQueue other;
    other.postResult(CoreApiResult(rc::Ok, 21));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(other.notify(CoreApiNotification{1, 21, {}}));
}

TEST_F(QueueTest, ExecWaitsForTheCoreLoopThread) {
    CoreQueue host;
    std::atomic<bool> quit{false};
    std::thread loop([&] {
        // The loop has its own queue object, as the core thread would, so the exchange depends on
        // the shared state alone.
        CoreQueue core;
        while (!quit) {
            CoreTransaction t;
            if (core.pop(t)) {
                CoreApiResult r(rc::Ok, t.id, t.data + "!");
                core.postResult(r);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    CoreApiResult r;
    ASSERT_TRUE(host.exec(CoreTransaction(0x200, 1234, "ping"), r));
    EXPECT_EQ(r.id, 1234u);
    EXPECT_EQ(r.data, "ping!");
    // exec takes the result it waited for, so nothing is left behind under the id.
    EXPECT_FALSE(host.hasResult(1234));
    // The loop is stopped only after exec has returned; stopping it sooner could leave the request
    // unanswered.
    quit = true;
    loop.join();
}

// The waits below are far longer than any test may take: only a wake-up can
// end them, so a lost one shows as a hung test rather than as a slow pass.
constexpr auto kOnlyAWakeUpEndsThis = std::chrono::hours(1);

TEST_F(QueueTest, WaitPopWakesWhenATransactionIsQueued) {
    CoreQueue core;
    std::promise<CoreTransaction> popped;
    std::thread loop([&] {
        CoreTransaction t;
        // Nothing orders the two threads, so the post may come before or during the wait, and both
        // must end it. The loop simply waits again if waitPop returns without a transaction.
        while (!core.waitPop(t, kOnlyAWakeUpEndsThis)) {
        }
        popped.set_value(t);
    });
    CoreQueue host;
    host.post(CoreTransaction(0x1C0, 77, "q"), {}, {});
    const CoreTransaction t = popped.get_future().get();
    loop.join();
    EXPECT_EQ(t.id, 77u);
    EXPECT_EQ(t.data, "q");
    EXPECT_EQ(core.pendingCount(), 0u);
}

// An empty queue is the one case where the timeout decides. The transaction is then cleared just
// as after a failed pop.
TEST_F(QueueTest, WaitPopTakesAQueuedTransactionAndGivesUpOnAnEmptyQueue) {
    CoreQueue q;
    q.post(CoreTransaction(0x1C0, 5, "a"), {}, {});
    CoreTransaction t;
    ASSERT_TRUE(q.waitPop(t, kOnlyAWakeUpEndsThis));  // queued before: no wait at all
    EXPECT_EQ(t.id, 5u);
    t = CoreTransaction(9, 9, "x");
    EXPECT_FALSE(q.waitPop(t, std::chrono::milliseconds(1)));
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.id, 0u);
}

TEST_F(QueueTest, ExecWakesWhenTheResultIsStored) {
    // With exec's own wait this long, a result that is stored without a wake-up can't be picked up
    // by a periodic look.
    CoreQueue::setExecWaitForTests(kOnlyAWakeUpEndsThis);
    std::thread loop([] {
        CoreQueue core;
        for (int i = 0; i < 2; ++i) {
            CoreTransaction t;
            while (!core.waitPop(t, kOnlyAWakeUpEndsThis)) {
            }
            core.postResult(CoreApiResult(rc::Ok, t.id, t.data + "!"));
        }
    });
    CoreQueue host;
    // Two requests in a row check that the wake-up works again after its first use and that each
    // answer goes to its own id.
    for (std::uint32_t id : {31u, 32u}) {
        CoreApiResult r;
        ASSERT_TRUE(host.exec(CoreTransaction(0x200, id, "ping"), r));
        EXPECT_EQ(r.id, id);
        EXPECT_EQ(r.data, "ping!");
        EXPECT_FALSE(host.hasResult(id));
    }
    loop.join();
}

// The payload is a little-endian 32-bit id followed by the data, so 78 56 34 12 and "xyz" give id
// 0x12345678 with three bytes of data.
TEST(CoreTransaction, PayloadParsing) {
    struct Case {
        Bytes afterCode;
        std::uint32_t id;
        Bytes data;
    } cases[] = {
        {"", 0, ""},
        {Bytes("\x01\x02\x03", 3), 0, ""},  // fewer than 4 bytes are dropped
        {Bytes("\x01\x00\x00\x00", 4), 1, ""},
        {Bytes("\x78\x56\x34\x12xyz", 7), 0x12345678u, "xyz"},
    };
    for (const auto& c : cases) {
        CoreTransaction t;
        t.parsePayload(c.afterCode);
        EXPECT_EQ(t.id, c.id) << toHex(c.afterCode);
        EXPECT_EQ(t.data, c.data) << toHex(c.afterCode);
    }
}

// Every code below 0x100 counts as fiscal; above that only the listed ones do. Going through all
// 65536 codes also catches one that was added by accident.
TEST(CoreTransaction, FiscalCodes) {
    const std::set<std::uint16_t> fiscalAbove = {0x100, 0x105, 0x106, 0x1A2, 0x1A3, 0x1A4, 0x1B7};
    // The counter is wider than the code: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        CoreTransaction t(static_cast<std::uint16_t>(c), 0, "");
        EXPECT_EQ(t.isFiscal(), c < 0x100 || fiscalAbove.count(static_cast<std::uint16_t>(c)) != 0) << c;
    }
}

TEST(CoreTransaction, EnsureIdKeepsGivenAndGeneratesDistinctIds) {
    testsupport::TempDir tmp;
    platform::install(platform::makeSandboxPlatform(tmp.str()));
    CoreTransaction kept(0x133, 99, "");
    kept.ensureId();
    EXPECT_EQ(kept.id, 99u);

    // With 65536 possible values, 200 draws make about 0.3 colliding pairs on average, so the
    // limit below, which allows nine repeats, is not reached by chance.
    std::set<std::uint32_t> ids;
    for (int i = 0; i < 200; ++i) {
        CoreTransaction t(0x133, 0, "same");
        t.ensureId();
        EXPECT_NE(t.id, 0u);
        ids.insert(t.id);
    }
    // Two rand() bytes per id: a few collisions among 200 are possible, many are not.
    EXPECT_GT(ids.size(), 190u);
    // This test does not use the fixture, so it has to put the board platform back itself.
    platform::install(platform::makeBoardPlatform());
}

// A result that nobody filled in must not pass for a success, so the default code is NoResult and
// ok() is false.
TEST(CoreApiResult, Defaults) {
    EXPECT_EQ(CoreApiResult().code, rc::NoResult);
    EXPECT_FALSE(CoreApiResult().ok());
    const CoreApiResult fromCode(rc::NoHandler);
    EXPECT_EQ(fromCode.code, rc::NoHandler);
    EXPECT_EQ(fromCode.id, 0u);
    EXPECT_TRUE(fromCode.data.empty());
    const CoreApiNotification n;
    EXPECT_EQ(n.code, 0u);
    EXPECT_EQ(n.id, 0u);
}

}  // namespace
