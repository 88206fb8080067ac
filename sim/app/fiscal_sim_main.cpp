// fiscal-sim: the virtual register. Prepares DIR as the board's files and
// devices, serves the virtual printer and fiscal storage on pseudo-terminals,
// publishes the host's side of the host port at DIR/host and runs the real
// register code on all of it, exactly as `fiscald ARG` would.
//
//   fiscal-sim --dir DIR [ARG] [--serial N|none] [--fast] [--printer-opt X]... [--fs-opt X]... [--ofd [--ofd-listen HOST:PORT]]
//
// With --ofd the OFD loop runs beside the register: the virtual OFD (as
// ofd-sim, keeping what it receives in DIR/ofd) and the transport (as
// "fiscalctl ofd run") on a second host port, DIR/host-ofd, which shares the
// register's one host line with DIR/host exchange by exchange.
//
// A new DIR is a board fresh from the factory: it gets the identity record
// with serial number N (kDefaultSerial without --serial); "--serial none"
// leaves it unwritten, so that the host's identity command 0x13F can write it.
// Only one fiscal-sim serves a DIR at a time. The storage and printer lines
// carry their bytes at the board's baud rates; --fast takes that pacing off
// (tests and benchmarks).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_entry.h"
#include "fs/fs_driver.h"
#include "fs/fs_server.h"
#include "fs/storage_device.h"
#include "ofd/host_mux.h"
#include "ofd/ofd_server.h"
#include "ofd/ofd_transport.h"
#include "platform/platform.h"
#include "printer/printer_device.h"
#include "sandbox/cli_usage.h"
#include "sandbox/factory.h"
#include "sandbox/host_faults.h"
#include "sandbox/line_trace.h"
#include "sandbox/pty_pair.h"

namespace {

struct Options {
    std::string dir;
    std::vector<std::string> registerArgs;
    std::vector<std::string> printerOpts;
    std::vector<std::string> fsOpts;
    std::string serial = sandbox::kDefaultSerial;
    std::uint32_t fsTimeoutCapMs = 0;
    bool ofd = false;
    std::string ofdListen = "127.0.0.1:0";
    bool fast = false;
    bool trace = false;
    bool help = false;
};

constexpr int kExitFailure = 1;
using sandbox::kExitUsage;
constexpr const char* kNoSerial = "none";
// The USB controller's states, as the board's controller writes them.
constexpr const char* kUdcConfigured = "configured";
constexpr const char* kUdcDetached = "not attached";

// DIR/trace/LINE.trace
std::string tracePath(const std::string& dir, const std::string& line) {
    const auto folder = std::filesystem::path(dir) / "trace";
    std::filesystem::create_directories(folder);
    return (folder / (line + ".trace")).string();
}
// The register's own command-line words (service modes).
constexpr const char* kRegisterModes[] = {"-c", "-d", "-s"};

// The usage on standard error; the exit status: 0 when it was asked for.
int usage(bool asked) {
    std::cerr << "usage: fiscal-sim --dir DIR [-c|-d|-s] [--serial N|none] [--fast] [--trace] [--printer-opt X]...\n"
              << "                  [--fs-opt X]...\n"
              << "                  [--fs-timeout-cap MS] [--ofd [--ofd-listen HOST:PORT]]\n"
              << "  --serial N     serial number written into a new DIR's identity (default "
              << sandbox::kDefaultSerial << ");\n"
              << "                 \"none\" leaves a new DIR without identity\n"
              << "  --fast         storage and printer lines without the board's baud-rate pacing\n"
              << "  --trace        every byte on the host, storage and printer lines into DIR/trace/\n"
              << "  --fs-timeout-cap MS  no storage answer is awaited longer than MS (tests of a\n"
              << "                 silent or slow storage; default: the register's own time-outs)\n"
              << "  --ofd          run the virtual OFD (documents in DIR/ofd) and the OFD transport\n"
              << "                 beside the register; the transport uses DIR/host-ofd\n"
              << "  --ofd-listen HOST:PORT  where the virtual OFD listens (implies --ofd; default\n"
              << "                 127.0.0.1:0, any free port); beyond loopback give it its own key\n"
              << "                 (--fs-opt ofd-key=HEX): the default key is public\n";
    return asked ? 0 : kExitUsage;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--dir") {
            if (!value(o.dir)) return false;
        } else if (a == "--printer-opt") {
            if (!value(v)) return false;
            o.printerOpts.push_back(v);
        } else if (a == "--fs-opt") {
            if (!value(v)) return false;
            o.fsOpts.push_back(v);
        } else if (a == "--serial") {
            if (!value(o.serial)) return false;
            if (o.serial != kNoSerial && !sandbox::isValidSerial(o.serial)) {
                std::cerr << "fiscal-sim: --serial takes 1 to 20 digits or \"none\"\n";
                return false;
            }
        } else if (a == "--fs-timeout-cap") {
            if (!value(v)) return false;
            try {
                const unsigned long ms = std::stoul(v);
                if (ms == 0 || ms > 600000) return false;
                o.fsTimeoutCapMs = static_cast<std::uint32_t>(ms);
            } catch (...) {
                return false;
            }
        } else if (a == "--ofd") {
            o.ofd = true;
        } else if (a == "--ofd-listen") {
            if (!value(o.ofdListen)) return false;
            o.ofd = true;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
            return false;
        } else if (std::find(std::begin(kRegisterModes), std::end(kRegisterModes), a) != std::end(kRegisterModes) &&
                   o.registerArgs.empty()) {
            o.registerArgs.push_back(a);
        } else {
            std::cerr << "fiscal-sim: unknown option " << a << "\n";
            return false;
        }
    }
    // A storage option it cannot use is refused here, before anything starts.
    for (const auto& opt : o.fsOpts) {
        fssim::FsStorageOptions storageOptions;
        fssim::FsFaults faults;
        std::string why;
        if (!fssim::applyControl(opt, faults, storageOptions, nullptr, why)) {
            std::cerr << "fiscal-sim: --fs-opt: " << why << "\n";
            return false;
        }
    }
    return !o.dir.empty();
}

// This start's number on DIR: one more than the last one's, kept in
// DIR/fiscal-sim.starts (the first start on a new DIR is 1).
std::uint64_t countStart(const std::string& dir) {
    const auto path = std::filesystem::path(dir) / "fiscal-sim.starts";
    std::uint64_t n = 0;
    std::ifstream(path) >> n;
    ++n;
    const auto tmp = path.string() + ".new";
    std::ofstream(tmp, std::ios::trunc) << n << '\n';
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return n;
}

// DIR/ready: written once the register serves its host port, whole or not
// at all (a driver polling for it never reads half of it).
void writeReady(const std::string& path, std::uint64_t start) {
    const auto tmp = path + ".new";
    std::ofstream(tmp, std::ios::trunc) << "pid " << ::getpid() << "\nstart " << start << '\n';
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
}

// A virtual device on its own thread at the master of a pseudo-terminal whose
// slave stands at the board path.
class ServedDevice {
public:
    ServedDevice(std::unique_ptr<SimDevice> dev, const std::string& boardPath) : dev_(std::move(dev)) {
        pty_.publishAt(boardPath);
        thread_ = std::thread([this] { dev_->serve(pty_.master(), stop_); });
    }
    ~ServedDevice() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    sandbox::PtyPair pty_;
    std::unique_ptr<SimDevice> dev_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return usage(o.help);
    const std::string dir = std::filesystem::absolute(o.dir).string();

    bool fresh = false;
    try {
        std::filesystem::create_directories(dir);
        // Two registers on one DIR would share the EEPROM, the storage files
        // and DIR/host; the second one must not start at all.
        std::string why;
        if (!sandbox::lockDir(dir, why)) {
            std::cerr << "fiscal-sim: " << why << "\n";
            return kExitFailure;
        }
        fresh = sandbox::prepareDir(dir);
    } catch (const std::exception& e) {
        std::cerr << "fiscal-sim: cannot prepare " << dir << ": " << e.what() << "\n";
        return kExitFailure;
    }
    platform::install(platform::makeSandboxPlatform(dir));
    if (o.fsTimeoutCapMs != 0) FsDriver::capAnswerTimeouts(o.fsTimeoutCapMs);

    std::vector<std::string> argStore;
    argStore.push_back(argv[0]);
    for (const auto& a : o.registerArgs) argStore.push_back(a);
    std::vector<char*> regArgv;
    for (auto& a : argStore) regArgv.push_back(a.data());
    regArgv.push_back(nullptr);
    const int regArgc = static_cast<int>(argStore.size());

    const std::string mode = o.registerArgs.empty() ? "" : o.registerArgs.front();
    // "-c" erases the EEPROM anyway; every other start of a new DIR finds the
    // identity the factory wrote.
    if (fresh && mode != "-c" && o.serial != kNoSerial) {
        std::string why;
        if (!sandbox::writeFactoryIdentity(o.serial, why)) {
            std::cerr << "fiscal-sim: cannot write the factory identity: " << why << "\n";
            return kExitFailure;
        }
    }
    if (mode == "-c" || mode == "-d") return registerMain(regArgc, regArgv.data());

    // SIGINT and SIGTERM are taken by one thread; every other thread (the
    // register's included) inherits the blocked mask.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    // A driver waiting for this start must not take the last one's ready
    // file (left by a register killed with SIGKILL) for it.
    {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(dir) / "ready", ec);
    }
    const std::uint64_t startCount = countStart(dir);

    const auto& paths = platform::paths();
    const std::string hostPath = (std::filesystem::path(dir) / "host").string();
    const std::string ofdHostPath = (std::filesystem::path(dir) / "host-ofd").string();
    std::unique_ptr<sandbox::PtyPair> devicePort, ofdPort;
    std::unique_ptr<sandbox::HostPort> hostPort;
    std::unique_ptr<sandbox::LineTrace> hostTrace, fsTrace, printerTrace;
    std::unique_ptr<sandbox::HostFaults> hostFaults;
    std::unique_ptr<sandbox::Relay> relay;
    std::unique_ptr<ofdsim::HostMux> mux;
    std::unique_ptr<ServedDevice> printer, storage;
    std::unique_ptr<ofdsim::OfdServer> ofdServer;
    try {
        devicePort = std::make_unique<sandbox::PtyPair>();
        devicePort->publishAt(paths.hostPort);
        hostPort = std::make_unique<sandbox::HostPort>(hostPath);
        if (o.ofd) {
            ofdPort = std::make_unique<sandbox::PtyPair>();
            ofdPort->publishAt(ofdHostPath);
            mux = std::make_unique<ofdsim::HostMux>(devicePort->master(),
                                                    std::vector<int>{hostPort->master(), ofdPort->master()});
        } else {
            if (o.trace) hostTrace = std::make_unique<sandbox::LineTrace>(tracePath(dir, "host"));
            sandbox::HostFaults::Effects effects;
            effects.hangUp = [&hostPort] { return hostPort->hangUp(); };
            // Unplugged, the board's controller loses what it held and
            // reports itself detached; the register's link then closes its
            // port until the controller is configured again.
            effects.plug = [&devicePort, udc = paths.udcStateFile()](bool plugged) {
                if (!plugged) devicePort->flushToSlave();
                std::ofstream(udc, std::ios::trunc) << (plugged ? kUdcConfigured : kUdcDetached) << '\n';
            };
            hostFaults = std::make_unique<sandbox::HostFaults>((std::filesystem::path(dir) / "host.ctl").string(),
                                                               hostPort->master(), effects, hostTrace.get());
            relay = std::make_unique<sandbox::Relay>(devicePort->master(), hostPort->master(), hostFaults.get());
        }
        if (o.trace) {
            fsTrace = std::make_unique<sandbox::LineTrace>(tracePath(dir, "fs"));
            printerTrace = std::make_unique<sandbox::LineTrace>(tracePath(dir, "printer"));
        }
        printer = std::make_unique<ServedDevice>(makePrinterDevice(dir, o.printerOpts, !o.fast, printerTrace.get()),
                                                 paths.printerPort);
        storage = std::make_unique<ServedDevice>(makeStorageDevice(dir, o.fsOpts, !o.fast, fsTrace.get()),
                                                 paths.fsPort);
    } catch (const std::exception& e) {
        std::cerr << "fiscal-sim: " << e.what() << "\n";
        return kExitFailure;
    }

    std::atomic<bool> ofdStop{false};
    if (o.ofd) {
        // The OFD takes the storage's key from the storage's own folder and
        // signs with the OFD key the storage was given.
        fssim::FsStorageOptions fsOptions;
        fssim::FsFaults ignored;
        for (const auto& opt : o.fsOpts) {
            std::string why;
            fssim::applyControl(opt, ignored, fsOptions, nullptr, why);
        }
        ofdsim::OfdOptions ofdOptions;
        ofdOptions.dir = (std::filesystem::path(dir) / "ofd").string();
        ofdOptions.ofdKey = fsOptions.ofdKey;
        ofdOptions.fsDirs.push_back(dir);
        ofdServer = std::make_unique<ofdsim::OfdServer>(ofdOptions);
        std::string why;
        if (!ofdServer->listen(o.ofdListen, why)) {
            std::cerr << "fiscal-sim: " << why << "\n";
            return kExitFailure;
        }
        if (const std::string w = ofdServer->keyWarning(); !w.empty()) std::cerr << "fiscal-sim: warning: " << w << "\n";
        std::thread([&ofdServer, &ofdStop] { ofdServer->serve(ofdStop); }).detach();
    }

    // The host's links go with the register, so that a host reopening them
    // finds nothing rather than whatever program gets their pseudo-terminals
    // next. (A register killed with SIGKILL leaves them for the next start
    // to replace.)
    const std::string readyPath = (std::filesystem::path(dir) / "ready").string();
    const auto unpublishHostPorts = [&] {
        std::error_code ec;
        std::filesystem::remove(readyPath, ec);
        hostPort->unpublish();
        if (ofdPort) ofdPort->unpublish(ofdHostPath);
    };
    std::thread([sigs, &unpublishHostPorts] {
        int sig = 0;
        sigwait(&sigs, &sig);
        unpublishHostPorts();
        std::fflush(stdout);
        // The register has no orderly shutdown; its threads simply end with
        // the process. The devices' files are closed by the kernel.
        std::_Exit(0);
    }).detach();

    // The register has printed its start-up self-check digit without a line
    // end; the ready line goes on a line of its own.
    const int rc = registerMain(regArgc, regArgv.data(), [&] {
        if (o.ofd) {
            // The transport starts once the register answers on its host port.
            ofdlink::TransportOptions t;
            t.port = ofdHostPath;
            t.ofdAddress = ofdServer->address();
            std::thread([t, &ofdStop] {
                ofdlink::Transport transport(t);
                ofdlink::Report report;
                transport.run(report, ofdStop);
            }).detach();
            std::cout << "\nfiscal-sim ofd: " << ofdServer->address() << ", documents in " << dir << "/ofd";
        }
        writeReady(readyPath, startCount);
        std::cout << "\nfiscal-sim ready: host port " << hostPath << std::endl;
    });
    unpublishHostPorts();
    std::fflush(stdout);
    std::_Exit(rc);
}
