// fiscalctl receipt FILE.json: sells a receipt through the register the way a
// POS does. The JSON is read and checked whole before anything is sent, by
// the rules fiscal-gateway shares (tools/receiptplan, which also builds the
// receipt's TLVs: receipt data by command 7, marked goods by 439); then
// begin, data and finish run, and the receipt number, FD number, fiscal sign
// and QR string are printed. docs/receipts.md describes the JSON.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result_codes.h"
#include "codec/amount.h"
#include "codec/rounding_mode.h"
#include "config/cashiers.h"
#include "config/config_commands.h"
#include "receiptplan/receipt_plan.h"
#include "register_text.h"
#include "subcommand.h"
#include "user_input.h"

namespace {

using nlohmann::json;
using namespace receiptplan;

constexpr std::uint16_t kFindDocument = 0x40;
constexpr std::uint16_t kFsNumber = 0x31;
constexpr std::uint16_t kFsStatus = 0x30;
constexpr std::size_t kLastFdAt = 26;             // last document number in the storage's status

constexpr std::uint8_t kPrint = 0x1;
constexpr std::uint8_t kProgressive = 0x2;
constexpr std::size_t kFoundDateAt = 2;           // date-time in the archive answer
constexpr std::size_t kDateTimeSize = 5;
constexpr std::uint8_t kRoundingSetting = 1;
constexpr std::size_t kMaxCashierName = 64;

// The receipt file, read and checked by the rules every host tool shares;
// a fault is a usage error, and texts CP866 cannot carry are warned about.
Plan readReceipt(const json& j) {
    ReadOptions ro;
    ro.warn = [](const std::string& w) { std::cerr << "fiscalctl: " << w << "\n"; };
    try {
        return readPlan(j, ro);
    } catch (const InputError& e) {
        ctl::usageError(e.what());
    }
}

Bytes authPrefix(const CtlOptions& opts) { return ctl::loginPrefix(opts, false); }

std::string trimmed(const Bytes& b) {
    std::string s(b);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

struct Options {
    std::string file;
    bool progressive = false;
    bool noPrint = false;
    bool cancelBeforeFinish = false;
    std::optional<std::string> cashierName;
    std::optional<std::string> cashierInn;
};

// The register's rounding (setting 1) for line sums, as it prints them.
std::uint8_t registerRounding = rounding::kHalfUp;
std::uint8_t registerRoundingMode() { return registerRounding; }

void useRegisterRounding(const CtlOptions& opts, const Bytes& login) {
    Bytes data = login;
    le::put8(data, kRoundingSetting);
    const auto a = execOnRegister(opts, config::cmd::ReadFrSetting, data);
    if (a.code != 0 || a.data.empty()) {
        std::cerr << "fiscalctl: register setting 1 unreadable; line sums rounded half up\n";
        return;
    }
    registerRounding = static_cast<std::uint8_t>(a.data[0]);
    rounding::setProvider(&registerRoundingMode);
}

// The cashier the receipt names: the logged-in cashier's record, or what
// the options say.
CashierTags cashierTags(const CtlOptions& opts, const Options& o, const Bytes& login) {
    CashierTags c;
    if (!o.cashierName || !o.cashierInn) {
        Bytes data = login;
        le::put8(data, config::kRecordKindCashier);
        le::put8(data, static_cast<std::uint8_t>(opts.cashier));
        const auto a = execOnRegister(opts, config::cmd::ReadCashier, data);
        const auto record = a.code == 0 ? config::decodeCashier(a.data) : std::nullopt;
        if (record) {
            c.name = record->name;  // kept in the register's own code page
            c.inn = record->inn;
        } else if (!o.cashierName) {
            std::cerr << "fiscalctl: cashier record unreadable; the receipt names no cashier (use --cashier-name)\n";
        }
    }
    if (o.cashierName) c.name = ctl::registerText(*o.cashierName, "--cashier-name");
    if (o.cashierInn) c.inn = *o.cashierInn;
    while (!c.name.empty() && (c.name.back() == ' ' || c.name.back() == '\0')) c.name.pop_back();
    while (!c.inn.empty() && (c.inn.back() == ' ' || c.inn.back() == '\0')) c.inn.pop_back();
    if (c.name.size() > kMaxCashierName) c.name.resize(kMaxCashierName);
    return c;
}

// A receipt the storage signed.
struct Made {
    std::optional<std::uint16_t> receipt;  // unknown when the finish's answer was lost
    std::uint32_t fd = 0;
    std::optional<std::uint32_t> sign;
    rc::Code printerCode = rc::Ok;         // 976 or 977: signed, not (fully) printed
    bool answerLost = false;
};

bool isPrinterFault(rc::Code code) { return code == rc::PrinterNotReady || code == rc::PaperEnd; }

// The storage's last document number (its status, 0x30); nothing, with the
// reason, when the status cannot be read.
std::optional<std::uint32_t> lastFd(const CtlOptions& opts, std::string& why) {
    const auto a = tryOnRegister(opts, kFsStatus, {}, why);
    if (!a) return std::nullopt;
    if (a->code != rc::Ok || a->data.size() < kLastFdAt + sizeof(std::uint32_t)) {
        why = "storage status: " + ctl::errorText(false, a->code, a->id);
        return std::nullopt;
    }
    return le::get32(a->data, kLastFdAt);
}

void sell(const CtlOptions& opts, const Options& o) {
    const json j = ctl::readJsonFile(o.file);
    // The whole input is checked before the register hears of it.
    (void)readReceipt(j);
    const Bytes login = authPrefix(opts);
    if (o.cashierInn && (o.cashierInn->empty() || o.cashierInn->size() > 12 ||
                         o.cashierInn->find_first_not_of("0123456789") != std::string::npos))
        ctl::usageError("--cashier-inn: a taxpayer number of 10 or 12 digits");

    // Line sums rounded as the register rounds, and the cashier's name; then
    // the sums are worked out again.
    useRegisterRounding(opts, login);
    const CashierTags cashier = cashierTags(opts, o, login);
    const Plan p = readReceipt(j);
    // The frames and the storage's format table, with the cashier's tags.
    try {
        checkSendable(p, cashier);
    } catch (const InputError& e) {
        ctl::usageError(e.what());
    }
    const auto headParts = framed(headTlvs(p, cashier));
    const auto closingParts = framed(closingTlvs(p));
    // Read once: the QR string needs it after the finish.
    const auto fn = execOnRegister(opts, kFsNumber);

    const std::uint8_t printByte = o.noPrint ? 0 : static_cast<std::uint8_t>(kPrint | (o.progressive ? kProgressive : 0));
    ctl::failOn(opts, execOnRegister(opts, p.correctionType ? kBeginCorrection : kBeginReceipt, beginData(login, printByte)));

    // From here on a refused or lost step leaves no receipt open behind it.
    const auto cancelAndEnd = [&](ctl::Exit e) {
        std::string why;
        const auto c = tryOnRegister(opts, kCancel, {}, why);
        if (c) std::cerr << "fiscalctl: the receipt was cancelled (answer " << c->code << ")\n";
        else std::cerr << "fiscalctl: cancelling the receipt failed: " << why << "\n";
        ctl::exitWith(e);
    };
    const auto step = [&](std::uint16_t code, const Bytes& data) {
        std::string why;
        const auto a = tryOnRegister(opts, code, data, why);
        if (!a) {
            std::cerr << "fiscalctl: " << why << "\n";
            cancelAndEnd(ctl::Exit::Transport);
        }
        if (a->code != 0) {
            std::cout << ctl::errorText(opts.json, a->code, a->id) << "\n";
            cancelAndEnd(ctl::Exit::Refused);
        }
        return *a;
    };
    for (const Bytes& part : *headParts) step(kReceiptData, part);
    for (const Item& it : p.items)
        if (it.markingCode) step(kSplitItem, markedTlvs(it));
    for (const Bytes& part : *closingParts) step(kReceiptData, part);

    if (o.cancelBeforeFinish) {
        ctl::failOn(opts, execOnRegister(opts, kCancel));
        if (opts.json) std::cout << json{{"cancelled", true}}.dump() << "\n";
        else std::cout << "cancelled\n";
        return;
    }

    // The storage's last document number decides whether a finish whose
    // answer went wrong made the receipt.
    std::string why;
    const auto fdBefore = lastFd(opts, why);
    if (!fdBefore) {
        std::cerr << "fiscalctl: " << why << "\n";
        cancelAndEnd(ctl::Exit::Transport);
    }
    const auto fin = tryOnRegister(opts, kFinishReceipt, finishData(p), why);

    Made made;
    if (fin && (fin->code == rc::Ok || isPrinterFault(fin->code)) && fin->data.size() >= kFinishReplySize) {
        // Signed by the storage; a printer fault only kept it off the paper.
        made.receipt = le::get16(fin->data, 0);
        made.fd = le::get32(fin->data, 2);
        made.sign = le::get32(fin->data, 6);
        made.printerCode = fin->code;
    } else {
        // Refused, broken or lost: never cancelled blindly, never reported
        // as not made before the storage says so.
        const std::string failure = fin ? ctl::errorText(false, fin->code, fin->id) : why;
        const auto fdAfter = lastFd(opts, why);
        if (!fdAfter) {
            std::cerr << "fiscalctl: the finish failed (" << failure << ") and the storage cannot be asked whether "
                      << "the receipt was made (" << why << "): read its status (fiscalctl fs status) before "
                      << "selling again\n";
            ctl::exitWith(ctl::Exit::Transport);
        }
        if (*fdAfter != *fdBefore + 1) {
            if (fin) std::cout << ctl::errorText(opts.json, fin->code, fin->id) << "\n";
            else std::cerr << "fiscalctl: " << failure << "\n";
            cancelAndEnd(fin ? ctl::Exit::Refused : ctl::Exit::Transport);
        }
        made.fd = *fdAfter;
        made.printerCode = fin ? fin->code : rc::Ok;
        made.answerLost = true;
    }

    // The QR string wants the document's own minute.
    std::string qr;
    Bytes found = login;
    le::put32(found, made.fd);
    const auto doc = made.sign ? tryOnRegister(opts, kFindDocument, found, why) : std::nullopt;
    if (doc && doc->code == 0 && doc->data.size() >= kFoundDateAt + kDateTimeSize && fn.code == 0) {
        const auto d = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(doc->data[kFoundDateAt + i])); };
        char t[32];
        std::snprintf(t, sizeof t, "%04d%02d%02dT%02d%02d", 2000 + d(0), d(1), d(2), d(3), d(4));
        qr = std::string("t=") + t + "&s=" + formatAmount(p.total) + "&fn=" + trimmed(fn.data) +
             "&i=" + std::to_string(made.fd) + "&fp=" + std::to_string(*made.sign) + "&n=" + std::to_string(p.operation);
    }
    const bool attention = made.answerLost || made.printerCode != rc::Ok;
    std::string note;
    if (attention) {
        note = made.answerLost ? "the finish's answer was lost, but the storage shows the receipt made"
                               : "printer " + ctl::errorText(false, made.printerCode, 0);
        note += ": the receipt is made and signed, maybe not on paper; never sell it again: fix the printer and "
                "print a copy (fiscalctl copy " + std::to_string(made.fd) + ")";
    }
    if (opts.json) {
        json out{{"receipt", made.receipt ? json(*made.receipt) : json()},
                 {"fd", made.fd},
                 {"fp", made.sign ? json(*made.sign) : json()},
                 {"qr", qr}};
        if (attention)
            out["attention"] = json{{"code", made.printerCode},
                                    {"text", hostclient::resultMeaning(made.printerCode)},
                                    {"answerLost", made.answerLost},
                                    {"todo", note}};
        std::cout << out.dump() << "\n";
    } else {
        std::cout << "receipt " << (made.receipt ? std::to_string(*made.receipt) : "unknown") << "\nfd " << made.fd
                  << "\nfp " << (made.sign ? std::to_string(*made.sign) : "unknown") << "\nqr " << qr << "\n";
        if (attention) std::cout << "attention: " << note << "\n";
    }
    if (attention) ctl::exitWith(ctl::Exit::MadeNotPrinted);
}

void setupReceipt(CLI::App& app, CtlOptions& opts) {
    auto o = std::make_shared<Options>();
    auto* sub = app.add_subcommand("receipt", "Sell a receipt described by a JSON file (see docs/receipts.md)");
    sub->add_option("file", o->file, "receipt JSON")->required();
    sub->add_flag("--progressive", o->progressive, "print header and items as they are sent");
    sub->add_flag("--no-print", o->noPrint, "do not print the receipt");
    sub->add_flag("--cancel-before-finish", o->cancelBeforeFinish, "send everything, then cancel instead of finishing");
    sub->add_option("--cashier-name", o->cashierName, "cashier named on the receipt (1021; default: the cashier's record)");
    sub->add_option("--cashier-inn", o->cashierInn, "cashier's taxpayer number (1203; default: the cashier's record)");
    sub->add_flag("--json", opts.json, "print the result as JSON");
    sub->callback([&opts, o] { sell(opts, *o); });
}
FISCALCTL_SUBCOMMAND(setupReceipt);

}  // namespace
