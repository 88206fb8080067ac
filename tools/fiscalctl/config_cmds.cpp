// fiscalctl subcommands of the register's configuration: cashier records, the
// clock, register and printer settings, the model identity and the device
// identifier. Protected commands log in with the global --cashier/--password;
// passwords are never printed, not even in error messages.
#include <ctime>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/cashiers.h"
#include "config/config_commands.h"
#include "codec/model_data.h"
#include "config/settings.h"
#include "base/text_utils.h"
#include "base/cp866.h"
#include "base/result_codes.h"
#include "hostclient/host_client.h"
#include "platform/platform.h"
#include "subcommand.h"
#include "user_input.h"

namespace {

using config::Cashier;
using nlohmann::json;

// The two identity reads are sent without a login prefix, so they work without --cashier and
// --password.
constexpr std::uint16_t kReadModelIdentity = 0x131;
constexpr std::uint16_t kReadDeviceId = 0x132;
// The device identity answer is laid out as 3 version bytes, 8 type bytes and 16 identifier bytes.
// The identifier therefore starts at offset 11 and a full answer has at least 27 bytes.
constexpr std::size_t kDeviceVersionSize = 3;
constexpr std::size_t kDeviceTypeSize = 8;
constexpr std::size_t kDeviceIdSize = 16;
// Used for parsing as well as printing, so the "local" text shown by a clock command can be typed
// back into "clock set".
constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

// The 5-byte login prefix from --cashier and --password.
Bytes authPrefix(const CtlOptions& opts) { return ctl::loginPrefix(opts, true); }

// nlohmann's json keeps object keys sorted, so the text lines come out in alphabetical order of
// their keys, not in the order the callers list them.
void print(const CtlOptions& opts, const json& j) {
    if (opts.json) {
        std::cout << j.dump() << "\n";
        return;
    }
    // Strings are taken out with get, because dump would print them in quotes; a null value
    // becomes "unknown".
    for (const auto& [k, v] : j.items())
        std::cout << k << ": " << (v.is_string() ? v.get<std::string>() : v.is_null() ? "unknown" : v.dump()) << "\n";
}

// The longest result, 0xFFFFFFFF, takes 10 characters and the terminator, so it fits the buffer.
// Rights of 8191 print as 0x1FFF.
std::string hexNumber(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

json cashierJson(const Cashier& c) {
    // The register sends every record with the password and its text
    // zeroed: whether one is set is unknown here, and so is whether a record
    // whose other fields are filled can log in (null, "unknown").
    const bool othersFilled = config::isCashierNumber(c.number) && c.rights != 0 && !c.name.empty() && !c.login.empty();
    // Name and login are converted first because json's dump throws on text that is not valid
    // UTF-8. "complete" is false as soon as one visible field is missing, for example rights of 0,
    // and never true.
    return json{{"number", c.number},
                {"rights", hexNumber(c.rights)},
                {"name", cp866::toUtf8(c.name)},
                {"login", cp866::toUtf8(c.login)},
                {"inn", c.inn},
                {"password", "not shown by the register"},
                {"complete", othersFilled ? json() : json(false)}};
}

// Sends the login, the record kind and the number as one byte. The cast does not check the range;
// both callers get the number from options limited to 1..20.
Cashier readCashier(const CtlOptions& opts, unsigned number) {
    Bytes data = authPrefix(opts);
    le::put8(data, config::kRecordKindCashier);
    le::put8(data, static_cast<std::uint8_t>(number));
    const auto a = execOnRegister(opts, config::cmd::ReadCashier, data);
    // A refusal has to be dealt with before decoding, otherwise it would be reported as a record
    // of the wrong size.
    ctl::failOn(opts, a);
    auto c = config::decodeCashier(a.data);
    if (!c) {
        // This call must not return, since the record is dereferenced right after it.
        ctl::transportFailure("the register answered a record of " + std::to_string(a.data.size()) + " bytes");
    }
    return *c;
}

void setupCashier(CLI::App& app, CtlOptions& opts) {
    auto* cashier = app.add_subcommand("cashier", "Read or write a cashier record");
    cashier->require_subcommand(1);

    auto* read = cashier->add_subcommand("read", "Show cashier record NUMBER (1..20)");
    // CLI11 stores a reference to the option's target and fills it while parsing, long after this
    // setup function has returned. The shared pointer captured by the callback keeps the target
    // alive until then; a plain local would dangle. The other subcommands hold their arguments the
    // same way.
    auto readNumber = std::make_shared<unsigned>(0);
    read->add_option("number", *readNumber, "cashier number")->required()->check(CLI::Range(1, 20));
    read->callback([&opts, readNumber] { print(opts, cashierJson(readCashier(opts, *readNumber))); });

    // An optional without a value means the option was not given, which is how the callback knows
    // to leave that field alone.
    struct WriteArgs {
        unsigned number = 0;
        std::optional<std::string> name, login, inn, rights, newPassword;
    };
    auto w = std::make_shared<WriteArgs>();
    auto* write = cashier->add_subcommand(
        "write", "Change fields of cashier record NUMBER; fields not given keep their stored values, the password is always given");
    write->add_option("number", w->number, "cashier number")->required()->check(CLI::Range(1, 20));
    write->add_option("--name", w->name, "printed name (UTF-8, stored as CP866)");
    write->add_option("--login", w->login, "short name");
    write->add_option("--inn", w->inn, "taxpayer number, up to 12 digits");
    write->add_option("--rights", w->rights, "rights bits (decimal or 0x...)");
    // Required: the register never sends a stored password back, so a write
    // that "kept" it would store the zero it read and switch the cashier off.
    write->add_option("--new-password", w->newPassword,
                      "the cashier's password, required: the register never shows the stored one (decimal; 0 disables)")
        ->required();
    // Works as read, modify, write: the command carries a whole record, so the stored one is
    // fetched first and only the given fields are replaced. A bad option value throws before the
    // write command, so the stored record stays as it was even though the read has already been
    // sent.
    write->callback([&opts, w] {
        Cashier c = readCashier(opts, w->number);
        if (w->name) c.name = ctl::registerText(*w->name, "name");
        if (w->login) c.login = ctl::registerText(*w->login, "login");
        if (w->inn) {
            // Both tests are needed: the first limits the length, the second finds any character
            // that is not a digit, including spaces and signs.
            if (w->inn->size() > 12 || w->inn->find_first_not_of("0123456789") != std::string::npos)
                throw CLI::ValidationError("--inn", "up to 12 decimal digits");
            c.inn = *w->inn;
        }
        if (w->rights) {
            // The upper limit is the set of all defined rights, so a number above it, such as
            // 0x2000, is refused here instead of being sent.
            const auto r = ctl::parseNumber(*w->rights, config::rights::All);
            if (!r) throw CLI::ValidationError("--rights", "a number from 0 to 0x1FFF");
            c.rights = static_cast<std::uint32_t>(*r);
        }
        if (w->newPassword) {
            const auto p = ctl::parseNumber(*w->newPassword, 0xFFFFFFFFull, ctl::Radix::Decimal);
            if (!p)
                throw CLI::ValidationError("--new-password", "a decimal 32-bit number");
            c.password = static_cast<std::uint32_t>(*p);
            // The record holds the password as a number and as text, and both are set from the
            // same value so they agree: 1234 is stored with the text "1234", while 0 leaves the
            // text empty.
            c.passwordText = c.password ? std::to_string(c.password) : std::string();
        }
        Bytes data = authPrefix(opts);
        // Unlike the read request, no separate number byte is added; the encoded record follows
        // the kind byte directly.
        le::put8(data, config::kRecordKindCashier);
        data += config::encodeCashier(c);
        const auto a = execOnRegister(opts, config::cmd::WriteCashier, data);
        ctl::failOn(opts, a);
        // The record is read again after the write, so the output shows what the register now
        // holds and not what was sent.
        print(opts, cashierJson(readCashier(opts, w->number)));
    });
}

void setupClock(CLI::App& app, CtlOptions& opts) {
    auto* clock = app.add_subcommand("clock", "Read or set the register's clock");
    clock->require_subcommand(1);
    auto* read = clock->add_subcommand("read", "The register's time");
    // Reading the clock takes no login; only setting it does.
    read->callback([&opts] {
        const auto a = execOnRegister(opts, config::cmd::ReadClock);
        ctl::failOn(opts, a);
        const auto t = static_cast<std::time_t>(textutil::readLe32(a.data));
        print(opts, json{{"time", static_cast<long long>(t)}, {"local", textutil::formatLocalTime(t, kTimeFormat)}});
    });
    auto* set = clock->add_subcommand("set", "Set the register's clock (right 0x4)");
    // The positional argument is optional, and this default makes a bare "clock set" use the
    // computer's time.
    auto when = std::make_shared<std::string>("now");
    set->add_option("time", *when, "\"now\" (this computer's clock), seconds since 1970, or local \"YYYY-MM-DD HH:MM:SS\"");
    set->callback([&opts, when] {
        std::time_t t = 0;
        // The forms are tried from the strictest to the loosest. "1700000000" is taken as seconds,
        // while "2024-01-02 03:04:05" is not a plain number and falls through to the local-time
        // parser.
        if (*when == "now") {
            t = platform::now();
        } else if (auto secs = ctl::parseNumber(*when, 0xFFFFFFFFull, ctl::Radix::Decimal)) {
            t = static_cast<std::time_t>(*secs);
        } else {
            t = textutil::parseLocalTime(*when, kTimeFormat);
            // A negative result is how an unreadable time shows up.
            if (t < 0) throw CLI::ValidationError("time", "not \"now\", seconds or YYYY-MM-DD HH:MM:SS");
        }
        // The command carries 32 bits: a later time would wrap to an earlier
        // one and set the register to a date nobody asked for.
        if (t < 0 || t > static_cast<std::time_t>(0xFFFFFFFFll))
            throw CLI::ValidationError("time", "past 2106-02-07 06:28:15 UTC, the last time the register can be sent");
        Bytes data = authPrefix(opts);
        le::put32(data, static_cast<std::uint32_t>(t));
        const auto a = execOnRegister(opts, config::cmd::SetClock, data);
        ctl::failOn(opts, a);
        // Shows the time that was sent; the register is not asked again.
        print(opts, json{{"time", static_cast<long long>(t)}, {"local", textutil::formatLocalTime(t, kTimeFormat)}});
    });
}

// "register-setting" and "printer-setting": read NUMBER / write NUMBER VALUE.
// Printer setting 2 is four bytes, every other setting one byte.
void setupSettings(CLI::App& app, CtlOptions& opts, const char* name, const char* what, std::uint16_t readCode,
                   std::uint16_t writeCode, bool printer) {
    // One body serves both setting commands; the codes and the printer flag are captured by value,
    // because they are parameters that are gone when the callbacks run.
    auto* top = app.add_subcommand(name, what);
    top->require_subcommand(1);
    auto readNumber = std::make_shared<unsigned>(0);
    auto* read = top->add_subcommand("read", "Show setting NUMBER");
    // The number travels as one byte, hence the limit of 255.
    read->add_option("number", *readNumber, "setting number")->required()->check(CLI::Range(0, 255));
    read->callback([&opts, readNumber, readCode] {
        Bytes data = authPrefix(opts);
        le::put8(data, static_cast<std::uint8_t>(*readNumber));
        const auto a = execOnRegister(opts, readCode, data);
        ctl::failOn(opts, a);
        std::uint32_t v = 0;
        // Assembles a little-endian value from the last byte to the first, whatever the answer's
        // length. Bytes 10 27 00 00 (hex) give 0, 0, 0x27 and then 0x2710, which is 10000; a
        // single byte is its own value and an empty answer gives 0. The cast stops bytes from 0x80
        // up from being sign-extended over the higher bits.
        for (std::size_t i = a.data.size(); i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(a.data[i]);
        print(opts, json{{"setting", *readNumber}, {"value", v}});
    });
    auto writeNumber = std::make_shared<unsigned>(0);
    auto writeValue = std::make_shared<std::string>();
    auto* write = top->add_subcommand("write", "Store VALUE as setting NUMBER (right 0x4)");
    write->add_option("number", *writeNumber, "setting number")->required()->check(CLI::Range(0, 255));
    write->add_option("value", *writeValue, "new value (decimal or 0x...)")->required();
    write->callback([&opts, writeNumber, writeValue, writeCode, printer] {
        // The number alone does not decide the width: register setting 2 would still be one byte,
        // so the printer flag is tested too.
        const bool wide = printer && *writeNumber == config::kSettingPrinterSecond;
        // The limit matches the width chosen above, so the casts below cannot lose bits: 256 is
        // refused for a one-byte setting and accepted for printer setting 2.
        const auto v = ctl::parseNumber(*writeValue, wide ? 0xFFFFFFFFull : 0xFFull);
        if (!v) throw CLI::ValidationError("value", wide ? "a 32-bit number" : "a number 0..255");
        Bytes data = authPrefix(opts);
        le::put8(data, static_cast<std::uint8_t>(*writeNumber));
        if (wide)
            le::put32(data, static_cast<std::uint32_t>(*v));
        else
            le::put8(data, static_cast<std::uint8_t>(*v));
        const auto a = execOnRegister(opts, writeCode, data);
        ctl::failOn(opts, a);
        print(opts, json{{"setting", *writeNumber}, {"value", *v}});
    });
}

// Passing false for the printer flag keeps every value of this command at one byte.
void setupRegisterSettings(CLI::App& app, CtlOptions& opts) {
    setupSettings(app, opts, "register-setting", "Register setting 1: rounding mode (1 half to even, else half up)",
                  config::cmd::ReadFrSetting, config::cmd::WriteFrSetting, false);
}

// Passing true is what lets setting 2 be sent as four bytes.
void setupPrinterSettings(CLI::App& app, CtlOptions& opts) {
    setupSettings(app, opts, "printer-setting", "Printer settings: 1 paper width, 2 a 32-bit value",
                  config::cmd::ReadPrinterSetting, config::cmd::WritePrinterSetting, true);
}

void setupModel(CLI::App& app, CtlOptions& opts) {
    auto* model = app.add_subcommand("model", "Read the model identity or write the serial number once");
    model->require_subcommand(1);
    auto* read = model->add_subcommand("read", "Model identity fields");
    read->callback([&opts] {
        const auto a = execOnRegister(opts, kReadModelIdentity);
        ctl::failOn(opts, a);
        Bytes rec = a.data;
        // fromBytes is given a buffer of the full record size, while the answer can be shorter.
        // Missing bytes become zero, so a short answer yields empty or zero fields and no error.
        rec.resize(ModelData::kSize, '\0');
        const ModelData m = ModelData::fromBytes(rec);
        print(opts, json{{"formatVersion", m.formatVersionRead()},
                         {"modelCode", m.modelCodeRead()},
                         {"serialNumber", m.serialText()},
                         {"modelName", cp866::toUtf8(m.modelNameText())},
                         {"version", cp866::toUtf8(m.versionTextRead())}});
    });
    auto serial = std::make_shared<std::string>();
    auto* write = model->add_subcommand("write", "Write the factory serial number (once; right 0x20)");
    write->add_option("serial", *serial, "up to 20 decimal digits")->required();
    write->callback([&opts, serial] {
        // The serial number is appended as the typed characters right behind the login, with no
        // length byte and no padding.
        const auto a = execOnRegister(opts, config::cmd::WriteModelIdentity, authPrefix(opts) + *serial);
        ctl::failOn(opts, a);
        print(opts, json{{"serialNumber", *serial}});
    });
}

void setupDeviceId(CLI::App& app, CtlOptions& opts) {
    auto* sub = app.add_subcommand("device-id", "The register's 16-byte device identifier");
    sub->callback([&opts] {
        const auto a = execOnRegister(opts, kReadDeviceId);
        ctl::failOn(opts, a);
        // Checked before the cut below, because substr throws when its start lies past the end and
        // silently returns less when the data ends early.
        if (a.data.size() < kDeviceVersionSize + kDeviceTypeSize + kDeviceIdSize) {
            ctl::transportFailure("short device identity answer");
        }
        print(opts, json{{"deviceId", textutil::hexUpper(BytesView(a.data).substr(kDeviceVersionSize + kDeviceTypeSize,
                                                                                   kDeviceIdSize))}});
    });
}

}  // namespace

// The setup functions are local to this file and nothing here calls them, so these lines are their
// only link to the program. A new subcommand needs one too.
FISCALCTL_SUBCOMMAND(setupCashier);
FISCALCTL_SUBCOMMAND(setupClock);
FISCALCTL_SUBCOMMAND(setupRegisterSettings);
FISCALCTL_SUBCOMMAND(setupPrinterSettings);
FISCALCTL_SUBCOMMAND(setupModel);
FISCALCTL_SUBCOMMAND(setupDeviceId);
