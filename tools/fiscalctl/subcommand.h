#pragma once
// fiscalctl is assembled from files that each register their own subcommands:
//
//   static void setupTlv(CLI::App& app, CtlOptions& opts) {
//       auto* sub = app.add_subcommand("tlv", "Decode a TLV stream");
//       ...
//       sub->callback([&opts, ...] {
//           const auto a = execOnRegister(opts, code, data);
//           ctl::failOn(opts, a);           // non-zero answer: exit 1
//           ...
//       });
//   }
//   FISCALCTL_SUBCOMMAND(setupTlv);
//
// Output goes to stdout; with opts.json a subcommand prints one JSON document.
// Every way out follows the exit-status scheme of exit_status.h (0, 1, 2, 3, 64).

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "exit_status.h"
#include "register_text.h"
#include "hostclient/host_client.h"

struct CtlOptions {
    std::string port;        // --port: the register's host serial port (e.g. DIR/host)
    bool json = false;       // --json: machine-readable output
    int timeoutMs = hostclient::HostClient::kDefaultTimeoutMs;  // --timeout: how long to wait for an answer
    int cashier = 0;         // --cashier N  (commands that authenticate)
    std::string password;    // --password P
};

// Sends one command to the register on --port and returns its answer. A
// missing port is a usage error (exit 64); a broken or missing answer prints
// the protocol error and ends fiscalctl with exit status 2.
hostclient::Answer execOnRegister(const CtlOptions& opts, std::uint16_t code, const Bytes& data = {},
                                  std::uint32_t id = 0);

// As execOnRegister, but a broken or missing answer comes back as nothing,
// with the reason in `why`, for the steps that must act on it themselves
// (cancel a document, or find out whether a finish was made).
std::optional<hostclient::Answer> tryOnRegister(const CtlOptions& opts, std::uint16_t code, const Bytes& data,
                                                std::string& why);

namespace ctl {
// A non-zero answer: its error line (text or JSON) on stdout and exit status 1.
inline void failOn(const CtlOptions& opts, const hostclient::Answer& a) { failOn(opts.json, a); }
}  // namespace ctl

using SubcommandSetup = void (*)(CLI::App&, CtlOptions&);

std::vector<SubcommandSetup>& subcommandRegistry();

struct SubcommandRegistrar {
    explicit SubcommandRegistrar(SubcommandSetup fn) { subcommandRegistry().push_back(fn); }
};

#define FISCALCTL_CONCAT2(a, b) a##b
#define FISCALCTL_CONCAT(a, b) FISCALCTL_CONCAT2(a, b)
#define FISCALCTL_SUBCOMMAND(fn) \
    static const SubcommandRegistrar FISCALCTL_CONCAT(fiscalctlRegistrar_, __LINE__){fn}
