#pragma once
// Command lines of the virtual devices' programs.

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

namespace sandbox {

// Exit status of a usage error, as fiscalctl's.
inline constexpr int kExitUsage = 64;

// Parses the command line. An option the program does not know (a typo) must
// not start a device that silently ignores it: the usage is printed and the
// status to exit with comes back (0 after --help). Nothing when parsed.
inline std::optional<int> parseOrUsage(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        const int shown = app.exit(e);
        if (shown == static_cast<int>(CLI::ExitCodes::Success)) return 0;
        std::cerr << app.help();
        return kExitUsage;
    }
}

}  // namespace sandbox
