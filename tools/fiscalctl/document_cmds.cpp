// fiscalctl: the register's fiscal documents, each as the host command
// sequence a point-of-sale program sends (see docs/fiscal-documents.md):
//
//   register --file FILE.json               162, 7, 163
//   reregister --file FILE.json --reasons   162, 7, 163 with change reasons
//   shift open | shift close                17/18, 19/20
//   report calc                             24/25
//   fs close --regnum RN                    4/5
//   regnum --make SERIAL INN                a test registration number (offline)
//
// Each prints the FD number, the fiscal sign and the register's answer.
//
// The whole input (file, options, login) is checked before the first byte
// goes to the register, and a document that was begun is cancelled (6) when
// a later step fails, so a refused or broken run never leaves a document
// open in the register.

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "codec/inn_checks.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "subcommand.h"
#include "user_input.h"

using json = nlohmann::json;

namespace {

// Host command codes of the documents.
constexpr std::uint16_t kBeginFsClose = 0x04, kFinishFsClose = 0x05, kCancel = 0x06, kData = 0x07;
constexpr std::uint16_t kBeginShiftOpen = 0x11, kFinishShiftOpen = 0x12;
constexpr std::uint16_t kBeginShiftClose = 0x13, kFinishShiftClose = 0x14;
constexpr std::uint16_t kBeginCalcReport = 0x18, kFinishCalcReport = 0x19;
constexpr std::uint16_t kBeginRegistration = 0xA2, kFinishRegistration = 0xA3;
constexpr std::uint16_t kModelIdentity = 0x131;

constexpr std::size_t kLeadingBytes = 5;  // replaced by the register's own date-time
constexpr std::uint8_t kFormatVersion = 4;
constexpr std::uint8_t kReRegistrationKind = 2;
constexpr std::size_t kIdentitySerialAt = 6, kIdentitySerialSize = 20;
constexpr std::size_t kInnSize = 12, kRegNumberSize = 20;
// Tax systems: six bits, one per system.
constexpr std::uint32_t kTaxSystemBits = 0x3F;

struct DocArgs {
    std::string file;
    std::string reasons;
    std::string regnum;
    bool print = true;
    int kind = kReRegistrationKind;
};

Bytes authPrefix(const CtlOptions& opts) { return ctl::loginPrefix(opts, true); }

Bytes padded(const std::string& s, std::size_t n) {
    Bytes b = s.substr(0, n);
    b.resize(n, ' ');
    return b;
}

std::string signText(std::uint32_t sign) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%010u", static_cast<unsigned>(sign));
    return buf;
}

// Prints the document's numbers from the finish answer; a refusal ends
// fiscalctl with status 1 after them.
void report(const CtlOptions& opts, const hostclient::Answer& a, std::optional<std::size_t> fdAt, json extra = {}) {
    json out = extra.is_null() ? json::object() : extra;
    if (fdAt && a.data.size() >= *fdAt + 8) {
        out["fd"] = le::get32(a.data, *fdAt);
        out["fiscalSign"] = signText(le::get32(a.data, *fdAt + 4));
    }
    out["code"] = a.code;
    out["answer"] = hostclient::resultMeaning(a.code);
    if (opts.json) {
        std::cout << out.dump() << "\n";
    } else {
        for (const auto& [k, v] : out.items()) {
            if (k == "code" || k == "answer") continue;
            std::cout << k << ": " << (v.is_string() ? v.get<std::string>() : v.dump()) << "\n";
        }
        std::cout << "answer: " << a.code << " (" << hostclient::resultMeaning(a.code) << ")\n";
    }
    if (a.code != 0) ctl::exitWith(ctl::Exit::Refused);
}

// A step that must answer 0 before the document goes on.
hostclient::Answer step(const CtlOptions& opts, std::uint16_t code, const Bytes& data) {
    const auto a = execOnRegister(opts, code, data);
    ctl::failOn(opts, a);
    return a;
}

// Runs the steps after a successful begin. When one of them fails (a
// refusal, no answer, a broken answer) the document is cancelled before
// fiscalctl ends with that failure's status. A cancel with nothing open
// answers 0, so cancelling after a finish the register already undid is
// harmless.
template <class Steps>
void thenCancelOnFailure(const CtlOptions& opts, Steps&& steps) {
    try {
        steps();
    } catch (const CLI::RuntimeError& e) {
        if (e.get_exit_code() == static_cast<int>(ctl::Exit::Ok)) throw;
        try {
            hostclient::HostClient c(opts.port, opts.timeoutMs);
            const auto a = c.exec(kCancel, {});
            std::cerr << "fiscalctl: the document was cancelled (answer " << a.code << ")\n";
        } catch (const hostclient::ProtocolError& p) {
            std::cerr << "fiscalctl: cancelling the document failed: " << p.what() << "\n";
        }
        throw;
    }
}

// A text field of fixed size: longer texts are refused, not cut.
void checkFits(const std::string& value, std::size_t size, const char* what) {
    if (value.size() > size) ctl::usageError(std::string(what) + " is longer than " + std::to_string(size) + " characters");
}

Bytes beginPayload(const DocArgs& a) {
    Bytes b(kLeadingBytes, '\0');
    b.push_back(a.print ? 1 : 0);
    return b;
}

// ---- registration ----

json readJson(const std::string& path) {
    return ctl::readJsonFile(path);
}

std::string text(const json& j, const char* key) {
    if (!j.contains(key)) return {};
    if (!j[key].is_string()) ctl::usageError(std::string(key) + " must be a text");
    return j[key].get<std::string>();
}

bool flag(const json& j, const char* key) { return j.contains(key) && j[key].is_boolean() && j[key].get<bool>(); }

// A 32-bit unsigned number, as a JSON number or a text (decimal or 0x hex).
// Negative, fractional, null, out-of-range or partly numeric values are
// refused.
std::uint32_t number(const json& j, const char* key) {
    if (!j.contains(key)) return 0;
    const json& v = j[key];
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull) return v.get<std::uint32_t>();
    if (v.is_string()) {
        if (const auto n = ctl::parseNumber(v.get<std::string>(), 0xFFFFFFFFull)) return static_cast<std::uint32_t>(*n);
    }
    ctl::usageError(std::string(key) + " must be a number 0..4294967295, got " + v.dump());
}

// Tax systems by name or as the bit set. A registration names at least one:
// the storage would otherwise sign receipts under every tax system.
std::uint8_t taxSystems(const json& j) {
    constexpr const char* kNone = "taxSystems: a registration names at least one tax system";
    if (!j.contains("taxSystems")) ctl::usageError(kNone);
    if (!j["taxSystems"].is_array()) {
        const std::uint32_t bits = number(j, "taxSystems");
        if (bits & ~kTaxSystemBits) ctl::usageError("taxSystems: only bits 0x01..0x20 (six tax systems) exist");
        if (bits == 0) ctl::usageError(kNone);
        return static_cast<std::uint8_t>(bits);
    }
    if (j["taxSystems"].empty()) ctl::usageError(kNone);
    static const char* const kNames[] = {"general", "simplified-income", "simplified-income-expense",
                                         "imputed", "agricultural", "patent"};
    std::uint8_t bits = 0;
    for (const auto& n : j["taxSystems"]) {
        bool known = false;
        for (int i = 0; i < 6; ++i)
            if (n.is_string() && n.get<std::string>() == kNames[i]) bits |= static_cast<std::uint8_t>(1 << i), known = true;
        if (!known) ctl::usageError("unknown tax system " + n.dump());
    }
    return bits;
}

// The work-modes byte and the extended-flags byte of the 163 block, from
// the work modes and the conditions-of-use flags (tag 1290).
struct ModeBytes {
    std::uint8_t modes = 0;
    std::uint8_t ext = 0;
};
ModeBytes modeBytes(const json& j) {
    ModeBytes m;
    const json w = j.value("workModes", json::object());
    if (flag(w, "encryption")) m.modes |= 0x01;
    if (flag(w, "autonomous")) m.modes |= 0x02;
    if (flag(w, "automatic")) m.modes |= 0x04;
    const std::uint32_t u = number(j, "usageFlags");
    struct Bit {
        std::uint32_t flag;
        bool inModes;
        int bit;
    };
    static constexpr Bit kBits[] = {
        {0x2, false, 3},    {0x4, true, 4},     {0x20, true, 5},    {0x40, false, 0},  {0x100, false, 4},
        {0x200, true, 3},   {0x400, false, 1},  {0x800, false, 2},  {0x1000, false, 5}, {0x2000, false, 6},
        {0x4000, false, 7}, {0x8000, true, 6},  {0x10000, true, 7},
    };
    std::uint32_t known = 0;
    for (const Bit& b : kBits) known |= b.flag;
    if (u & ~known) {
        char bad[16];
        std::snprintf(bad, sizeof bad, "0x%X", static_cast<unsigned>(u & ~known));
        ctl::usageError(std::string("usageFlags: no condition of use has the bits ") + bad);
    }
    for (const Bit& b : kBits) {
        if (!(u & b.flag)) continue;
        (b.inModes ? m.modes : m.ext) |= static_cast<std::uint8_t>(1u << b.bit);
    }
    return m;
}

std::string registerSerial(const CtlOptions& opts) {
    const auto a = step(opts, kModelIdentity, {});
    if (a.data.size() < kIdentitySerialAt + kIdentitySerialSize) ctl::transportFailure("short identity answer");
    std::string s = a.data.substr(kIdentitySerialAt, kIdentitySerialSize);
    s.erase(s.find_last_not_of(std::string(" \0", 2)) + 1);
    return s;
}

Bytes registrationTlvs(const json& j, const std::string& serial) {
    TlvList l;
    const auto add = [&](std::uint16_t t, const char* key) {
        const std::string v = text(j, key);
        if (!v.empty()) l.push_back(Tlv().setString(t, ctl::registerText(v, key)));
    };
    add(tag::kUserName, "userName");
    add(tag::kSettlementAddress, "settlementAddress");
    add(tag::kSettlementPlace, "settlementPlace");
    add(tag::kOfdName, "ofdName");
    add(tag::kTaxAuthoritySite, "taxAuthoritySite");
    add(tag::kSenderEmail, "senderEmail");
    add(tag::kAutomatNumber, "automatNumber");
    // The storage learns the register's serial number only from the host.
    l.push_back(Tlv().setString(tag::kSerialNumber, serial));
    return serialize(l);
}

// A re-registration carries its change reasons; a registration has none.
// (A plain flag and value rather than std::optional: GCC's armhf -O2 build
// warns falsely that the optional's value may be used uninitialised.)
Bytes registrationBlock(const json& j, bool withReasons, std::uint32_t reasons) {
    checkFits(text(j, "userInn"), kInnSize, "userInn");
    checkFits(text(j, "regNumber"), kRegNumberSize, "regNumber");
    checkFits(text(j, "ofdInn"), kInnSize, "ofdInn");
    Bytes b(kLeadingBytes, '\0');
    b += padded(text(j, "userInn"), kInnSize) + padded(text(j, "regNumber"), kRegNumberSize);
    b.push_back(static_cast<char>(taxSystems(j)));
    const ModeBytes m = modeBytes(j);
    b.push_back(static_cast<char>(m.modes));
    b.push_back(static_cast<char>(m.ext));
    b += padded(text(j, "ofdInn"), kInnSize);
    if (withReasons) le::put32(b, reasons);
    return b;
}

std::uint32_t reasonBits(const std::string& list) {
    std::uint32_t bits = 0;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto n = ctl::parseNumber(item, 32, ctl::Radix::Decimal).value_or(0);
        if (n < 1) ctl::usageError("change reasons are numbers 1..32, e.g. --reasons 1,3");
        bits |= 1u << (n - 1);
    }
    if (bits == 0) ctl::usageError("at least one change reason is needed");
    return bits;
}

void runRegistration(const CtlOptions& opts, const DocArgs& a, bool re) {
    // Everything the file and the options say is checked before the first
    // request; only the serial number comes from the register.
    const json j = readJson(a.file);
    if (!j.is_object()) ctl::usageError(a.file + ": the registration data must be a JSON object");
    const std::uint32_t reasons = re ? reasonBits(a.reasons) : 0;
    const Bytes login = authPrefix(opts);
    const Bytes block = registrationBlock(j, re, reasons);
    (void)registrationTlvs(j, {});
    const std::string serial = registerSerial(opts);
    const Bytes tlvs = registrationTlvs(j, serial);
    Bytes begin;
    begin.push_back(static_cast<char>(re ? a.kind : 0));
    begin.push_back(static_cast<char>(kFormatVersion));
    begin.push_back(a.print ? 1 : 0);
    step(opts, kBeginRegistration, login + begin);
    thenCancelOnFailure(opts, [&] {
        step(opts, kData, tlvs);
        report(opts, execOnRegister(opts, kFinishRegistration, block), 0);
    });
}

// ---- storage-formed reports ----

void runShift(const CtlOptions& opts, const DocArgs& a, bool open) {
    step(opts, open ? kBeginShiftOpen : kBeginShiftClose, authPrefix(opts) + beginPayload(a));
    thenCancelOnFailure(opts, [&] {
        const auto r = execOnRegister(opts, open ? kFinishShiftOpen : kFinishShiftClose);
        json extra = json::object();
        if (r.data.size() >= 2) extra["shift"] = le::get16(r.data, 0);
        if (!open && r.data.size() >= 11) extra["warnings"] = static_cast<int>(static_cast<unsigned char>(r.data[10]));
        report(opts, r, 2, extra);
    });
}

void runCalcReport(const CtlOptions& opts, const DocArgs& a) {
    step(opts, kBeginCalcReport, authPrefix(opts) + beginPayload(a));
    thenCancelOnFailure(opts, [&] {
        const auto r = execOnRegister(opts, kFinishCalcReport);
        json extra = json::object();
        if (r.data.size() >= 15) {
            extra["unsent"] = le::get32(r.data, 8);
            char date[16];
            std::snprintf(date, sizeof date, "%02d.%02d.%04d", r.data[14], r.data[13], 2000 + r.data[12]);
            extra["firstUnsentDate"] = le::get32(r.data, 8) ? std::string(date) : std::string();
        }
        report(opts, r, 0, extra);
    });
}

void runFsClose(const CtlOptions& opts, const DocArgs& a) {
    if (a.regnum.empty()) ctl::usageError("--regnum: the register's registration number is required");
    checkFits(a.regnum, kRegNumberSize, "--regnum");
    step(opts, kBeginFsClose, authPrefix(opts) + beginPayload(a));
    thenCancelOnFailure(opts, [&] {
        report(opts, execOnRegister(opts, kFinishFsClose, Bytes(kLeadingBytes, '\0') + padded(a.regnum, kRegNumberSize)),
               0);
    });
}

// ---- test registration numbers ----

void runRegnumMake(const CtlOptions& opts, const std::string& serial, const std::string& inn, std::uint32_t seq) {
    const std::string rn = makeTestRegNumber(seq, serial, inn);
    if (rn.empty()) {
        std::cout << (opts.json ? json{{"error", "serial number or taxpayer number not usable"}}.dump()
                                : std::string("cannot make a number: serial number or taxpayer number not usable"))
                  << "\n";
        ctl::exitWith(ctl::Exit::Refused);
    }
    if (opts.json)
        std::cout << json{{"regNumber", rn}, {"testData", true}}.dump() << "\n";
    else
        std::cout << rn << "  (TEST DATA: for a virtual register only, not issued by the tax service)\n";
}

// A top-level command that another file may have made already.
CLI::App* topCommand(CLI::App& app, const char* name, const char* what) {
    try {
        return app.get_subcommand(name);
    } catch (const CLI::OptionNotFound&) {
        return app.add_subcommand(name, what);
    }
}

void addPrintFlag(CLI::App* sub, DocArgs& a) {
    sub->add_flag("--print,!--no-print", a.print, "print the document (default) or not");
}

}  // namespace

// Called by main after the registry, so that "fs" and "regnum" exist.
void setupDocumentCommands(CLI::App& app, CtlOptions& opts) {
    auto args = std::make_shared<DocArgs>();

    auto* reg = app.add_subcommand("register", "Register the fiscal storage (162, 7, 163) from a JSON file");
    reg->add_option("--file", args->file, "registration data (see docs/fiscal-documents.md)")->required();
    addPrintFlag(reg, *args);
    reg->callback([&opts, args] { runRegistration(opts, *args, false); });

    auto* rereg = app.add_subcommand("reregister", "Change the registration (162, 7, 163) with change reasons");
    rereg->add_option("--file", args->file, "registration data (see docs/fiscal-documents.md)")->required();
    rereg->add_option("--reasons", args->reasons, "change reasons, e.g. 1,3")->required();
    rereg->add_option("--kind", args->kind, "report kind byte of code 162 (non-zero)")->check(CLI::Range(1, 255));
    addPrintFlag(rereg, *args);
    rereg->callback([&opts, args] { runRegistration(opts, *args, true); });

    auto* shift = topCommand(app, "shift", "The shift");
    shift->require_subcommand(1);
    auto* open = shift->add_subcommand("open", "Open a shift (17, 18)");
    addPrintFlag(open, *args);
    open->callback([&opts, args] { runShift(opts, *args, true); });
    auto* close = shift->add_subcommand("close", "Close the shift (19, 20)");
    addPrintFlag(close, *args);
    close->callback([&opts, args] { runShift(opts, *args, false); });

    auto* reportCmd = topCommand(app, "report", "Reports");
    reportCmd->require_subcommand(1);
    auto* calc = reportCmd->add_subcommand("calc", "Report on the current state of settlements (24, 25)");
    addPrintFlag(calc, *args);
    calc->callback([&opts, args] { runCalcReport(opts, *args); });

    CLI::App* fs = topCommand(app, "fs", "The fiscal storage");
    auto* fsClose = fs->add_subcommand("close", "Close the fiscal storage's fiscal mode (4, 5); irreversible");
    fsClose->add_option("--regnum", args->regnum, "the register's registration number")->required();
    addPrintFlag(fsClose, *args);
    fsClose->callback([&opts, args] { runFsClose(opts, *args); });

    // regnum --make SERIAL INN [--sequence N]: the two positionals of the
    // check become serial number and taxpayer number.
    CLI::App* regnum = nullptr;
    try {
        regnum = app.get_subcommand("regnum");
    } catch (const CLI::OptionNotFound&) {
        return;
    }
    auto make = std::make_shared<bool>(false);
    auto sequence = std::make_shared<std::uint32_t>(1);
    regnum->add_flag("--make", *make, "make a test registration number from SERIAL and INN instead");
    regnum->add_option("--sequence", *sequence, "sequence part of a made number (default 1)");
    for (const char* name : {"rn", "serial", "inn"})
        if (CLI::Option* o = regnum->get_option_no_throw(name)) o->required(false);
    regnum->parse_complete_callback([&opts, regnum, make, sequence] {
        CLI::Option* rn = regnum->get_option_no_throw("rn");
        CLI::Option* serial = regnum->get_option_no_throw("serial");
        CLI::Option* inn = regnum->get_option_no_throw("inn");
        if (!rn || !serial || !inn) return;
        if (*make) {
            if (rn->count() == 0 || serial->count() == 0 || inn->count() != 0)
                ctl::usageError("regnum --make SERIAL INN");
            // Run as the command's own callback, which comes after the whole
            // line is parsed, so that a --json after the arguments counts.
            regnum->callback([&opts, s = rn->as<std::string>(), i = serial->as<std::string>(), sequence] {
                runRegnumMake(opts, s, i, *sequence);
            });
            return;
        }
        if (rn->count() == 0 || serial->count() == 0 || inn->count() == 0)
            ctl::usageError("regnum RN SERIAL INN (or regnum --make SERIAL INN)");
    });
}
