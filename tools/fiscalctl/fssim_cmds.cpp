// fiscalctl fs-ctl and host-ctl: control a running virtual fiscal storage
// (OFD acknowledgements and faults) and the virtual register's host line
// (faults) through their control files, waiting until the line is taken.
//
//   fiscalctl fs-ctl --dir DIR ack all
//   fiscalctl fs-ctl --dir DIR "error 0x30 0x03 once" "delay 500"
//   fiscalctl host-ctl --dir DIR "drop at 22"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "subcommand.h"

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(20);

bool waitGone(const std::filesystem::path& p, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += static_cast<int>(kPollStep.count())) {
        if (!std::filesystem::exists(p)) return true;
        std::this_thread::sleep_for(kPollStep);
    }
    return !std::filesystem::exists(p);
}

// Writes `lines` as DIR/NAME and waits until the device has taken them.
void sendControl(const CtlOptions& opts, const std::string& dir, const std::string& name,
                 const std::vector<std::string>& lines, const char* device) {
    const std::filesystem::path ctl = std::filesystem::path(dir) / name;
    const std::string who = name.substr(0, name.find('.')) + "-ctl";
    // One file at a time: an earlier one not yet taken would be overwritten.
    if (!waitGone(ctl, opts.timeoutMs)) {
        std::fprintf(stderr, "%s: %s is not being taken (is the %s running?)\n", who.c_str(), ctl.c_str(), device);
        ctl::exitWith(ctl::Exit::Transport);
    }
    const std::filesystem::path tmp = std::filesystem::path(dir) / (name + ".new");
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& l : lines) out << l << '\n';
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", who.c_str(), tmp.c_str());
            ctl::exitWith(ctl::Exit::Transport);
        }
    }
    std::filesystem::rename(tmp, ctl);
    if (!waitGone(ctl, opts.timeoutMs)) {
        std::fprintf(stderr, "%s: the %s did not take %s\n", who.c_str(), device, ctl.c_str());
        ctl::exitWith(ctl::Exit::Transport);
    }
    if (opts.json) std::printf("{\"taken\": true}\n");
    else std::printf("taken\n");
}

void setupFsCtl(CLI::App& app, CtlOptions& opts) {
    auto* sub = app.add_subcommand(
        "fs-ctl", "Control the virtual fiscal storage: ack N|all, autoack on|off, silence on|off, delay MS, "
                  "noise N, crc once|always|off, length once|always|off, error CMD CODE [once|always], "
                  "error CMD off, clear");
    static std::string dir;
    static std::vector<std::string> lines;
    sub->add_option("--dir", dir, "the virtual storage's folder (where fs.ctl is read)")->required();
    sub->add_option("lines", lines, "control lines, one per argument")->required();
    sub->callback([&opts] { sendControl(opts, dir, "fs.ctl", lines, "storage"); });
}

void setupHostCtl(CLI::App& app, CtlOptions& opts) {
    auto* sub = app.add_subcommand(
        "host-ctl", "Faults on the virtual register's host line: drop [N], delay MS [N], twice [N], "
                    "cut BYTES [N], crc [N] (each may end in \"at CMD\"), hangup, unplug, plug, clear");
    static std::string dir;
    static std::vector<std::string> lines;
    sub->add_option("--dir", dir, "the virtual register's folder (where host.ctl is read)")->required();
    sub->add_option("lines", lines, "control lines, one per argument")->required();
    sub->callback([&opts] { sendControl(opts, dir, "host.ctl", lines, "virtual register"); });
}

FISCALCTL_SUBCOMMAND(setupFsCtl);
FISCALCTL_SUBCOMMAND(setupHostCtl);

}  // namespace
