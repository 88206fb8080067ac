// fs-sim: the virtual fiscal storage on its own. Serves a given serial or
// pseudo-terminal device, or makes a pseudo-terminal and prints its path.
//
//   fs-sim --dir DIR [--device PATH] [--fast] [--fs-opt WORD[=VALUE]]...
//
// On a pseudo-terminal of its own every byte crosses at the board's 115200
// baud unless --fast is given; a real serial line (--device) paces itself.

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs_server.h"
#include "sandbox/cli_usage.h"
#include "sim_device.h"

namespace {

using sandbox::kExitUsage;

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop.store(true); }

void makeRaw(int fd, bool serial) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    if (serial) {
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        t.c_cflag |= CLOCAL | CREAD;
    }
    tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Virtual fiscal storage"};
    std::string dir, device;
    std::vector<std::string> opts;
    app.add_option("--dir", dir, "folder that keeps the storage's memory")->required();
    app.add_option("--device", device, "serial or pseudo-terminal device to serve (default: a new pseudo-terminal)");
    bool fast = false;
    app.add_flag("--fast", fast, "no baud-rate pacing on the pseudo-terminal made here");
    app.add_option("--fs-opt", opts,
                   "number=N, key=HEX, ofd-key=HEX, months=N, autoack, silence, delay=MS, noise=N, "
                   "crc=once|always, length=once|always, error=CMD:CODE[:once|always]");
    if (const auto exitCode = sandbox::parseOrUsage(app, argc, argv)) return *exitCode;

    fssim::FsStorageOptions options;
    fssim::FsFaults faults;
    for (const auto& o : opts) {
        std::string why;
        if (!fssim::applyControl(o, faults, options, nullptr, why)) {
            std::fprintf(stderr, "fs-sim: %s\n%s", why.c_str(), app.help().c_str());
            return kExitUsage;
        }
    }

    int fd = -1;
    int keepSlave = -1;
    if (device.empty()) {
        fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname(fd) == nullptr) {
            std::perror("fs-sim: pseudo-terminal");
            return 1;
        }
        device = ptsname(fd);
        // Holding the slave open keeps the line up between users and lets us
        // make it raw before anybody else opens it.
        keepSlave = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (keepSlave >= 0) makeRaw(keepSlave, false);
        std::printf("%s\n", device.c_str());
        std::fflush(stdout);
    } else {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(("fs-sim: " + device).c_str());
            return 1;
        }
        makeRaw(fd, isatty(fd) != 0);
    }

    auto server = std::make_unique<fssim::FsServer>(dir, options, faults);
    if (!server->storage().ok()) return 1;
    const bool paced = keepSlave >= 0 && !fast;
    std::unique_ptr<SimDevice> served = std::move(server);
    if (paced) served = pacedDevice(std::move(served), kStorageBaud);

    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    served->serve(fd, g_stop);
    if (keepSlave >= 0) ::close(keepSlave);
    ::close(fd);
    return 0;
}
