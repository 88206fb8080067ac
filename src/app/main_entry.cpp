/*
 * Runs the register in the mode its first argument picks, on a platform the caller must have
 * installed already, since the port path and the clock come from it. The EEPROM modes return
 * before any worker is built. Normal operation finishes the start-up sequence first and starts the
 * host link after it.
 */
#include "app/main_entry.h"

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

#include "config/service_modes.h"
#include "app/core_worker.h"
#include "codec/inn_checks.h"
#include "hostlink/host_link.h"
#include "platform/platform.h"

namespace {

// The start-up self-check of the taxpayer-number validator: the codecs work
// prints "1"/"0" (no line end) for a built-in sample number here.
void sampleTaxpayerNumberCheck() {
    constexpr std::string_view kSampleInn = "1234567894";
    std::cout << (checkInn(normalizeInn(kSampleInn), false) ? "1" : "0");
    std::cout.flush();
}

int serviceLinkOnly() {
    HostLink link(platform::paths().hostPort);
    link.setAnswerQueuedLocally(true);
    link.run();
    return 0;
}

}  // namespace

int registerMain(int argc, char** argv, const std::function<void()>& onReady) {
    // Runs in every mode, so a dump follows this digit on the same line. A "0" is only printed and
    // stops nothing.
    sampleTaxpayerNumberCheck();

    const std::string_view arg = argc > 1 && argv[1] != nullptr ? argv[1] : "";
    if (arg == "-c") {
        serviceModeClear();
        serviceModeDump(std::cout);
        std::cout.flush();
        return 0;
    }
    if (arg == "-d") {
        serviceModeDump(std::cout);
        std::cout.flush();
        return 0;
    }
    if (arg == "-s") {
        if (onReady) onReady();
        return serviceLinkOnly();
    }

    std::srand(static_cast<unsigned>(platform::now()));
    CoreWorker worker;
    worker.startUp();
    // The lambda captures nothing and owns its link, so the detached thread refers to no local of
    // this function.
    std::thread([] {
        HostLink link(platform::paths().hostPort);
        link.run();
    }).detach();
    if (onReady) onReady();
    worker.runLoop();
}
