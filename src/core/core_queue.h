#pragma once
// The transaction queue: the only channel between the host-link thread, which
// receives commands, and the core loop, which executes them.
//
// All queue objects of one instance (ProcessingQueue<1>) share one
// process-wide FIFO, result map and callback maps: the CoreQueue of the
// HostLink and the one of the CoreWorker are two handles on one queue.
// Two mutexes guard that state and are never held together. The core loop
// and exec wake as soon as a transaction or its result is stored. The idle
// core loop sleeps until a transaction is queued; exec's wait is cut at
// 20 ms, so a missed wake-up there costs no more than the old polling did.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/core_transaction.h"

using CompletionFn = std::function<void()>;
using NotificationFn = std::function<void(const CoreApiNotification&)>;

class IProcessingQueue {
public:
    virtual ~IProcessingQueue() = default;
    // Queues the transaction and waits (no time-out) for its result; wakes when
    // it is stored, and looks again at least every 20 ms.
    virtual bool exec(const CoreTransaction& t, CoreApiResult& out) = 0;
    virtual bool exec(const CoreTransaction& t, CoreApiResult& out, NotificationFn onNotify) = 0;
    // Queues a copy; callbacks are registered under the transaction's id (the
    // first registration of an id wins). Always true.
    virtual bool post(const CoreTransaction& t, CompletionFn onDone, NotificationFn onNotify) = 0;
    // Takes the oldest transaction; false (and a default transaction) when empty.
    virtual bool pop(CoreTransaction& out) = 0;
    virtual CoreTransaction pop(bool* found) = 0;
    // Stores the result under its id and runs the id's completion callback
    // outside the lock. A result with id 0 is refused (false).
    virtual bool postResult(const CoreApiResult& r) = 0;
    virtual bool hasResult(std::uint32_t id) = 0;
    // Removes and returns the stored result (code 511 when there is none) and
    // forgets the id's callbacks.
    virtual CoreApiResult takeResult(std::uint32_t id, bool* found = nullptr) = 0;
    virtual std::size_t pendingCount() = 0;
    // Calls the id's notification callback (under the result lock); false
    // for id 0 or when none is registered.
    virtual bool notify(const CoreApiNotification& n) = 0;
};

namespace queue_detail {

// Longest single wait of exec (and of the core loop) before it looks again.
inline constexpr int kExecPollMs = 20;

// A self-pipe: signal() from any thread, wait() for a signal or a time-out.
class WakePipe {
public:
    WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    void signal();
    // Waits at most `maxWait` (negative: without a limit) for a signal and
    // consumes every pending one; false when none came.
    bool wait(std::chrono::milliseconds maxWait);
    // Readable while a signal is pending, for a poll that waits for more
    // than this pipe; -1 without a pipe.
    int fd() const { return read_; }

private:
    int read_ = -1;
    int write_ = -1;
};

struct SharedQueueState {
    std::mutex transactionMutex;
    // Wakes the core loop: a byte is written for every transaction queued.
    // A pipe rather than a condition variable, whose timed-out wait costs the
    // idle loop a second system call (the mutex comes back marked contended).
    queue_detail::WakePipe transactionQueued;
    std::deque<CoreTransaction> fifo;
    std::mutex resultMutex;
    std::condition_variable resultStored;  // with resultMutex
    std::map<std::uint32_t, CoreApiResult> results;
    std::map<std::uint32_t, CompletionFn> completions;
    std::map<std::uint32_t, NotificationFn> notifications;
    // exec's longest single wait; tests lengthen it so that only the wake-up
    // can end their wait.
    std::atomic<std::chrono::milliseconds::rep> execWaitMs{kExecPollMs};
};

}  // namespace queue_detail

template <int Instance>
class ProcessingQueue : public IProcessingQueue {
public:
    ProcessingQueue() = default;
    ProcessingQueue(const ProcessingQueue&) = delete;
    ProcessingQueue& operator=(const ProcessingQueue&) = delete;

    ~ProcessingQueue() override {
        auto& s = state();
        std::lock_guard lk(s.resultMutex);
        for (auto id : ownIds_) {
            s.completions.erase(id);
            s.notifications.erase(id);
        }
    }

    bool exec(const CoreTransaction& t, CoreApiResult& out) override { return exec(t, out, {}); }

    bool exec(const CoreTransaction& t, CoreApiResult& out, NotificationFn onNotify) override {
        auto& s = state();
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The flag is set under the result lock so that the wake-up cannot
        // fall between exec's look at the flag and its wait.
        auto onDone = [done, &s] {
            {
                std::lock_guard lk(s.resultMutex);
                done->store(true);
            }
            s.resultStored.notify_all();
        };
        if (!post(t, onDone, std::move(onNotify))) return false;
        {
            std::unique_lock lk(s.resultMutex);
            while (!done->load())
                s.resultStored.wait_for(lk, std::chrono::milliseconds(s.execWaitMs.load()));
        }
        if (!hasResult(t.id)) return false;
        out = takeResult(t.id);
        return true;
    }

    bool post(const CoreTransaction& t, CompletionFn onDone, NotificationFn onNotify) override {
        auto& s = state();
        if (onDone || onNotify) ownIds_.insert(t.id);
        {
            std::lock_guard lk(s.resultMutex);
            if (onDone) s.completions.emplace(t.id, std::move(onDone));
            if (onNotify) s.notifications.emplace(t.id, std::move(onNotify));
        }
        {
            std::lock_guard lk(s.transactionMutex);
            s.fifo.push_back(t);
        }
        s.transactionQueued.signal();
        return true;
    }

    // pop that waits at most `maxWait` (negative: without a limit) for a
    // transaction to be queued and returns as soon as one is. It may also
    // return false early (a wake-up left by a transaction that was popped
    // without waiting).
    bool waitPop(CoreTransaction& out, std::chrono::milliseconds maxWait) {
        if (pop(out)) return true;
        if (maxWait.count() == 0) return false;
        // A transaction queued after the look above has signalled the pipe,
        // so the wait returns at once.
        return state().transactionQueued.wait(maxWait) && pop(out);
    }

    bool pop(CoreTransaction& out) override {
        auto& s = state();
        std::lock_guard lk(s.transactionMutex);
        if (s.fifo.empty()) {
            out = CoreTransaction{};
            return false;
        }
        out = std::move(s.fifo.front());
        s.fifo.pop_front();
        return true;
    }

    CoreTransaction pop(bool* found) override {
        CoreTransaction t;
        const bool ok = pop(t);
        if (found) *found = ok;
        return t;
    }

    bool postResult(const CoreApiResult& r) override {
        if (r.id == 0) return false;
        auto& s = state();
        CompletionFn cb;
        {
            std::lock_guard lk(s.resultMutex);
            s.results[r.id] = r;
            auto it = s.completions.find(r.id);
            if (it != s.completions.end()) cb = it->second;
        }
        if (cb) cb();
        return true;
    }

    bool hasResult(std::uint32_t id) override {
        auto& s = state();
        std::lock_guard lk(s.resultMutex);
        return s.results.count(id) != 0;
    }

    CoreApiResult takeResult(std::uint32_t id, bool* found = nullptr) override {
        ownIds_.erase(id);
        auto& s = state();
        std::lock_guard lk(s.resultMutex);
        CoreApiResult r;
        auto it = s.results.find(id);
        const bool have = id != 0 && it != s.results.end();
        if (have) r = std::move(it->second);
        if (found) *found = have;
        if (it != s.results.end()) s.results.erase(it);
        s.completions.erase(id);
        s.notifications.erase(id);
        return r;
    }

    std::size_t pendingCount() override {
        auto& s = state();
        std::lock_guard lk(s.transactionMutex);
        return s.fifo.size();
    }

    bool notify(const CoreApiNotification& n) override {
        if (n.id == 0) return false;
        auto& s = state();
        std::lock_guard lk(s.resultMutex);
        auto it = s.notifications.find(n.id);
        if (it == s.notifications.end()) return false;
        NotificationFn cb = it->second;
        cb(n);
        return true;
    }

    // Longest single wait of exec; for tests only (0 restores the default).
    static void setExecWaitForTests(std::chrono::milliseconds ms) {
        state().execWaitMs.store(ms.count() > 0 ? ms.count() : queue_detail::kExecPollMs);
    }

    // Empties the process-wide state; for tests only.
    static void resetForTests() {
        auto& s = state();
        s.execWaitMs.store(queue_detail::kExecPollMs);
        {
            std::lock_guard lk(s.transactionMutex);
            s.fifo.clear();
        }
        s.transactionQueued.wait(std::chrono::milliseconds(0));  // signals of the cleared FIFO
        std::lock_guard lk(s.resultMutex);
        s.results.clear();
        s.completions.clear();
        s.notifications.clear();
    }

private:
    // Created on first use, shared by every object of this instance; never
    // destroyed, so a detached thread may still use it at process exit.
    static queue_detail::SharedQueueState& state() {
        static auto* s = new queue_detail::SharedQueueState;
        return *s;
    }

    std::set<std::uint32_t> ownIds_;
};

class CoreQueue : public ProcessingQueue<1> {};
