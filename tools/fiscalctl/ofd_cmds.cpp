// fiscalctl ofd: the host's OFD transport and the virtual OFD's control.
//
//   fiscalctl --port DIR/host ofd sync --ofd 127.0.0.1:PORT     send what is unsent, then end
//   fiscalctl --port DIR/host ofd run --ofd 127.0.0.1:PORT      keep sending until stopped
//   fiscalctl ofd ctl --dir OFDDIR "refuse once"                switch a fault of ofd-sim
//
// The storage's exchange commands need no cashier: the transport runs with
// no login (see docs/ofd.md).

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "ofd/ofd_control.h"
#include "ofd/ofd_transport.h"
#include "subcommand.h"

namespace {

using json = nlohmann::json;

// Runs the OFD transport from the command line and passes control lines to a running ofd-sim. For
// sync and run, the parser fills a TransportOptions, prepare completes it from the global options,
// takeSignals installs the handlers, and ofdlink::Transport then works with a Report and the
// shared flag g_stop. sync prints its events after the transport ends, run prints each one as it
// is reported. ctl talks to no register: it checks its lines, puts them in a file and waits for
// that file to disappear.
std::atomic<bool> g_stop{false};
// Only sets the flag, because a signal handler may not print, allocate or take locks; the
// transport is given g_stop to watch.
void onSignal(int) { g_stop.store(true); }

constexpr auto kPollStep = std::chrono::milliseconds(20);

json eventJson(const ofdlink::Event& e) {
    return json{{"document", e.document}, {"outcome", e.outcome}, {"detail", e.detail}};
}

std::string eventText(const ofdlink::Event& e) {
    // Document 0 gets no prefix here, though the JSON form still shows it as 0. Document 12 with
    // outcome "X" and detail "Y" gives "FD 12: X (Y)".
    std::string t = e.document ? "FD " + std::to_string(e.document) + ": " : std::string();
    t += e.outcome;
    if (!e.detail.empty()) t += " (" + e.detail + ")";
    return t;
}

// The options are bound to o by reference and written during parsing, so o must outlive the setup;
// both callers pass a static.
void addTransportOptions(CLI::App* sub, ofdlink::TransportOptions& o) {
    sub->add_option("--ofd", o.ofdAddress, "the OFD's HOST:PORT (ofd-sim prints it when ready)")->required();
    sub->add_option("--ofd-timeout", o.ofdTimeoutMs, "how long to wait for a ticket, ms")->check(CLI::Range(1, 600000));
    sub->add_option("--backoff", o.backoffFirstMs, "first wait after a failure, ms (doubles per failure in a row)")
        ->check(CLI::Range(0, 600000));
    sub->add_option("--backoff-max", o.backoffMaxMs, "longest wait after failures, ms")->check(CLI::Range(0, 3600000));
}

void takeSignals() {
    // Zeroed, so no SA_RESTART flag is set: a signal can interrupt a blocking system call instead
    // of having it resumed unnoticed.
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Without this, writing to a connection the peer has closed would kill the process; now the
    // write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
}

// Called from the callbacks, since the global options have no values yet at setup. A missing port
// ends with status 64 before any signal handler is changed.
void prepare(const CtlOptions& opts, ofdlink::TransportOptions& o) {
    if (opts.port.empty()) ctl::usageError("--port: the register's host port is required");
    o.port = opts.port;
    o.registerTimeoutMs = opts.timeoutMs;
}

bool waitGone(const std::filesystem::path& p, int timeoutMs) {
    // Counts the sleeps, not the clock, and looks once more after the last one. With a time-out of
    // 50 it looks at 0, 20 and 40 ms and finally at about 60 ms.
    for (int waited = 0; waited < timeoutMs; waited += static_cast<int>(kPollStep.count())) {
        if (!std::filesystem::exists(p)) return true;
        std::this_thread::sleep_for(kPollStep);
    }
    return !std::filesystem::exists(p);
}

void setupOfd(CLI::App& app, CtlOptions& opts) {
    auto* ofd = app.add_subcommand("ofd", "OFD transport: carry the storage's messages to an OFD and its tickets back");
    ofd->require_subcommand(1);

    static ofdlink::TransportOptions syncOpts;
    auto* sync = ofd->add_subcommand("sync", "Send every unsent document, then end (exit 1 if some stay unsent, 2 if the register cannot be reached)");
    addTransportOptions(sync, syncOpts);
    sync->add_option("--attempts", syncOpts.attempts, "failures in a row before giving up")->check(CLI::Range(1, 1000));
    sync->callback([&opts] {
        prepare(opts, syncOpts);
        takeSignals();
        ofdlink::Transport t(syncOpts);
        ofdlink::Report r;
        const bool done = t.sync(r, g_stop);
        if (opts.json) {
            json events = json::array();
            for (const auto& e : r.events) events.push_back(eventJson(e));
            // The report is printed before the exit status is chosen, so a failed run still shows
            // its events and counts. A negative unsent count stays negative here; the text form
            // writes "unknown".
            std::cout << json{{"acknowledged", r.acknowledged}, {"failures", r.failures}, {"unsent", r.unsent},
                              {"complete", done}, {"events", events}}
                             .dump()
                      << "\n";
        } else {
            for (const auto& e : r.events) std::cout << eventText(e) << "\n";
            std::cout << "acknowledged " << r.acknowledged << ", failures " << r.failures << ", unsent "
                      << (r.unsent < 0 ? std::string("unknown") : std::to_string(r.unsent)) << "\n";
        }
        // Given up: on a register that cannot be reached (2), as every
        // fiscalctl command; else documents stay unsent (1).
        if (!done && !r.events.empty() && r.events.back().outcome == ofdlink::kRegisterUnreachable)
            ctl::exitWith(ctl::Exit::Transport);
        // Also reached when the transport gave up without recording an event, which the emptiness
        // test above keeps away from back().
        if (!done) ctl::exitWith(ctl::Exit::Refused);
    });

    // Separate from syncOpts, so that neither subcommand's options or defaults touch the other's.
    static ofdlink::TransportOptions runOpts;
    auto* run = ofd->add_subcommand("run", "Keep sending the storage's documents until stopped (SIGTERM, SIGINT)");
    addTransportOptions(run, runOpts);
    run->add_option("--idle", runOpts.idleMs, "how often to look when nothing is unsent, ms")->check(CLI::Range(1, 3600000));
    run->callback([&opts] {
        prepare(opts, runOpts);
        takeSignals();
        ofdlink::Transport t(runOpts);
        ofdlink::Report r;
        // Prints during the run, one event per line; std::endl flushes each, so a reader on a pipe
        // sees it at once.
        t.run(r, g_stop, [&opts](const ofdlink::Event& e) {
            if (opts.json) std::cout << eventJson(e).dump() << std::endl;
            else std::cout << eventText(e) << std::endl;
        });
        // Comes after the transport has returned, and no exit status is chosen here, so an
        // ordinary stop ends with 0 even if documents stay unsent.
        if (opts.json)
            std::cout << json{{"acknowledged", r.acknowledged}, {"failures", r.failures}, {"unsent", r.unsent}}.dump()
                      << std::endl;
        else
            std::cout << "acknowledged " << r.acknowledged << ", failures " << r.failures << std::endl;
    });

    static std::string dir;
    static std::vector<std::string> lines;
    auto* control = ofd->add_subcommand(
        "ctl", "Switch faults of a running ofd-sim: down on|off, delay MS, refuse|drop|duplicate once|on|off, clear");
    control->add_option("--dir", dir, "ofd-sim's folder (where ofd.ctl is read)")->required();
    control->add_option("lines", lines, "control lines, one per argument")->required();
    control->callback([&opts] {
        // A line ofd-sim would refuse is refused here, and nothing is written.
        ofdsim::OfdFaults scratch;
        for (const auto& l : lines) {
            std::string why;
            if (!ofdsim::applyOfdControl(l, scratch, why)) ctl::usageError(why);
        }
        const std::filesystem::path ctlPath = std::filesystem::path(dir) / "ofd.ctl";
        // The rename below would replace a file that has not been read yet and lose its lines.
        if (!waitGone(ctlPath, opts.timeoutMs)) {
            std::fprintf(stderr, "fiscalctl: %s is not being taken (is ofd-sim running?)\n", ctlPath.c_str());
            ctl::exitWith(ctl::Exit::Transport);
        }
        // Written under another name in the same folder and then renamed, so that a reader of
        // ofd.ctl does not meet a half-written file. The inner block closes the stream, and so
        // flushes it, before the rename.
        const std::filesystem::path tmp = std::filesystem::path(dir) / "ofd.ctl.new";
        {
            std::ofstream out(tmp, std::ios::trunc);
            for (const auto& l : lines) out << l << '\n';
            if (!out) {
                std::fprintf(stderr, "fiscalctl: cannot write %s\n", tmp.c_str());
                ctl::exitWith(ctl::Exit::Transport);
            }
        }
        std::filesystem::rename(tmp, ctlPath);
        // The file's disappearance is the only acknowledgement. Each of the two waits may last the
        // full time-out.
        if (!waitGone(ctlPath, opts.timeoutMs)) {
            std::fprintf(stderr, "fiscalctl: ofd-sim did not take %s\n", ctlPath.c_str());
            ctl::exitWith(ctl::Exit::Transport);
        }
        if (opts.json) std::printf("{\"taken\": true}\n");
        else std::printf("taken\n");
    });
}

FISCALCTL_SUBCOMMAND(setupOfd);

}  // namespace
