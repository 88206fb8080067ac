#pragma once
// The one exit-status scheme of fiscalctl; every subcommand ends through
// these helpers so that scripts can tell the outcomes apart:
//
//   0   success
//   1   the register answered with a non-zero result code (or, for the
//       offline checks, the input is not valid)
//   2   transport failure: the port cannot be opened, no answer within the
//       time-out, or a broken answer
//   3   the document is made and signed, but may not be on paper: the
//       printer failed at its finish (976, 977), or the finish's answer was
//       lost and the storage's document number shows it made. Its numbers
//       are printed as for 0. Never make it again: fix the printer and
//       print a copy (fiscalctl copy FD)
//   64  usage error: unknown option, missing or malformed argument
//
// A subcommand callback calls failOn(opts, answer) after each command,
// transportFailure(...) when talking to the register fails and
// usageError(...) (or throws CLI::ValidationError) for bad arguments.
// ctl::run maps every way out of the parser to the scheme above.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "hostclient/host_client.h"
#include "hostclient/result_text.h"

namespace ctl {

enum class Exit : int {
    Ok = 0,
    Refused = 1,
    Transport = 2,
    MadeNotPrinted = 3,
    Usage = 64,
};

[[noreturn]] inline void exitWith(Exit e) { throw CLI::RuntimeError(static_cast<int>(e)); }

// Names the failure on stderr and ends with status 2.
[[noreturn]] inline void transportFailure(const std::string& what) {
    std::cerr << "fiscalctl: " << what << "\n";
    exitWith(Exit::Transport);
}

// Names the fault on stderr and ends with status 64.
[[noreturn]] inline void usageError(const std::string& what) {
    std::cerr << "fiscalctl: " << what << "\n";
    exitWith(Exit::Usage);
}

// The error line of a failed answer: "error 1282 (fiscal storage refused: 0x02, ...)"
// or, with --json, {"code":1282,"text":"...","id":7}.
inline std::string errorText(bool json, std::uint16_t code, std::uint32_t id) {
    if (json) return nlohmann::json{{"code", code}, {"text", hostclient::resultMeaning(code)}, {"id", id}}.dump();
    return "error " + std::to_string(code) + " (" + hostclient::resultMeaning(code) + ")";
}

// A non-zero answer: its error line on stdout and exit status 1.
inline void failOn(bool json, const hostclient::Answer& a) {
    if (a.code == 0) return;
    std::cout << errorText(json, a.code, a.id) << "\n";
    exitWith(Exit::Refused);
}

// Parses the command line and runs the chosen subcommand; returns the exit
// status of the scheme above.
inline int run(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return static_cast<int>(Exit::Ok);
    } catch (const CLI::RuntimeError& e) {
        // A subcommand's own decision.
        return e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        // Help and version end with 0; every parser complaint is a usage error.
        const int shown = app.exit(e);
        return shown == static_cast<int>(CLI::ExitCodes::Success) ? static_cast<int>(Exit::Ok)
                                                                   : static_cast<int>(Exit::Usage);
    } catch (const hostclient::ProtocolError& e) {
        std::cerr << "fiscalctl: " << e.what() << "\n";
        return static_cast<int>(Exit::Transport);
    }
}

}  // namespace ctl
