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
#include "base/result_codes.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "codec/amount.h"
#include "codec/marking_code.h"
#include "codec/tlv_format.h"
#include "receipts/receipt_doc.h"
#include "receipts/receipt_operation.h"
#include "codec/rounding_mode.h"
#include "subcommand.h"
#include "user_input.h"

namespace {

using nlohmann::json;

// Host commands.
constexpr std::uint16_t kBeginReceipt = 0x15;
constexpr std::uint16_t kFinishReceipt = 0x16;
constexpr std::uint16_t kBeginCorrection = 0x17;
constexpr std::uint16_t kCancel = 0x06;
constexpr std::uint16_t kReceiptData = 0x07;
constexpr std::uint16_t kSplitItem = 0x1B7;
constexpr std::uint16_t kFindDocument = 0x40;
constexpr std::uint16_t kFsNumber = 0x31;
constexpr std::uint16_t kFsStatus = 0x30;
constexpr std::size_t kLastFdAt = 26;             // last document number in the storage's status

constexpr std::size_t kLeadingBytes = 5;
constexpr std::size_t kTotalBytes = 5;
constexpr std::uint8_t kPrint = 0x1;
constexpr std::uint8_t kProgressive = 0x2;
constexpr std::uint8_t kCorrectionBySelf = 0;
constexpr std::uint8_t kCorrectionByOrder = 1;
constexpr std::uint8_t kDefaultObject = 1;        // goods
constexpr std::uint8_t kMarkedObject = 33;        // marked goods
constexpr std::uint8_t kDefaultMethod = 4;        // full settlement
constexpr std::size_t kFinishReplySize = 10;
constexpr std::size_t kFoundDateAt = 2;           // date-time in the archive answer
constexpr std::size_t kDateTimeSize = 5;
// The register takes frames of at most 2048 bytes after the length field
// (command code and transaction id included); data go in parts of whole
// records that leave room for both.
constexpr std::size_t kMaxDataPerFrame = 2000;
constexpr std::uint8_t kRoundingSetting = 1;
constexpr std::size_t kMaxCashierName = 64;
constexpr std::size_t kTlvHeaderSize = 4;  // tag and length

// Every amount goes to the register in at most five bytes (the finish's
// total); the largest quantity is the one its text form can write.
constexpr std::int64_t kMaxMoney = 0xFF'FFFF'FFFF;
constexpr std::int64_t kMaxWholeUnits = 999'999'999;

[[noreturn]] void bad(const std::string& field, const std::string& why) { ctl::usageError(field + ": " + why); }

// ---- reading the JSON ----

// Money: "89.50" (at most two decimals) or integer kopecks.
Amount money(const json& j, const std::string& field) {
    if (j.is_number_integer()) {
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxMoney))
            bad(field, "above the largest amount, " + formatAmount(Amount::money(kMaxMoney)));
        const auto v = j.get<std::int64_t>();
        if (v < 0) bad(field, "must not be negative");
        return Amount::money(v);
    }
    if (j.is_number_float())
        bad(field, "write amounts as a decimal string (\"89.50\") or integer kopecks, not a floating-point number");
    if (!j.is_string()) bad(field, "an amount must be a decimal string or integer kopecks");
    const std::string s = j.get<std::string>();
    const auto dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    const bool digits = !whole.empty() && whole.size() <= 15 &&
                        whole.find_first_not_of("0123456789") == std::string::npos &&
                        frac.find_first_not_of("0123456789") == std::string::npos &&
                        (dot == std::string::npos || (!frac.empty() && frac.size() <= 2));
    if (!digits) bad(field, "\"" + s + "\" is not an amount like \"89.50\"");
    std::int64_t v = std::stoll(whole) * 100;
    if (!frac.empty()) v += std::stoll(frac) * (frac.size() == 1 ? 10 : 1);
    if (v > kMaxMoney) bad(field, "above the largest amount, " + formatAmount(Amount::money(kMaxMoney)));
    return Amount::money(v);
}

// Quantity: "1.5" (at most five decimals) or an integer count.
Amount quantity(const json& j, const std::string& field) {
    std::int64_t v = 0;
    if (j.is_number_integer()) {
        // Checked before the scaling, which would wrap a large count into a
        // small quantity.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxWholeUnits))
            bad(field, "above the largest quantity, " + std::to_string(kMaxWholeUnits));
        v = j.get<std::int64_t>();
        if (v <= 0) bad(field, "must be above 0");
        v *= Amount::kQuantityScale;
    } else if (j.is_string()) {
        const std::string s = j.get<std::string>();
        const auto dot = s.find('.');
        const std::string whole = s.substr(0, dot);
        std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
        const bool ok = !whole.empty() && whole.size() <= 9 &&
                        whole.find_first_not_of("0123456789") == std::string::npos &&
                        frac.find_first_not_of("0123456789") == std::string::npos &&
                        (dot == std::string::npos || (!frac.empty() && frac.size() <= 5));
        if (!ok) bad(field, "\"" + s + "\" is not a quantity like \"1.5\"");
        frac.resize(5, '0');
        v = std::stoll(whole) * Amount::kQuantityScale + std::stoll(frac);
    } else if (j.is_number_float()) {
        bad(field, "write the quantity as a decimal string (\"0.5\") or an integer, not a floating-point number");
    } else {
        bad(field, "a quantity must be a decimal string or an integer");
    }
    if (v <= 0) bad(field, "must be above 0");
    return Amount::quantity(v);
}

std::uint8_t smallNumber(const json& j, const std::string& field, int lo, int hi) {
    if (!j.is_number_integer()) bad(field, "must be an integer " + std::to_string(lo) + ".." + std::to_string(hi));
    const auto v = j.get<std::int64_t>();
    if (v < lo || v > hi) bad(field, "must be " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<std::uint8_t>(v);
}

// A name from a table, or its number.
std::uint8_t named(const json& j, const std::string& field, const std::map<std::string, std::uint8_t>& names, int lo,
                   int hi) {
    if (j.is_string()) {
        const auto it = names.find(j.get<std::string>());
        if (it == names.end()) {
            std::string all;
            for (const auto& [k, v] : names) all += (all.empty() ? "" : ", ") + k;
            bad(field, "unknown value \"" + j.get<std::string>() + "\" (one of " + all + ")");
        }
        return it->second;
    }
    return smallNumber(j, field, lo, hi);
}

Bytes text(const json& j, const std::string& field) {
    if (!j.is_string()) bad(field, "must be a text");
    return ctl::registerText(j.get<std::string>(), field);
}

PhoneList phones(const json& j, const std::string& field) {
    if (!j.is_array()) bad(field, "must be a list of phone numbers");
    PhoneList out;
    for (std::size_t i = 0; i < j.size(); ++i) out.push_back(text(j[i], field + "[" + std::to_string(i) + "]"));
    return out;
}

void onlyKeys(const json& j, const std::string& field, std::initializer_list<const char*> keys) {
    if (!j.is_object()) bad(field, "must be an object");
    for (const auto& [k, v] : j.items()) {
        bool known = false;
        for (const char* key : keys) known |= k == key;
        if (!known) bad(field + "." + k, "unknown field");
    }
}

const std::map<std::string, std::uint8_t> kOperations{
    {"income", 1}, {"income_return", 2}, {"expense", 3}, {"expense_return", 4}};
const std::map<std::string, std::uint8_t> kTaxSystems{{"osn", 1},  {"usn_income", 2}, {"usn_income_expense", 4},
                                                      {"envd", 8}, {"esn", 16},        {"patent", 32}};
// The rates by the names the register's rate table gives them.
const std::map<std::string, std::uint8_t> kVatRates = [] {
    std::map<std::string, std::uint8_t> m;
    for (const VatRateInfo& r : vatRates()) m.emplace(std::string(r.hostName), r.code);
    return m;
}();

struct Item {
    SimpleReceiptOperation line;
    std::optional<Bytes> markingCode;
};

struct Plan {
    std::uint8_t operation = 1;
    std::uint8_t taxSystem = 1;
    Bytes customerContact;
    std::vector<Item> items;
    std::map<std::uint16_t, Amount> payments;  // by tag
    std::map<std::uint16_t, Amount> vatSums;   // by tag: the rates with a flat tag
    std::map<VatRate, Amount> vatRateSums;     // the rates that go in 1115
    Amount total = Amount::money(0);
    std::optional<std::uint8_t> correctionType;
    std::optional<std::time_t> correctionDate;
    Bytes correctionOrder;
};

Item readItem(const json& j, const std::string& f) {
    onlyKeys(j, f,
             {"name", "price", "quantity", "measure_unit", "vat", "payment_object", "payment_method", "marking_code",
              "sum", "vat_sum", "agent", "supplier"});
    Item it;
    SimpleReceiptOperation& op = it.line;
    if (!j.contains("name")) bad(f + ".name", "missing");
    op.name = text(j["name"], f + ".name");
    if (!j.contains("price")) bad(f + ".price", "missing");
    op.price = money(j["price"], f + ".price");
    op.quantity = j.contains("quantity") ? quantity(j["quantity"], f + ".quantity") : Amount::quantity(100000);
    op.measureUnit = j.contains("measure_unit") ? smallNumber(j["measure_unit"], f + ".measure_unit", 0, 255) : 0;
    if (!isMeasureUnit(*op.measureUnit)) bad(f + ".measure_unit", "not a measure unit code");
    if (!j.contains("vat")) bad(f + ".vat", "missing (\"22%\", \"22/122\", \"10%\", \"none\", ...)");
    op.vatRate = named(j["vat"], f + ".vat", kVatRates, vat::k20, vat::kLast);
    if (j.contains("marking_code")) it.markingCode = text(j["marking_code"], f + ".marking_code");
    op.paymentObject = j.contains("payment_object") ? smallNumber(j["payment_object"], f + ".payment_object", 1, 33)
                                                    : (it.markingCode ? kMarkedObject : kDefaultObject);
    op.paymentMethod =
        j.contains("payment_method") ? smallNumber(j["payment_method"], f + ".payment_method", 1, 7) : kDefaultMethod;
    // price x quantity in full width: a wrapped product would sell another sum.
    constexpr std::int64_t kMaxProduct = kMaxMoney * Amount::kQuantityScale + (Amount::kQuantityScale - 1);
    if (op.price->value() > kMaxProduct / op.quantity.value())
        bad(f, "price x quantity is above the largest amount, " + formatAmount(Amount::money(kMaxMoney)));
    op.sum = j.contains("sum") ? money(j["sum"], f + ".sum") : lineTotal(*op.price, op.quantity);
    if (vatIsTurnover(op.vatRate)) {
        // No VAT to state: computeVat gives these rates' turnover, which is
        // not the item's VAT.
        if (j.contains("vat_sum") && money(j["vat_sum"], f + ".vat_sum").value() != 0)
            bad(f + ".vat_sum", "an item at 0% or without VAT has no VAT sum");
        op.vatSum.reset();
    } else {
        op.vatSum = j.contains("vat_sum") ? money(j["vat_sum"], f + ".vat_sum") : computeVat(op.vatRate, *op.sum);
    }
    if (j.contains("agent")) {
        const json& a = j["agent"];
        const std::string af = f + ".agent";
        onlyKeys(a, af,
                 {"sign", "phones", "operator_phones", "transfer_operator_phones", "operator_name", "operator_inn",
                  "operator_address", "operation"});
        if (!a.contains("sign")) bad(af + ".sign", "missing");
        op.agentSign = smallNumber(a["sign"], af + ".sign", 1, 64);
        if (!isAgentSign(op.agentSign)) bad(af + ".sign", "must be one of 1, 2, 4, 8, 16, 32, 64");
        AgentData d;
        if (a.contains("phones")) d.agentPhones = phones(a["phones"], af + ".phones");
        if (a.contains("operator_phones")) d.operatorPhones = phones(a["operator_phones"], af + ".operator_phones");
        if (a.contains("transfer_operator_phones"))
            d.transferOperatorPhones = phones(a["transfer_operator_phones"], af + ".transfer_operator_phones");
        if (a.contains("operator_name")) d.operatorName = text(a["operator_name"], af + ".operator_name");
        if (a.contains("operator_inn")) d.operatorInn = text(a["operator_inn"], af + ".operator_inn");
        if (a.contains("operator_address")) d.operatorAddress = text(a["operator_address"], af + ".operator_address");
        if (a.contains("operation")) d.agentOperation = text(a["operation"], af + ".operation");
        // Agents for others' goods (16 and up) carry no agent data.
        if (op.agentSign <= 8) op.agentData = d;
    }
    if (j.contains("supplier")) {
        const json& s = j["supplier"];
        const std::string sf = f + ".supplier";
        onlyKeys(s, sf, {"inn", "name", "phones"});
        SupplierData d;
        if (s.contains("name")) d.supplierName = text(s["name"], sf + ".name");
        if (s.contains("phones")) d.supplierPhones = phones(s["phones"], sf + ".phones");
        if (s.contains("inn")) op.supplierInn = text(s["inn"], sf + ".inn");
        op.supplierData = d;
    }
    // The storage refuses an agent's item that does not name its supplier.
    if (op.agentSign != 0 && (!op.supplierData || op.supplierInn.empty()))
        bad(f + ".supplier", "an agent's item names its supplier (inn and name)");
    // The register's own line check, before anything is sent.
    rc::Code code = rc::Ok;
    if (it.markingCode) {
        op.productCode = parseMarkingCode(*it.markingCode).productCode;
        ReceiptOperation marked(op);
        MarkingCode mc;
        mc.parsed = parseMarkingCode(*it.markingCode);
        mc.unit = op.measureUnit;
        marked.markingCode = mc;
        marked.validate(code);
    } else {
        op.validate(code);
    }
    if (code != rc::Ok) bad(f, "the register would refuse this line: " + ctl::errorText(false, code, 0));
    return it;
}

std::time_t localDate(const std::string& s, const std::string& field) {
    std::tm tm{};
    std::istringstream in(s);
    in >> std::get_time(&tm, "%Y-%m-%d");
    if (in.fail() || s.size() != 10) bad(field, "a date like \"2024-03-05\"");
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

Plan readPlan(const json& j) {
    onlyKeys(j, "receipt", {"operation", "tax_system", "customer_contact", "items", "payments", "correction"});
    Plan p;
    if (!j.contains("operation")) bad("operation", "missing (income, income_return, expense or expense_return)");
    p.operation = named(j["operation"], "operation", kOperations, 1, 4);
    if (!j.contains("tax_system")) bad("tax_system", "missing (osn, usn_income, usn_income_expense, envd, esn, patent)");
    p.taxSystem = named(j["tax_system"], "tax_system", kTaxSystems, 1, 32);
    if (j.contains("customer_contact")) p.customerContact = text(j["customer_contact"], "customer_contact");
    if (!j.contains("items") || !j["items"].is_array() || j["items"].empty())
        bad("items", "a non-empty list of items is required");
    for (std::size_t i = 0; i < j["items"].size(); ++i)
        p.items.push_back(readItem(j["items"][i], "items[" + std::to_string(i) + "]"));

    std::map<VatRate, Amount> byRate;
    for (const Item& it : p.items) {
        p.total += it.line.lineSum();
        if (p.total.value() > kMaxMoney)
            bad("items", "the total is above the largest amount, " + formatAmount(Amount::money(kMaxMoney)));
        byRate[it.line.vatRate] += it.line.lineSum();
    }
    for (const auto& [rate, sum] : byRate) {
        if (const std::uint16_t t = vatTotalTag(rate)) p.vatSums[t] = computeVat(rate, sum);
        else p.vatRateSums[rate] = computeVat(rate, sum);
    }
    // A receipt whose VAT sums all stand in 1115 carries a 0% turnover of
    // 0 as well, as the receipts the tax service publishes do.
    if (p.vatSums.empty() && !p.vatRateSums.empty()) p.vatSums[tag::kVat0Sum] = Amount::money(0);

    if (j.contains("payments")) {
        const json& pay = j["payments"];
        onlyKeys(pay, "payments", {"cash", "electronic", "advance", "credit", "other"});
        const std::pair<const char*, std::uint16_t> kinds[] = {{"cash", tag::kCashSum},
                                                               {"electronic", tag::kElectronicSum},
                                                               {"advance", tag::kPrepaymentSum},
                                                               {"credit", tag::kCreditSum},
                                                               {"other", tag::kCounterOfferSum}};
        Amount paid = Amount::money(0);
        for (const auto& [name, t] : kinds) {
            if (!pay.contains(name)) continue;
            p.payments[t] = money(pay[name], std::string("payments.") + name);
            paid += p.payments[t];
        }
        if (!(paid == p.total))
            bad("payments", "add up to " + formatAmount(paid) + ", the items to " + formatAmount(p.total));
    } else {
        p.payments[tag::kCashSum] = p.total;
    }

    if (j.contains("correction")) {
        const json& c = j["correction"];
        onlyKeys(c, "correction", {"type", "date", "order_number"});
        p.correctionType = kCorrectionBySelf;
        if (c.contains("type")) {
            const json& t = c["type"];
            if (!t.is_string() || (t != "self" && t != "order")) bad("correction.type", "\"self\" or \"order\"");
            p.correctionType = t == "order" ? kCorrectionByOrder : kCorrectionBySelf;
        }
        if (c.contains("date")) {
            if (!c["date"].is_string()) bad("correction.date", "a date like \"2024-03-05\"");
            p.correctionDate = localDate(c["date"].get<std::string>(), "correction.date");
        }
        if (c.contains("order_number")) p.correctionOrder = text(c["order_number"], "correction.order_number");
        // The storage refuses a basis without its date, and one by order
        // without the order.
        if (!p.correctionDate) bad("correction.date", "missing (the date of the settlement corrected)");
        if (p.correctionType == kCorrectionByOrder && p.correctionOrder.empty())
            bad("correction.order_number", "a correction by order names the order");
    }
    return p;
}

// ---- the receipt's TLVs ----

struct CashierTags {
    Bytes name;  // 1021
    Bytes inn;   // 1203
};

TlvList headTlvs(const Plan& p, const CashierTags& cashier) {
    TlvList l{Tlv().setByte(tag::kOperationType, p.operation), Tlv().setByte(tag::kTaxSystem, p.taxSystem)};
    if (!cashier.name.empty()) l.push_back(Tlv().setString(tag::kCashierName, cashier.name));
    if (!cashier.inn.empty()) l.push_back(Tlv().setString(tag::kCashierInn, cashier.inn));
    if (!p.customerContact.empty()) l.push_back(Tlv().setString(tag::kCustomerContact, p.customerContact));
    if (p.correctionType) {
        l.push_back(Tlv().setByte(tag::kCorrectionType, *p.correctionType));
        TlvList basis;
        if (p.correctionDate) basis.push_back(Tlv().setUnixTime(tag::kCorrectionDate, static_cast<std::uint32_t>(*p.correctionDate)));
        if (!p.correctionOrder.empty()) basis.push_back(Tlv().setString(tag::kCorrectionOrder, p.correctionOrder));
        l.push_back(Tlv().setStlv(tag::kCorrectionBasis, basis));
    }
    for (const Item& it : p.items)
        if (!it.markingCode) l.push_back(it.line.toTlv());
    return l;
}

// Whole records in parts the register takes in one frame; nothing when one
// record alone is too large (a TLV length is 16 bits, a frame less).
std::optional<std::vector<Bytes>> framed(const TlvList& list) {
    std::vector<Bytes> parts(1);
    for (const Tlv& t : list) {
        if (t.value.size() > kMaxDataPerFrame - kTlvHeaderSize) return std::nullopt;
        const Bytes b = t.serialize();
        if (parts.back().size() + b.size() > kMaxDataPerFrame) parts.emplace_back();
        parts.back() += b;
    }
    return parts;
}

Bytes markedTlvs(const Item& it) {
    const Tlv goods = Tlv().setStlv(tag::kMarkedGoodsData, {Tlv().setString(tag::kMarkingCode, *it.markingCode),
                                                            Tlv().setByte(tag::kMeasureUnit, *it.line.measureUnit)});
    return serialize(TlvList{goods, it.line.toTlv()});
}

TlvList closingTlvs(const Plan& p) {
    TlvList l;
    for (const auto& [t, a] : p.payments) l.push_back(Tlv().setMoney(t, a));
    for (const auto& [t, a] : p.vatSums) l.push_back(Tlv().setMoney(t, a));
    if (!p.vatRateSums.empty()) l.push_back(vatRateSumsTlv(p.vatRateSums));
    return l;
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
    (void)readPlan(j);
    const Bytes login = authPrefix(opts);
    if (o.cashierInn && (o.cashierInn->empty() || o.cashierInn->size() > 12 ||
                         o.cashierInn->find_first_not_of("0123456789") != std::string::npos))
        ctl::usageError("--cashier-inn: a taxpayer number of 10 or 12 digits");

    // Line sums rounded as the register rounds, and the cashier's name; then
    // the sums are worked out again.
    useRegisterRounding(opts, login);
    const CashierTags cashier = cashierTags(opts, o, login);
    const Plan p = readPlan(j);
    TlvList head = headTlvs(p, cashier);
    const auto headParts = framed(head);
    const auto closingParts = framed(closingTlvs(p));
    if (!headParts || !closingParts) ctl::usageError("a record of the receipt does not fit in one frame");
    for (const Item& it : p.items)
        if (it.markingCode && markedTlvs(it).size() > kMaxDataPerFrame)
            ctl::usageError("a marked item does not fit in one frame");
    // The storage's format table, before the register hears of the receipt
    // (marked goods are allowed or not by the registration, which the
    // register judges).
    const tlvformat::Context format{tlvformat::kReceipt, true, {}};
    if (const auto f = tlvformat::check(serialize(head) + serialize(closingTlvs(p)), format))
        ctl::usageError("the storage would refuse this receipt: " + f.why);
    for (const Item& it : p.items)
        if (it.markingCode)
            if (const auto f = tlvformat::check(markedTlvs(it), format))
                ctl::usageError("the storage would refuse a marked item: " + f.why);
    // Read once: the QR string needs it after the finish.
    const auto fn = execOnRegister(opts, kFsNumber);

    Bytes begin = login + Bytes(kLeadingBytes, '\0');
    const std::uint8_t printByte = o.noPrint ? 0 : static_cast<std::uint8_t>(kPrint | (o.progressive ? kProgressive : 0));
    begin.push_back(static_cast<char>(printByte));
    ctl::failOn(opts, execOnRegister(opts, p.correctionType ? kBeginCorrection : kBeginReceipt, begin));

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
    Bytes finish(kLeadingBytes, '\0');
    finish.push_back(static_cast<char>(p.operation));
    for (std::size_t i = 0; i < kTotalBytes; ++i)
        finish.push_back(static_cast<char>((static_cast<std::uint64_t>(p.total.value()) >> (8 * i)) & 0xFF));
    const auto fin = tryOnRegister(opts, kFinishReceipt, finish, why);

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
