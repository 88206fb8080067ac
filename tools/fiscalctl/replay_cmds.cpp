// fiscalctl replay TRACE --port P: a recorded host session (DIR/trace/
// host.trace of fiscal-sim --trace) sent again, request by request with the
// recorded transaction ids, to the register on P; each answer is compared with
// the recorded one outside the ranges that differ between runs (see
// hostclient/replay.h). Exit 0 when every answer matches, 1 at the first
// difference (printed), 2 when the register does not answer, 64 for a trace
// that cannot be replayed.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "hostclient/command_names.h"
#include "hostclient/replay.h"
#include "subcommand.h"

namespace {

std::string byteText(const std::optional<std::uint8_t>& b) {
    if (!b) return "end of answer";
    char t[8];
    std::snprintf(t, sizeof t, "0x%02X", *b);
    return t;
}

void setupReplay(CLI::App& app, CtlOptions& opts) {
    auto* sub = app.add_subcommand("replay", "Send a recorded host trace (DIR/trace/host.trace) to the register "
                                             "and compare every answer with the recorded one");
    static std::string trace;
    sub->add_option("trace", trace, "the recorded host trace")->required();
    sub->add_option("--port", opts.port, "register host port (for example DIR/host of fiscal-sim)");
    sub->callback([&opts] {
        std::ifstream in(trace);
        if (!in) ctl::usageError("replay: cannot read " + trace);
        std::vector<hostclient::Exchange> exchanges;
        try {
            exchanges = hostclient::readHostTrace(in);
        } catch (const hostclient::ReplayError& e) {
            ctl::usageError("replay: " + trace + ": " + e.what());
        }
        if (opts.port.empty()) throw CLI::ValidationError("--port", "the register's host port is required");
        hostclient::HostClient c;
        try {
            c.open(opts.port);
        } catch (const hostclient::ProtocolError& e) {
            ctl::transportFailure(e.what());
        }
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            const auto& x = exchanges[i];
            const std::string request = "request " + std::to_string(i) + " (" + hostclient::commandName(x.command) + ")";
            hostclient::Answer a;
            try {
                c.discardInput();
                c.writeRaw(x.request);
                a = c.readAnswer(opts.timeoutMs);
            } catch (const hostclient::ProtocolError& e) {
                ctl::transportFailure("replay: " + request + ": " + e.what());
            }
            if (const auto d = hostclient::compareAnswer(x.command, x.answer, a.frame)) {
                std::cout << "replay: " << request << ": answer byte " << d->offset << ": expected "
                          << byteText(d->expected) << ", received " << byteText(d->received) << "\n";
                ctl::exitWith(ctl::Exit::Refused);
            }
        }
        std::cout << "replay: " << exchanges.size() << " answers match\n";
    });
}

FISCALCTL_SUBCOMMAND(setupReplay);

}  // namespace
