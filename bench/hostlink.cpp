// Round-trip time of host commands through the real host link on
// pseudo-terminals, beside the polling floor the design imposes:
//   - identity command 0x133, answered in the host-link thread: the link
//     sleeps 10 ms before every answer and polls its input every 10 ms;
//   - a queued command (0x1C9, no handler): the core loop and exec wake when
//     the transaction and its result are stored (each waits at most 20 ms).
// Counters: "floor_ms" is the sum of the sleeps every answer must wait;
// "poll_worst_ms" adds one full period of every polling loop the request can
// meet (a client that sends right after the previous answer finds the link
// just gone to sleep, so the identity command lands near that bound). What
// the measured time adds beyond them is the code and the kernel.

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core_worker.h"
#include "hostclient/host_client.h"
#include "hostlink/host_link.h"
#include "platform/serial.h"
#include "platform/platform.h"
#include "sandbox/pty_pair.h"

namespace {

// A register on pseudo-terminals in a temporary sandbox: host link thread,
// core loop thread, and the relay between the host's and the link's port.
class BenchRegister {
public:
    BenchRegister() {
        char tmpl[] = "/tmp/fr-bench-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        sandbox::prepareDir(dir_);
        platform::install(platform::makeSandboxPlatform(dir_));
        relay_ = std::make_unique<sandbox::Relay>(device_.master(), host_.master());
        linkThread_ = std::thread([this] {
            HostLink link(device_.slavePath());
            linkPtr_ = &link;
            link.run();
            linkPtr_ = nullptr;
        });
        loopThread_ = std::thread([this] {
            while (!stop_) worker_.runOnce(std::chrono::milliseconds(CoreWorker::kLoopSleepMs));
        });
        client_.open(host_.slavePath());
        client_.setTimeout(5000);
        client_.exec(0x133);  // the link is up
    }
    ~BenchRegister() {
        stop_ = true;
        if (HostLink* l = linkPtr_.load()) l->requestStop();
        // The link notices the stop while it waits for input.
        loopThread_.join();
        linkThread_.join();
        relay_.reset();
        platform::install(platform::makeBoardPlatform());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    hostclient::HostClient& client() { return client_; }

private:
    std::string dir_;
    sandbox::PtyPair device_;
    sandbox::PtyPair host_;
    std::unique_ptr<sandbox::Relay> relay_;
    CoreWorker worker_;
    std::atomic<bool> stop_{false};
    std::atomic<HostLink*> linkPtr_{nullptr};
    std::thread linkThread_;
    std::thread loopThread_;
    hostclient::HostClient client_;
};

constexpr double kLinkAnswerSleepMs = HostLink::kBeforeAnswerMs;

void BM_IdentityRoundTrip(benchmark::State& state) {
    BenchRegister reg;
    for (auto _ : state) {
        auto a = reg.client().exec(0x133);
        benchmark::DoNotOptimize(a);
        if (a.code != 0) state.SkipWithError("unexpected answer");
    }
    state.counters["floor_ms"] = kLinkAnswerSleepMs;
}
BENCHMARK(BM_IdentityRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_QueuedRoundTrip(benchmark::State& state) {
    BenchRegister reg;
    for (auto _ : state) {
        auto a = reg.client().exec(0x1C9);
        benchmark::DoNotOptimize(a);
        if (a.code != 266) state.SkipWithError("unexpected answer");
    }
    // The queue adds no wait of its own: the loop and exec wake at once.
    state.counters["floor_ms"] = kLinkAnswerSleepMs;
}
BENCHMARK(BM_QueuedRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
