#pragma once
// The transaction queue: the only channel between the host-link thread, which
// receives commands, and the core loop, which executes them.
//
// All queue objects of one instance (ProcessingQueue<1>) share one
// process-wide FIFO, result map and callback maps: the CoreQueue of the
// HostLink and the one of the CoreWorker are two handles on one queue.
// Two mutexes guard that state and are never held together. Waiting is by
// 20 ms polling, never by condition variables.

#include <atomic>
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
    // Queues the transaction and waits (20 ms polling, no time-out) for its result.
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

struct SharedQueueState {
    std::mutex transactionMutex;
    std::deque<CoreTransaction> fifo;
    std::mutex resultMutex;
    std::map<std::uint32_t, CoreApiResult> results;
    std::map<std::uint32_t, CompletionFn> completions;
    std::map<std::uint32_t, NotificationFn> notifications;
};

// Poll period of exec.
inline constexpr int kExecPollMs = 20;

void sleepPoll();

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
        auto done = std::make_shared<std::atomic<bool>>(false);
        if (!post(t, [done] { done->store(true); }, std::move(onNotify))) return false;
        while (!done->load()) queue_detail::sleepPoll();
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
        std::lock_guard lk(s.transactionMutex);
        s.fifo.push_back(t);
        return true;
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
        if (have) r = it->second;
        if (found) *found = have;
        s.results.erase(id);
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

    // Empties the process-wide state; for tests only.
    static void resetForTests() {
        auto& s = state();
        {
            std::lock_guard lk(s.transactionMutex);
            s.fifo.clear();
        }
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
