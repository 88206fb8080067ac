// fiscalctl subcommands of the host link itself: raw frames and the identity
// commands the link answers on its own.
#include <iostream>
#include <nlohmann/json.hpp>

#include "codec/model_data.h"
#include "base/cp866.h"
#include "base/result_codes.h"
#include "hostclient/host_client.h"
#include "subcommand.h"
#include "user_input.h"

namespace {

// Commands the link answers without a login, so no prefix is built for them.
constexpr std::uint16_t kModelIdentity = 0x131;
constexpr std::uint16_t kDeviceIdentity = 0x132;
constexpr std::uint16_t kFirmwareVersion = 0x133;
// Offsets within the device identity answer: version in bytes 0 to 2, type in bytes 3 to 10, and
// the identifier from byte 11 to the end.
constexpr std::size_t kVersionSize = 3;
constexpr std::size_t kTypeFieldSize = 8;

std::string codeText(std::uint16_t code) {
    return std::to_string(code) + " (" + hostclient::resultMeaning(code) + ")";
}

// Joins the byte values with dots: bytes 01 02 0A give "1.2.10", and empty input gives an empty
// text. Going through an unsigned byte first keeps values from 0x80 up from turning into huge
// numbers.
std::string versionText(BytesView v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += '.';
        s += std::to_string(static_cast<unsigned>(static_cast<std::uint8_t>(v[i])));
    }
    return s;
}

// The data goes out exactly as typed. No login is added from --cashier and --password, so a
// protected command needs its login bytes at the start of the hex data.
void setupRaw(CLI::App& app, CtlOptions& opts) {
    auto* sub = app.add_subcommand("raw", "Send one command (code, optional hex data) and print the answer");
    auto code = std::make_shared<std::string>();
    auto hex = std::make_shared<std::string>();
    // Zero stands for "not given" and is passed on as such, which leads to a fresh id.
    auto id = std::make_shared<std::uint32_t>(0);
    sub->add_option("code", *code, "command code (decimal or 0x...)")->required();
    sub->add_option("data", *hex, "command data as hex digits");
    sub->add_option("--id", *id, "transaction id (default: fiscalctl draws a fresh one)");
    sub->callback([&opts, code, hex, id] {
        // The limit makes the later cast to 16 bits exact; 0x10000 is refused rather than sent as
        // command 0.
        const auto c = ctl::parseNumber(*code, 0xFFFF);
        if (!c) throw CLI::ValidationError("code", "not a 16-bit number");
        Bytes data;
        if (!fromHex(*hex, data)) throw CLI::ValidationError("data", "not hex digits");
        // failOn is left out on purpose of the output: a refusal's code and data are part of what
        // this command shows.
        const auto a = execOnRegister(opts, static_cast<std::uint16_t>(*c), data, *id);
        if (opts.json) {
            std::cout << nlohmann::json{{"code", a.code},
                                        {"text", hostclient::resultMeaning(a.code)},
                                        {"id", a.id},
                                        {"data", toHex(a.data)},
                                        {"codeOnly", a.codeOnly}}
                             .dump()
                      << "\n";
        } else {
            std::cout << "code: " << codeText(a.code) << "\n"
                      << "id:   " << a.id << "\n"
                      << "data: " << toHex(a.data, true) << "\n";
        }
        // The whole answer is printed either way; the status tells a refusal.
        if (a.code != rc::Ok) ctl::exitWith(ctl::Exit::Refused);
    });
}

void setupVersion(CLI::App& app, CtlOptions& opts) {
    auto* sub = app.add_subcommand("version", "Firmware version of the register");
    sub->callback([&opts] {
        const auto a = execOnRegister(opts, kFirmwareVersion);
        // Ends the command on a refusal, so the text below is built only from an accepted answer.
        ctl::failOn(opts, a);
        const std::string v = versionText(a.data);
        if (opts.json)
            std::cout << nlohmann::json{{"version", v}}.dump() << "\n";
        else
            std::cout << v << "\n";
    });
}

// Makes two independent requests and reports both, so a refused model record does not hide the
// device identifier. Results are collected in one JSON object first; the text output is then
// derived from it.
void setupIdentity(CLI::App& app, CtlOptions& opts) {
    auto* sub = app.add_subcommand("identity", "Model identity record and device identifier");
    sub->callback([&opts] {
        nlohmann::json j;
        const auto model = execOnRegister(opts, kModelIdentity);
        // Three outcomes are kept apart: a record of the expected size is decoded, an accepted
        // answer of another size is shown only as hex, and a refusal is shown with its meaning.
        if (model.code == rc::Ok && model.data.size() == ModelData::kPublicSize) {
            // The answer lacks only the 4-byte check value of the stored record.
            const ModelData md = ModelData::fromBytes(model.data + Bytes(ModelData::kSize - ModelData::kPublicSize, '\0'));
            j["model"] = {{"code", model.code},
                          {"formatVersion", md.formatVersionRead()},
                          {"modelCode", md.modelCodeRead()},
                          {"serialNumber", cp866::toUtf8(md.serialText())},
                          {"modelName", cp866::toUtf8(md.modelNameText())},
                          {"versionText", cp866::toUtf8(md.versionTextRead())},
                          {"record", toHex(model.data)}};
        } else if (model.code == rc::Ok) {
            j["model"] = {{"code", model.code}, {"record", toHex(model.data)}};
        } else {
            j["model"] = {{"code", model.code}, {"text", hostclient::resultMeaning(model.code)}};
        }
        const auto dev = execOnRegister(opts, kDeviceIdentity);
        // Only the version and type are required, 11 bytes in all. An answer of exactly that
        // length is accepted with an empty identifier, since substr may start at the very end.
        if (dev.code == rc::Ok && dev.data.size() >= kVersionSize + kTypeFieldSize) {
            const BytesView d = dev.data;
            std::string type(d.substr(kVersionSize, kTypeFieldSize));
            // The type field is padded to 8 bytes, so it is cut at the first zero byte: "AB" and
            // six zeros become "AB". Without a zero, find returns npos and all 8 characters stay.
            type = type.substr(0, type.find('\0'));
            j["device"] = {{"code", dev.code},
                           {"version", versionText(d.substr(0, kVersionSize))},
                           {"type", cp866::toUtf8(type)},
                           {"deviceId", toHex(d.substr(kVersionSize + kTypeFieldSize))}};
        } else {
            // An accepted answer that is too short also ends up here, so a code of Ok alone does
            // not mean the identifier is present.
            j["device"] = {{"code", dev.code}, {"text", hostclient::resultMeaning(dev.code)}};
        }
        if (opts.json) {
            std::cout << j.dump() << "\n";
            // The status is set only after printing, so a script gets the full JSON even when one
            // request was refused.
            if (model.code != rc::Ok || dev.code != rc::Ok) ctl::exitWith(ctl::Exit::Refused);
            return;
        }
        // This key exists only for a decoded record, so it guards the get calls below, which would
        // throw on missing fields.
        if (j["model"].contains("serialNumber")) {
            const auto& m = j["model"];
            std::cout << "model:        " << m["modelName"].get<std::string>() << " "
                      << m["versionText"].get<std::string>() << " (model code " << m["modelCode"].get<unsigned>()
                      << ", format " << m["formatVersion"].get<unsigned>() << ")\n"
                      << "serial:       " << m["serialNumber"].get<std::string>() << "\n";
        } else if (model.code == rc::Ok) {
            std::cout << "model record: " << toHex(model.data, true) << "\n";
        } else
            std::cout << "model record: none, " << codeText(model.code) << "\n";
        // Both tests matter: the key is missing when the answer was accepted but too short to
        // split.
        if (dev.code == rc::Ok && j["device"].contains("deviceId")) {
            std::cout << "version:      " << j["device"]["version"].get<std::string>() << "\n"
                      << "type:         " << j["device"]["type"].get<std::string>() << "\n"
                      << "device id:    " << j["device"]["deviceId"].get<std::string>() << "\n";
        } else {
            std::cout << "device id:    none, " << codeText(dev.code) << "\n";
        }
        // Same rule as in JSON mode: one refusal out of the two is enough for the refused status.
        if (model.code != rc::Ok || dev.code != rc::Ok) ctl::exitWith(ctl::Exit::Refused);
    });
}

}  // namespace

// Registration is what makes these file-local setup functions reachable.
FISCALCTL_SUBCOMMAND(setupRaw);
FISCALCTL_SUBCOMMAND(setupVersion);
FISCALCTL_SUBCOMMAND(setupIdentity);
