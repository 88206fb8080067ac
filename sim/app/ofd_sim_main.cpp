// ofd-sim: the virtual OFD. Takes the virtual storage's messages over TCP,
// answers tickets signed with its key and keeps what it received in DIR.
//
//   ofd-sim --dir DIR --listen HOST:PORT [--ofd-key HEX] [--fs-key [NUMBER=]HEX]... [--fs-dir DIR]...
//
// Port 0 lets the system choose; the line "ofd-sim ready: HOST:PORT" says
// where it listens once it does.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "ofd/ofd_server.h"
#include "sandbox/cli_usage.h"

namespace {

constexpr int kExitFailure = 1;
using sandbox::kExitUsage;

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Virtual OFD: takes the virtual storage's messages over TCP and answers signed tickets"};
    ofdsim::OfdOptions options;
    std::string listen, ofdKey;
    std::vector<std::string> fsKeys;
    app.add_option("--dir", options.dir, "folder for the received documents, index.html and ofd.ctl")->required();
    app.add_option("--listen", listen, "HOST:PORT to listen on (port 0: any free port)")->required();
    app.add_option("--ofd-key", ofdKey,
                   "hex key the tickets are signed with (default: the virtual register's, which is public: a "
                   "listener beyond loopback needs its own key)");
    app.add_option("--fs-key", fsKeys, "fiscal key of the storages, hex, or NUMBER=HEX for one storage");
    app.add_option("--fs-dir", options.fsDirs, "a virtual storage's folder: its number and key are read from it");
    if (const auto exitCode = sandbox::parseOrUsage(app, argc, argv)) return *exitCode;
    if (!ofdKey.empty() && (!fromHex(ofdKey, options.ofdKey) || options.ofdKey.empty())) {
        std::cerr << "ofd-sim: --ofd-key takes hexadecimal bytes\n" << app.help();
        return kExitUsage;
    }
    for (const auto& k : fsKeys) {
        const auto eq = k.find('=');
        Bytes key;
        if (!fromHex(eq == std::string::npos ? k : k.substr(eq + 1), key) || key.empty()) {
            std::cerr << "ofd-sim: --fs-key takes [NUMBER=]HEX\n" << app.help();
            return kExitUsage;
        }
        if (eq == std::string::npos) options.anyFsKey = key;
        else options.fsKeys[k.substr(0, eq)] = key;
    }

    ofdsim::OfdServer server(options);
    std::string why;
    if (!server.listen(listen, why)) {
        std::cerr << "ofd-sim: " << why << "\n";
        return kExitFailure;
    }
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (const std::string w = server.keyWarning(); !w.empty()) std::cerr << "ofd-sim: warning: " << w << "\n";
    std::cout << "ofd-sim ready: " << server.address() << std::endl;
    server.serve(g_stop);
    return 0;
}
