// fiscalctl: host-side client of the register and offline developer helpers.
#include "subcommand.h"

#include <cstdint>
#include <iostream>

#include "user_input.h"

std::vector<SubcommandSetup>& subcommandRegistry() {
    static std::vector<SubcommandSetup> registry;
    return registry;
}

hostclient::Answer execOnRegister(const CtlOptions& opts, std::uint16_t code, const Bytes& data, std::uint32_t id) {
    if (opts.port.empty()) throw CLI::ValidationError("--port", "the register's host port is required");
    try {
        hostclient::HostClient c(opts.port, opts.timeoutMs);
        return c.exec(code, data, id);
    } catch (const hostclient::ProtocolError& e) {
        ctl::transportFailure(e.what());
    }
}

std::optional<hostclient::Answer> tryOnRegister(const CtlOptions& opts, std::uint16_t code, const Bytes& data,
                                                std::string& why) {
    if (opts.port.empty()) throw CLI::ValidationError("--port", "the register's host port is required");
    try {
        hostclient::HostClient c(opts.port, opts.timeoutMs);
        return c.exec(code, data);
    } catch (const hostclient::ProtocolError& e) {
        why = e.what();
        return std::nullopt;
    }
}

namespace {

// Integer options and arguments are read by CLI11 with C's base 0, where
// "010" is 8: each goes through the one parser of numbers a user types
// first, and reaches CLI11 as plain decimal.
void oneNumberParser(CLI::App& app) {
    const CLI::Validator decimal(
        [](std::string& text) {
            const auto v = ctl::parseNumber(text, UINT64_MAX);
            if (!v) return std::string("not a number: ") + text;
            text = std::to_string(*v);
            return std::string();
        },
        "NUMBER");
    for (CLI::Option* o : app.get_options()) {
        // The type name carries the option's checks after a colon.
        const std::string type = o->get_type_name();
        const std::string base = type.substr(0, type.find(':'));
        if (base == "INT" || base == "UINT") o->transform(decimal);
    }
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) oneNumberParser(*sub);
}

}  // namespace

// Document commands extend "fs" and "regnum", so they come after the registry.
void setupDocumentCommands(CLI::App& app, CtlOptions& opts);

int main(int argc, char** argv) {
    CLI::App app{"fiscalctl - talk to a fiscal register over its host port"};
    CtlOptions opts;
    app.add_option("--port", opts.port, "register host port (for example DIR/host of fiscal-sim)");
    app.add_flag("--json", opts.json, "machine-readable output");
    app.add_option("--timeout", opts.timeoutMs,
                   "answer time-out in milliseconds (default 120000: the register's longest answer)")
        ->check(CLI::Range(1, 3'600'000));
    app.add_option("--cashier", opts.cashier, "cashier number for authenticated commands");
    // The environment keeps the password out of the process list; --password
    // still wins when both are given.
    app.add_option("--password", opts.password, "cashier password for authenticated commands")
        ->envname("FISCALCTL_PASSWORD");
    app.require_subcommand(1);
    for (auto setup : subcommandRegistry()) setup(app, opts);
    setupDocumentCommands(app, opts);
    oneNumberParser(app);
    return ctl::run(app, argc, argv);
}
