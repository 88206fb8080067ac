// fiscalctl fs-ctl: controls a running virtual fiscal storage through its
// control file: OFD acknowledgements and fault injection.
//
//   fiscalctl fs-ctl --dir DIR ack all
//   fiscalctl fs-ctl --dir DIR "error 0x30 0x03 once" "delay 500"

#include <cstdio>
#include <filesystem>
#include <fstream>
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

void setupFsCtl(CLI::App& app, CtlOptions& opts) {
    auto* sub = app.add_subcommand(
        "fs-ctl", "Control the virtual fiscal storage: ack N|all, autoack on|off, silence on|off, delay MS, "
                  "noise N, crc once|always|off, length once|always|off, error CMD CODE [once|always], "
                  "error CMD off, clear");
    static std::string dir;
    static std::vector<std::string> lines;
    sub->add_option("--dir", dir, "the virtual storage's folder (where fs.ctl is read)")->required();
    sub->add_option("lines", lines, "control lines, one per argument")->required();
    sub->callback([&opts] {
        const std::filesystem::path ctl = std::filesystem::path(dir) / "fs.ctl";
        // One file at a time: an earlier one not yet taken would be overwritten.
        if (!waitGone(ctl, opts.timeoutMs)) {
            std::fprintf(stderr, "fs-ctl: %s is not being taken (is the storage running?)\n", ctl.c_str());
            ctl::exitWith(ctl::Exit::Transport);
        }
        const std::filesystem::path tmp = std::filesystem::path(dir) / "fs.ctl.new";
        {
            std::ofstream out(tmp, std::ios::trunc);
            for (const auto& l : lines) out << l << '\n';
            if (!out) {
                std::fprintf(stderr, "fs-ctl: cannot write %s\n", tmp.c_str());
                ctl::exitWith(ctl::Exit::Transport);
            }
        }
        std::filesystem::rename(tmp, ctl);
        if (!waitGone(ctl, opts.timeoutMs)) {
            std::fprintf(stderr, "fs-ctl: the storage did not take %s\n", ctl.c_str());
            ctl::exitWith(ctl::Exit::Transport);
        }
        if (opts.json) std::printf("{\"taken\": true}\n");
        else std::printf("taken\n");
    });
}

FISCALCTL_SUBCOMMAND(setupFsCtl);

}  // namespace
