// fiscalctl receipt FILE.json: sells a receipt through the register the way a
// POS does. The JSON is read and checked whole before anything is sent; the
// receipt's FFD TLVs are built here (receipt data by command 7, marked goods
// by 439), then begin, data and finish run, and the receipt number, FD
// number, fiscal sign and QR string are printed. docs/receipts.md describes
// the JSON.
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/cashiers.h"
#include "config/config_commands.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "codec/amount.h"
#include "codec/marking_code.h"
#include "receipts/receipt_operation.h"
#include "codec/rounding_mode.h"
#include "receiptplan/receipt_plan.h"
#include "subcommand.h"

namespace {

using nlohmann::json;
using namespace receiptplan;

constexpr std::uint16_t kFindDocument = 0x40;
constexpr std::uint16_t kFsNumber = 0x31;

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

Bytes authPrefix(const CtlOptions& opts) {
    if (opts.cashier < config::kFirstCashier || opts.cashier > config::kCashierCount)
        throw CLI::ValidationError("--cashier", "a cashier number 1..20 is required");
    if (opts.password.empty() || opts.password.find_first_not_of("0123456789") != std::string::npos ||
        opts.password.size() > 10 || std::stoull(opts.password) > 0xFFFFFFFFull)
        throw CLI::ValidationError("--password", "a decimal 32-bit password is required");
    Bytes b;
    le::put8(b, static_cast<std::uint8_t>(opts.cashier));
    le::put32(b, static_cast<std::uint32_t>(std::stoull(opts.password)));
    return b;
}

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

void sell(const CtlOptions& opts, const Options& o) {
    std::ifstream in(o.file, std::ios::binary);
    if (!in) ctl::usageError("cannot read " + o.file);
    json j;
    try {
        j = json::parse(in);
    } catch (const json::parse_error& e) {
        ctl::usageError(o.file + ": not JSON: " + e.what());
    }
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
    TlvList head = headTlvs(p, cashier);
    const auto headParts = framed(head);
    const auto closingParts = framed(closingTlvs(p));
    if (!headParts || !closingParts) ctl::usageError("a record of the receipt does not fit in one frame");
    for (const Item& it : p.items)
        if (it.markingCode && markedTlvs(it).size() > kMaxDataPerFrame)
            ctl::usageError("a marked item does not fit in one frame");
    // Read once: the QR string needs it after the finish.
    const auto fn = execOnRegister(opts, kFsNumber);

    const std::uint8_t printByte = o.noPrint ? 0 : static_cast<std::uint8_t>(kPrint | (o.progressive ? kProgressive : 0));
    ctl::failOn(opts, execOnRegister(opts, p.correctionType ? kBeginCorrection : kBeginReceipt, beginData(login, printByte)));

    // From here on a refused step leaves no receipt open behind it.
    const auto step = [&](std::uint16_t code, const Bytes& data) {
        const auto a = execOnRegister(opts, code, data);
        if (a.code != 0) {
            (void)execOnRegister(opts, kCancel);
            ctl::failOn(opts, a);
        }
        return a;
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

    const auto fin = step(kFinishReceipt, finishData(p));
    if (fin.data.size() < kFinishReplySize) ctl::transportFailure("finish answer too short");
    const std::uint16_t receipt = le::get16(fin.data, 0);
    const std::uint32_t fd = le::get32(fin.data, 2);
    const std::uint32_t sign = le::get32(fin.data, 6);

    // The QR string wants the document's own minute.
    std::string qr;
    Bytes found = login;
    le::put32(found, fd);
    const auto doc = execOnRegister(opts, kFindDocument, found);
    if (doc.code == 0 && doc.data.size() >= kFoundDateAt + kDateTimeSize && fn.code == 0) {
        const auto d = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(doc.data[kFoundDateAt + i])); };
        char t[32];
        std::snprintf(t, sizeof t, "%04d%02d%02dT%02d%02d", 2000 + d(0), d(1), d(2), d(3), d(4));
        qr = std::string("t=") + t + "&s=" + formatAmount(p.total) + "&fn=" + trimmed(fn.data) +
             "&i=" + std::to_string(fd) + "&fp=" + std::to_string(sign) + "&n=" + std::to_string(p.operation);
    }
    if (opts.json) {
        std::cout << json{{"receipt", receipt}, {"fd", fd}, {"fp", sign}, {"qr", qr}}.dump() << "\n";
    } else {
        std::cout << "receipt " << receipt << "\nfd " << fd << "\nfp " << sign << "\nqr " << qr << "\n";
    }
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
