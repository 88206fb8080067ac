// Reading the receipt JSON and building its TLVs; see receipt_plan.h.
#include "receiptplan/receipt_plan.h"

#include <iomanip>
#include <set>
#include <sstream>

#include "base/cp866.h"
#include "codec/marking_code.h"
#include "codec/rounding_mode.h"
#include "codec/tlv_format.h"
#include "codec/tlv_tags.h"
#include "hostclient/result_text.h"
#include "receipts/receipt_doc.h"

namespace receiptplan {

namespace {

using nlohmann::json;

// Width of the total in the finish data. kMaxMoney is the largest value that five bytes hold, so
// the two have to change together.
constexpr std::size_t kTotalBytes = 5;
constexpr std::uint8_t kCorrectionBySelf = 0;
constexpr std::uint8_t kCorrectionByOrder = 1;
constexpr std::uint8_t kDefaultObject = 1;        // goods
constexpr std::uint8_t kMarkedObject = 33;        // marked goods
constexpr std::uint8_t kDefaultMethod = 4;        // full settlement
constexpr std::size_t kTlvHeaderSize = 4;  // tag and length

// Every amount goes to the register in at most five bytes (the finish's
// total); the largest quantity is the one its text form can write.
constexpr std::int64_t kMaxMoney = 0xFF'FFFF'FFFF;
// Nine digits, the same limit quantity() sets on the whole part of its text form.
constexpr std::int64_t kMaxWholeUnits = 999'999'999;

// Being noreturn, it lets the code after a failed check rely on the checked value, as named() does
// when it uses its iterator.
[[noreturn]] void bad(const std::string& field, const std::string& why) { throw InputError(field, why); }

// The options of the readPlan call in progress (one thread reads one plan).
thread_local const ReadOptions* readOptions = nullptr;

// A first pass only counts the characters without a CP866 byte and keeps the first one for the
// message; the conversion itself is the last line. With neither strictText nor warn set, the loss
// goes unreported.
Bytes registerText(std::string_view utf8, const std::string& what) {
    std::size_t lost = 0;
    std::string first;
    for (std::size_t i = 0; i < utf8.size();) {
        // nextCodePoint moves i on, so the start is kept to cut the character's original UTF-8
        // bytes out for the message.
        const std::size_t at = i;
        const char32_t cp = cp866::nextCodePoint(utf8, i);
        if (cp == 0xFFFFFFFF || cp866::fromCodePoint(cp) < 0) {
            if (lost++ == 0) first = std::string(utf8.substr(at, i - at));
        }
    }
    if (lost > 0) {
        const std::string msg = std::to_string(lost) + " character(s) of the " + what +
                                " have no CP866 form (first: \"" + first + "\")";
        // Strict mode throws before the warning is reached, so a text is either refused or warned
        // about, not both.
        if (readOptions && readOptions->strictText) bad(what, msg);
        if (readOptions && readOptions->warn) readOptions->warn("warning: " + msg + " and are sent as '?'");
    }
    return cp866::fromUtf8(utf8);
}


// Money: "89.50" (at most two decimals) or integer kopecks.
Amount money(const json& j, const std::string& field) {
    if (j.is_number_integer()) {
        // Tested as unsigned first: a value above the signed 64-bit range would turn negative in
        // the get below and be reported as a negative amount.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxMoney))
            bad(field, "above the largest amount, " + formatAmount(Amount::money(kMaxMoney)));
        const auto v = j.get<std::int64_t>();
        if (v < 0) bad(field, "must not be negative");
        return Amount::money(v);
    }
    // A value such as 89.10 has no exact binary form, so taking it would mean guessing the kopecks
    // by rounding.
    if (j.is_number_float())
        bad(field, "write amounts as a decimal string (\"89.50\") or integer kopecks, not a floating-point number");
    if (!j.is_string()) bad(field, "an amount must be a decimal string or integer kopecks");
    const std::string s = j.get<std::string>();
    const auto dot = s.find('.');
    // Without a dot, find returns npos and substr takes the whole string.
    const std::string whole = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    // Refuses "", ".5", "5.", "-1", "1.234" and a second dot. Fifteen digits at most keep both
    // stoll and the multiplication by 100 within 64 bits, so the limit below is tested on a true
    // value.
    const bool digits = !whole.empty() && whole.size() <= 15 &&
                        whole.find_first_not_of("0123456789") == std::string::npos &&
                        frac.find_first_not_of("0123456789") == std::string::npos &&
                        (dot == std::string::npos || (!frac.empty() && frac.size() <= 2));
    if (!digits) bad(field, "\"" + s + "\" is not an amount like \"89.50\"");
    std::int64_t v = std::stoll(whole) * 100;
    // A single decimal digit counts tens of kopecks: "89.5" gives 8900 + 5 * 10 = 8950, while
    // "89.05" gives 8900 + 5 = 8905.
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
        // Nine whole digits and five decimals stay far inside 64 bits after scaling, so this
        // branch needs no separate upper limit.
        const bool ok = !whole.empty() && whole.size() <= 9 &&
                        whole.find_first_not_of("0123456789") == std::string::npos &&
                        frac.find_first_not_of("0123456789") == std::string::npos &&
                        (dot == std::string::npos || (!frac.empty() && frac.size() <= 5));
        if (!ok) bad(field, "\"" + s + "\" is not a quantity like \"1.5\"");
        // Padding on the right gives each digit its place: "1.5" becomes "50000" and the value
        // 150000, "1.05" becomes "05000" and the value 105000.
        frac.resize(5, '0');
        v = std::stoll(whole) * Amount::kQuantityScale + std::stoll(frac);
    } else if (j.is_number_float()) {
        bad(field, "write the quantity as a decimal string (\"0.5\") or an integer, not a floating-point number");
    } else {
        bad(field, "a quantity must be a decimal string or an integer");
    }
    // Catches the text forms of zero, such as "0" and "0.00000". readItem divides by the quantity
    // and relies on it being above 0.
    if (v <= 0) bad(field, "must be above 0");
    return Amount::quantity(v);
}

// The cast is lossless only while lo is at least 0 and hi at most 255. Under the same condition an
// unsigned value too large for 64 signed bits is refused, because it arrives here as a negative
// number.
std::uint8_t smallNumber(const json& j, const std::string& field, int lo, int hi) {
    if (!j.is_number_integer()) bad(field, "must be an integer " + std::to_string(lo) + ".." + std::to_string(hi));
    const auto v = j.get<std::int64_t>();
    if (v < lo || v > hi) bad(field, "must be " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<std::uint8_t>(v);
}

// A name from a table, or its number.
std::uint8_t named(const json& j, const std::string& field, const std::map<std::string, std::uint8_t>& names, int lo,
                   int hi) {
    // Names have to match exactly, case included. The message lists the accepted names in the
    // map's sorted order.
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
    return registerText(j.get<std::string>(), field);
}

// Each number gets its index in the path, so a bad second one is reported as, for example,
// "items[0].supplier.phones[1]".
PhoneList phones(const json& j, const std::string& field) {
    if (!j.is_array()) bad(field, "must be a list of phone numbers");
    PhoneList out;
    for (std::size_t i = 0; i < j.size(); ++i) out.push_back(text(j[i], field + "[" + std::to_string(i) + "]"));
    return out;
}

// Refuses unknown keys because a misspelt optional one would otherwise be passed over and its
// default used: a mistyped "quantity" would sell one unit without a word.
void onlyKeys(const json& j, const std::string& field, std::initializer_list<const char*> keys) {
    if (!j.is_object()) bad(field, "must be an object");
    for (const auto& [k, v] : j.items()) {
        bool known = false;
        for (const char* key : keys) known |= k == key;
        if (!known) bad(field + "." + k, "unknown field");
    }
}

// These numbers go unchanged into the operation type of the head and into the finish data.
const std::map<std::string, std::uint8_t> kOperations{
    {"income", 1}, {"income_return", 2}, {"expense", 3}, {"expense_return", 4}};
const std::map<std::string, std::uint8_t> kTaxSystems{{"osn", 1},  {"usn_income", 2}, {"usn_income_expense", 4},
                                                      {"envd", 8}, {"esn", 16},        {"patent", 32}};
// The rates by the names the register's rate table gives them.
const std::map<std::string, std::uint8_t> kVatRates = [] {
    // Filled during static initialization, so vatRates() must not depend on objects of other
    // source files that are set up at run time. If two rates shared a name, emplace would keep the
    // first.
    std::map<std::string, std::uint8_t> m;
    for (const VatRateInfo& r : vatRates()) m.emplace(std::string(r.hostName), r.code);
    return m;
}();

// Builds one line in the order its values depend on each other: price and quantity, then the sum,
// then the VAT, then agent and supplier, and last the register's check on the finished line. `f`
// is the item's path and starts every error's field name.
Item readItem(const json& j, const std::string& f) {
    onlyKeys(j, f,
             {"name", "price", "quantity", "measure_unit", "vat", "payment_object", "payment_method", "marking_code",
              "sum", "vat_sum", "agent", "supplier"});
    Item it;
    // A reference into `it`, so everything set through op is already part of the returned item.
    SimpleReceiptOperation& op = it.line;
    if (!j.contains("name")) bad(f + ".name", "missing");
    op.name = text(j["name"], f + ".name");
    if (!j.contains("price")) bad(f + ".price", "missing");
    op.price = money(j["price"], f + ".price");
    // The default is one unit, the same value that "1" reads as: 100000 steps of 0.00001.
    op.quantity = j.contains("quantity") ? quantity(j["quantity"], f + ".quantity") : Amount::quantity(100000);
    op.measureUnit = j.contains("measure_unit") ? smallNumber(j["measure_unit"], f + ".measure_unit", 0, 255) : 0;
    // The range above only ensures a byte; this test decides whether the code exists. The unit is
    // set in either case, and markedTlvs relies on that when it dereferences it.
    if (!isMeasureUnit(*op.measureUnit)) bad(f + ".measure_unit", "not a measure unit code");
    if (!j.contains("vat")) bad(f + ".vat", "missing (\"22%\", \"22/122\", \"10%\", \"none\", ...)");
    op.vatRate = named(j["vat"], f + ".vat", kVatRates, vat::k20, vat::kLast);
    if (j.contains("marking_code")) it.markingCode = text(j["marking_code"], f + ".marking_code");
    // The default depends on whether there is a marking code, so that field has to be read before
    // this one.
    op.paymentObject = j.contains("payment_object") ? smallNumber(j["payment_object"], f + ".payment_object", 1, 33)
                                                    : (it.markingCode ? kMarkedObject : kDefaultObject);
    op.paymentMethod =
        j.contains("payment_method") ? smallNumber(j["payment_method"], f + ".payment_method", 1, 7) : kDefaultMethod;
    // price x quantity in full width: a wrapped product would sell another sum.
    constexpr std::int64_t kMaxProduct = kMaxMoney * Amount::kQuantityScale + (Amount::kQuantityScale - 1);
    // Dividing the limit avoids forming a product that could overflow. The limit includes the
    // fraction of a kopeck that scaling leaves over. With quantity "2" (200000) the highest price
    // that passes is 549755813887 kopecks, which makes a sum of 1099511627774, just within
    // kMaxMoney.
    if (op.price->value() > kMaxProduct / op.quantity.value())
        bad(f, "price x quantity is above the largest amount, " + formatAmount(Amount::money(kMaxMoney)));
    // A stated sum takes the place of price x quantity. It has to be settled before the VAT, which
    // is computed from it and not from the price.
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
        // The range check lets through numbers such as 3, which combine several signs; an item
        // carries exactly one.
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
        // The supplier's INN is a field of the line itself, while name and phones travel in
        // SupplierData.
        if (s.contains("inn")) op.supplierInn = text(s["inn"], sf + ".inn");
        op.supplierData = d;
    }
    // The storage refuses an agent's item that does not name its supplier.
    if (op.agentSign != 0 && (!op.supplierData || op.supplierInn.empty()))
        bad(f + ".supplier", "an agent's item names its supplier (inn and name)");
    // The register's own line check, before anything is sent.
    rc::Code code = rc::Ok;
    if (it.markingCode) {
        // Set before the copy below is made, so that the line being checked and the line being
        // returned carry the same product code.
        op.productCode = parseMarkingCode(*it.markingCode).productCode;
        // This copy serves only the check. The item keeps the simple line and the raw code, from
        // which markedTlvs later builds what is sent.
        ReceiptOperation marked(op);
        MarkingCode mc;
        mc.parsed = parseMarkingCode(*it.markingCode);
        mc.unit = op.measureUnit;
        marked.markingCode = mc;
        marked.validate(code);
    } else {
        op.validate(code);
    }
    if (code != rc::Ok) bad(f, std::string("the register would refuse this line: error ") + std::to_string(code) + " (" + hostclient::resultMeaning(code) + ")");
    return it;
}

std::time_t localDate(const std::string& s, const std::string& field) {
    std::tm tm{};
    std::istringstream in(s);
    in >> std::get_time(&tm, "%Y-%m-%d");
    // get_time also accepts shorter forms such as "2024-3-5", and it leaves trailing text unread;
    // the length of ten rules both out.
    if (in.fail() || s.size() != 10) bad(field, "a date like \"2024-03-05\"");
    // Minus one lets mktime find out whether summer time applies. The 0 left by the initialization
    // would move midnight of a summer date by an hour. The result is midnight in the time zone of
    // the process.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

Plan readPlan(const json& j, const ReadOptions& opts, std::initializer_list<const char*> ignored) {
    // The previous pointer is kept so that a readPlan call made from within another, for instance
    // by its warn callback, leaves the outer one's options in force.
    const ReadOptions* const outer = readOptions;
    readOptions = &opts;
    // A destructor does the reset because most checks below leave by exception; otherwise
    // readOptions would go on pointing at options that may no longer exist.
    struct Restore {
        const ReadOptions* o;
        ~Restore() { readOptions = o; }
    } restore{outer};
    if (!j.is_object()) bad("receipt", "must be an object");
    // The same test as onlyKeys, written out because the caller's own keys have to pass and
    // because top-level paths have no prefix.
    for (const auto& [k, v] : j.items()) {
        bool known = false;
        for (const char* key : {"operation", "tax_system", "customer_contact", "items", "payments", "correction"})
            known |= k == key;
        for (const char* key : ignored) known |= k == key;
        if (!known) bad(k, "unknown field");
    }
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

    // VAT is computed once for the summed turnover of each rate, so it is rounded per rate. It can
    // differ by kopecks from the items' VAT sums added up, and a stated vat_sum has no part in it.
    std::map<VatRate, Amount> byRate;
    for (const Item& it : p.items) {
        p.total += it.line.lineSum();
        // Tested within the loop, so a long list is refused at the item that passes the limit.
        // finishData depends on this, as it writes only five bytes of the total.
        if (p.total.value() > kMaxMoney)
            bad("items", "the total is above the largest amount, " + formatAmount(Amount::money(kMaxMoney)));
        byRate[it.line.vatRate] += it.line.lineSum();
    }
    for (const auto& [rate, sum] : byRate) {
        // A tag of 0 means that the rate has no flat tag, and its sum then goes by rate into 1115.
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
        // Only kinds that are present get an entry; one stated as 0 is kept as a payment of 0.
        for (const auto& [name, t] : kinds) {
            if (!pay.contains(name)) continue;
            p.payments[t] = money(pay[name], std::string("payments.") + name);
            paid += p.payments[t];
        }
        // The match has to be exact, since no change is worked out: for items of 89.50, cash 50.00
        // with electronic 39.50 passes, and cash 100.00 is refused.
        if (!(paid == p.total))
            bad("payments", "add up to " + formatAmount(paid) + ", the items to " + formatAmount(p.total));
    } else {
        p.payments[tag::kCashSum] = p.total;
    }

    if (j.contains("correction")) {
        const json& c = j["correction"];
        onlyKeys(c, "correction", {"type", "date", "order_number"});
        // Having a type at all is what marks the plan as a correction: headTlvs adds the
        // correction records only if it is set. So it gets a value even when the input names none.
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

// Empty texts are left out instead of being sent as empty records. The cashier comes in separately
// because it is not part of the plan.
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
        // Date and order number are nested in one structured record, while the correction type
        // stands beside it at the top level.
        l.push_back(Tlv().setStlv(tag::kCorrectionBasis, basis));
    }
    // Marked items are skipped here because each is sent on its own, in the form markedTlvs gives
    // it. Adding them here too would sell them twice.
    for (const Item& it : p.items)
        if (!it.markingCode) l.push_back(it.line.toTlv());
    return l;
}

// Whole records in parts the register takes in one frame; nothing when one
// record alone is too large (a TLV length is 16 bits, a frame less).
std::optional<std::vector<Bytes>> framed(const TlvList& list) {
    // Starts with one empty part so that back() is valid. An empty list therefore yields one part
    // without data, not an empty vector.
    std::vector<Bytes> parts(1);
    for (const Tlv& t : list) {
        // Tested before serialize, so a length that 16 bits cannot hold is never written. The
        // largest value that passes has 2000 - 4 = 1996 bytes.
        if (t.value.size() > kMaxDataPerFrame - kTlvHeaderSize) return std::nullopt;
        const Bytes b = t.serialize();
        // Records keep their order and are never split. Sizes 1200, 700 and 300 give a part of
        // 1900 and a part of 300, as the third would bring the first part to 2200.
        if (parts.back().size() + b.size() > kMaxDataPerFrame) parts.emplace_back();
        parts.back() += b;
    }
    return parts;
}

// Call it only for an item with a marking code, since the code is dereferenced untested. The goods
// record comes before the line, and both make up one block of data.
Bytes markedTlvs(const Item& it) {
    const Tlv goods = Tlv().setStlv(tag::kMarkedGoodsData, {Tlv().setString(tag::kMarkingCode, *it.markingCode),
                                                            Tlv().setByte(tag::kMeasureUnit, *it.line.measureUnit)});
    return serialize(TlvList{goods, it.line.toTlv()});
}

// The maps are ordered by tag, so the records come out in the same order whatever order the input
// had.
TlvList closingTlvs(const Plan& p) {
    TlvList l;
    for (const auto& [t, a] : p.payments) l.push_back(Tlv().setMoney(t, a));
    for (const auto& [t, a] : p.vatSums) l.push_back(Tlv().setMoney(t, a));
    if (!p.vatRateSums.empty()) l.push_back(vatRateSumsTlv(p.vatRateSums));
    return l;
}

// The length of `login` is not checked here; the caller has to supply its fixed five bytes, or
// what follows is shifted.
Bytes beginData(const Bytes& login, std::uint8_t printByte) {
    Bytes b = login + Bytes(kLeadingBytes, '\0');
    b.push_back(static_cast<char>(printByte));
    return b;
}

Bytes finishData(const Plan& p) {
    Bytes finish(kLeadingBytes, '\0');
    finish.push_back(static_cast<char>(p.operation));
    // Lowest byte first: a total of 89.50 is 8950, or 0x22F6, and is written as F6 22 00 00 00.
    for (std::size_t i = 0; i < kTotalBytes; ++i)
        finish.push_back(static_cast<char>((static_cast<std::uint64_t>(p.total.value()) >> (8 * i)) & 0xFF));
    return finish;
}

// Builds the same records that are sent later, so it has to be given the cashier that headTlvs
// will get. The parts framed returns are dropped; only whether it succeeds matters here.
void checkSendable(const Plan& p, const CashierTags& cashier) {
    const TlvList head = headTlvs(p, cashier);
    const TlvList closing = closingTlvs(p);
    // Comes before the format check, which serializes the records whole and so needs their lengths
    // to be known to fit.
    if (!framed(head) || !framed(closing)) bad("receipt", "a record of the receipt does not fit in one frame");
    for (std::size_t i = 0; i < p.items.size(); ++i)
        if (p.items[i].markingCode && markedTlvs(p.items[i]).size() > kMaxDataPerFrame)
            bad("items[" + std::to_string(i) + "]", "a marked item does not fit in one frame");
    // The storage's format table (marked goods are allowed or not by the
    // registration, which the register judges).
    const tlvformat::Context format{tlvformat::kReceipt, true, {}};
    if (const auto f = tlvformat::check(serialize(head) + serialize(closing), format))
        bad("receipt", "the storage would refuse this receipt: " + f.why);
    // Marked items are checked one by one, as each is a block of its own and not part of the head.
    for (std::size_t i = 0; i < p.items.size(); ++i)
        if (p.items[i].markingCode)
            if (const auto f = tlvformat::check(markedTlvs(p.items[i]), format))
                bad("items[" + std::to_string(i) + "]", "the storage would refuse a marked item: " + f.why);
}

// Makes the file's own money() available to callers. It converts no text to CP866, so it works
// outside a readPlan call.
Amount readMoney(const json& j, const std::string& field) { return money(j, field); }

json parseJson(const std::string& text) {
    // Keys seen in each object still open.
    std::vector<std::set<std::string>> open;
    // Only the first repeated key is kept, and it is reported once parsing has ended; a text that
    // is also malformed gets the syntax error.
    std::optional<std::string> repeated;
    // Repetition has to be caught during parsing, because the finished object holds a single value
    // per key and shows no trace of the other.
    const json::parser_callback_t noRepeats = [&open, &repeated](int, json::parse_event_t event, json& parsed) {
        using E = json::parse_event_t;
        // Each open object has its own set, so "name" in two items is no repetition, while "name"
        // twice in one item is.
        if (event == E::object_start) {
            open.emplace_back();
        } else if (event == E::object_end) {
            if (!open.empty()) open.pop_back();
        } else if (event == E::key && !open.empty() && !repeated) {
            const std::string key = parsed.get<std::string>();
            if (!open.back().insert(key).second) repeated = key;
        }
        // Returning false would drop the value from the result; the callback only watches.
        return true;
    };
    json j;
    try {
        j = json::parse(text, noRepeats);
    } catch (const json::exception& e) {
        throw JsonError(std::string("not JSON: ") + e.what());
    }
    if (repeated) throw JsonError("the key \"" + *repeated + "\" appears twice in one object");
    return j;
}

}  // namespace receiptplan
