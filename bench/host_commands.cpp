// Sends a run of one host command to a running register and reports the round
// trips: median, 99th percentile and mean, beside the mean the polling model
// predicts. bench/command_cost.sh runs it against fiscal-sim while it counts
// the register's system calls and instructions.
//
//   bench_host_commands PORT CODE COUNT [DATA_BYTES]
//
// Requests are spaced by a random pause of 0..19 ms, so they meet the
// register at random phases, as a host's commands do. The model's mean for
// such requests:
//   identity command (answered by the host-link thread): the link wakes on
//     the request's arrival, then pauses 10 ms before every answer = 10 ms;
//   queued command: the core loop and exec wake when the command and its
//     result are stored, so the queue adds nothing but the command's own
//     exchanges: 10 ms too.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/command_codes.h"
#include "hostclient/host_client.h"
#include "platform/serial.h"

// The pause before every answer: the link waits for input on the port.
constexpr int kModelMeanMs = 10;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT CODE COUNT [DATA_BYTES]\n", argv[0]);
        return 2;
    }
    const std::string port = argv[1];
    const auto code = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 0));
    const int count = std::atoi(argv[3]);
    const std::size_t dataBytes = argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 0;

    hostclient::HostClient client(port);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> gap(0, 19);
    const Bytes data(dataBytes, '\x5A');
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(count));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        sleepMs(gap(rng));
        const auto t0 = std::chrono::steady_clock::now();
        try {
            (void)client.exec(code, data);
        } catch (const std::exception&) {
            ++failures;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (ms.empty()) {
        std::fprintf(stderr, "no answers\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("code 0x%X, %zu answers, %d failures, %zu data bytes: median %.1f ms, p99 %.1f ms, mean %.1f ms "
                "(model mean %d ms)\n",
                code, ms.size(), failures, dataBytes, at(0.5), at(0.99), sum / static_cast<double>(ms.size()),
                kModelMeanMs);
    return failures == 0 ? 0 : 1;
}
