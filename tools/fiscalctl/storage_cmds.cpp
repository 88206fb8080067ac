// fiscalctl subcommands for the storage's archive, copies of documents and
// the cash drawer: doc, ticket, reg-report, copy, copy-reg, audit, cash (in,
// out), shift times. Archive answers are decoded with the register's own archive
// document classes. Commands that name a cashier log in with the global
// --cashier/--password.
#include <cmath>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/cashiers.h"
#include "base/text_utils.h"
#include "core/cash_status.h"
#include "base/cp866.h"
#include "base/result_codes.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "fs/fs_archive.h"
#include "fs/fs_driver.h"
#include "fs/fs_msg.h"
#include "codec/fs_status.h"
#include "subcommand.h"
#include "user_input.h"

namespace {

using json = nlohmann::json;

// These codes travel as the command of an exec call, the same call that carries the storage's own
// fs::cmd codes in the audit; the data behind each code are laid out by the subcommand that sends
// it.
constexpr std::uint16_t kArchiveDocument = 0x40;
constexpr std::uint16_t kOfdTicket = 0x41;
constexpr std::uint16_t kRegistrationResult = 0x43;
constexpr std::uint16_t kShiftTimes = 0x100;
constexpr std::uint16_t kCopy = 0x105;
constexpr std::uint16_t kCopyRegistration = 0x106;
constexpr std::uint16_t kCashStatus = 0x1A2;
constexpr std::uint16_t kCashIn = 0x1A3;
constexpr std::uint16_t kCashOut = 0x1A4;
// doc and ticket append this byte after the document number and send nothing in its place when the
// data are only to be read. reg-report has a fixed place for it before the number and sends 0
// there instead.
constexpr std::uint8_t kPrintByte = 0x01;
constexpr const char* kTimeFormat = "%d.%m.%Y %H:%M";

// The login has to lead the data: callers join the document number, the sum or the print byte
// behind it.
Bytes authPrefix(const CtlOptions& opts) { return ctl::loginPrefix(opts, true); }

Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}

// "100", "100.5", "100.50" -> kopecks; nothing for anything else.
std::optional<std::int64_t> parseRoubles(const std::string& text) {
    // Without a dot, find gives npos, and substr(0, npos) then takes the entire text as roubles.
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Fifteen digits keep the arithmetic below in range: 999999999999999 * 100 is far under the
    // limit of int64, so neither stoll nor the product can overflow. "100." and ".5" are refused
    // here too, as each side of a dot needs a digit.
    if (whole.empty() || whole.size() > 15 || frac.size() > 2 || (dot != std::string::npos && frac.empty()))
        return std::nullopt;
    // stoll alone would take a leading sign or blank and stop quietly at the first letter, so "-5"
    // or "5x" must be turned away before it runs.
    if (whole.find_first_not_of("0123456789") != std::string::npos ||
        frac.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::int64_t kopecks = std::stoll(whole) * 100;
    // One decimal counts tens of kopecks: "100.5" gives 10000 + 5 * 10 = 10050, while "100.05"
    // gives 10000 + 5 * 1 = 10005.
    if (!frac.empty()) kopecks += std::stoll(frac) * (frac.size() == 1 ? 10 : 1);
    return kopecks;
}

// A time of 0 counts as absent and shows as "-" instead of a date in 1970. The text follows the
// time zone of the machine running fiscalctl, which is why the JSON objects carry the Unix seconds
// beside it.
std::string timeText(std::time_t t) { return t == 0 ? std::string("-") : textutil::formatLocalTime(t, kTimeFormat); }
// dump() of nlohmann::json throws on a string that is not valid UTF-8, so the register's texts
// must pass through here before they enter a json value.
std::string text(BytesView cp866Text) { return cp866::toUtf8(cp866Text); }
// For JSON numbers only: 10050 becomes 100.5. Sums are kept and sent as whole kopecks, and text
// output formats them from those.
double roubles(std::int64_t kopecks) { return static_cast<double>(kopecks) / 100.0; }

// Printed blocks as UTF-8 lines, the two columns of a line split by two blanks.
std::vector<std::string> printedLines(const std::vector<PrintBuffer>& blocks) {
    std::vector<std::string> out;
    for (const PrintBuffer& b : blocks)
        for (const Bytes& l : b.lines) {
            std::string line = text(l);
            // The search runs on the converted line, which is sound because a tab byte cannot
            // occur inside a multi-byte UTF-8 character. Just the first tab is replaced.
            if (const auto tab = line.find('\t'); tab != std::string::npos) line.replace(tab, 1, "  ");
            out.push_back(line);
        }
    return out;
}

// Builds the fields common to all documents, then adds more for each class the object proves to be
// by dynamic_cast. The casts are independent tests, not a chain, so one document can collect the
// fields of several classes. json sorts its keys, so the order of the assignments does not affect
// the output.
json documentJson(const FsArchiveReportBase& d) {
    json j{{"type", d.docType},
           {"documentNumber", d.documentNumber},
           {"dateTime", timeText(d.dateTime)},
           {"unixTime", static_cast<std::int64_t>(d.dateTime)},
           {"fiscalSign", d.fiscalSign},
           {"ticketReceived", d.ticketReceived}};
    if (const auto* c = dynamic_cast<const FsArchiveReportCheck*>(&d)) {
        j["operationType"] = c->operationType;
        // Roubles here, whereas auditEntry gives the same total in kopecks; a reader of both JSON
        // forms must not mix them.
        j["total"] = roubles(c->total().value());
        j["correction"] = c->isCorrection != 0;
        j["strictForm"] = c->isBso != 0;
    }
    if (dynamic_cast<const FsArchiveReportCycleOpen*>(&d)) j["shiftNumber"] = d.shiftNumber();
    if (const auto* s = dynamic_cast<const FsArchiveReportCycleState*>(&d)) {
        j["pendingCount"] = s->pendingCount;
        // A date of 0 means there is none to show; without the test it would be formatted as a day
        // in 1970.
        j["firstPendingDate"] = s->firstPendingDate ? textutil::formatLocalTime(s->firstPendingDate, "%d.%m.%Y") : "-";
    }
    if (const auto* r = dynamic_cast<const FsArchiveRegReport*>(&d)) {
        j["inn"] = text(r->inn);
        j["regNumber"] = text(r->regNumber);
        // A document that is also an FsArchiveCloseReport keeps just the two fields above and gets
        // none of the registration settings.
        if (!dynamic_cast<const FsArchiveCloseReport*>(&d)) {
            j["taxSystems"] = r->taxSystems;
            j["taxSystemNames"] = text(taxSystemNames(r->taxSystems));
            j["workMode"] = r->workMode;
            j["extendedMode"] = r->extendedMode;
            j["ofdInn"] = text(r->ofdInn);
            j["formatVersion"] = r->formatVersion;
        }
    }
    if (const auto* rr = dynamic_cast<const FsArchiveReRegReport*>(&d)) {
        j["reasonCode"] = rr->reasonCode;
        j["reasons"] = rr->reasons;
        // The list is spelled out from a different field depending on the format: from `reasons`
        // for FFD 1.2, from `reasonCode` for other versions. Both raw values are given above in
        // either case.
        j["reasonList"] = reasonList(rr->formatVersion == FsArchiveReportBase::kFormatFfd12 ? rr->reasons
                                                                                           : rr->reasonCode);
    }
    j["printed"] = printedLines(d.blocks());
    return j;
}

// Text and JSON output are made from the same object, so a field added to documentJson appears in
// both without a change here.
void showDocument(const CtlOptions& opts, const FsArchiveReportBase& d) {
    const json j = documentJson(d);
    if (opts.json) {
        std::cout << j.dump() << "\n";
        return;
    }
    for (const auto& [k, v] : j.items()) {
        // Held back for the end, where the lines are written one below the other instead of as one
        // JSON array.
        if (k == "printed") continue;
        // dump() would put quotes and escapes around a string, so strings are taken out as they
        // are; numbers and booleans go through dump().
        std::cout << k << ": " << (v.is_string() ? v.get<std::string>() : v.dump()) << "\n";
    }
    std::cout << "as the register prints it:\n";
    for (const auto& l : j["printed"]) std::cout << "  " << l.get<std::string>() << "\n";
}

// An answer whose data do not decode: the raw bytes and exit status 2.
[[noreturn]] void undecodable(const std::string& what, BytesView data) {
    // Callers use the decoded value straight after their check, with no return of their own, so
    // control must not come back from this call.
    ctl::transportFailure(what + " does not decode: " + toHex(data, true));
}

// To be called after failOn, which ends the program on a non-zero answer; the code reported here
// is therefore that of an accepted command.
void printed(const CtlOptions& opts, const hostclient::Answer& a, const std::string& what) {
    if (opts.json)
        std::cout << json{{"printed", what}, {"code", a.code}}.dump() << "\n";
    else
        std::cout << "printed: " << what << "\n";
}

// Finds the parent's subcommand by name or creates it, so that several setup functions can hang
// their parts under one "cash" or "shift". The order in which static registrars of different
// source files run is not fixed, so each caller must be ready to come first or second. When the
// subcommand exists already, the description passed here is ignored.
CLI::App* subcommandOf(CLI::App& parent, const std::string& name, const std::string& description) {
    // With a filter, get_subcommands searches the defined subcommands; without one it would return
    // those met on the command line, and nothing has been parsed at this point.
    const auto found = parent.get_subcommands([&](CLI::App* s) { return s->get_name() == name; });
    return found.empty() ? parent.add_subcommand(name, description) : found.front();
}

// The callbacks run during parsing, long after this function has returned. Option values therefore
// live in shared_ptrs that the lambdas copy, and `opts` is captured by reference because it is
// filled later; it has to outlive the parse.
void setupArchive(CLI::App& app, CtlOptions& opts) {
    {
        auto* sub = app.add_subcommand("doc", "Archive document N read from the storage (decoded), or printed");
        auto n = std::make_shared<std::uint32_t>(0);
        auto print = std::make_shared<bool>(false);
        sub->add_option("N", *n, "FD number")->required();
        sub->add_flag("--print", *print, "let the register print it");
        sub->callback([&opts, n, print] {
            Bytes data = authPrefix(opts) + le32(*n);
            if (*print) data.push_back(static_cast<char>(kPrintByte));
            const auto a = execOnRegister(opts, kArchiveDocument, data);
            ctl::failOn(opts, a);
            // With the print byte the answer is just a confirmation here and is not decoded as a
            // document.
            if (*print) return printed(opts, a, "document " + std::to_string(*n));
            // The result is empty when the bytes do not form a known document, so it must be
            // tested before it is dereferenced.
            const FsArchiveDocument d = makeArchiveDocument(a.data, {});
            if (!d) undecodable("archive document", a.data);
            showDocument(opts, *d);
        });
    }
    {
        auto* sub = app.add_subcommand("ticket", "OFD ticket of document N");
        auto n = std::make_shared<std::uint32_t>(0);
        auto print = std::make_shared<bool>(false);
        sub->add_option("N", *n, "FD number")->required();
        sub->add_flag("--print", *print, "let the register print it");
        sub->callback([&opts, n, print] {
            Bytes data = authPrefix(opts) + le32(*n);
            if (*print) data.push_back(static_cast<char>(kPrintByte));
            const auto a = execOnRegister(opts, kOfdTicket, data);
            ctl::failOn(opts, a);
            if (*print) return printed(opts, a, "ticket of document " + std::to_string(*n));
            FsArchiveOfdTicket t;
            // `t` may be used only after decode has returned true; otherwise the raw answer is
            // shown and the program ends.
            if (!FsArchiveOfdTicket::decode(a.data, t)) undecodable("OFD ticket", a.data);
            const json j{{"documentNumber", t.number},
                         {"dateTime", timeText(t.dateTime)},
                         {"unixTime", static_cast<std::int64_t>(t.dateTime)},
                         {"ofdSign", textutil::hexUpper(t.ofdSign)}};
            if (opts.json) {
                std::cout << j.dump() << "\n";
                return;
            }
            for (const auto& [k, v] : j.items())
                std::cout << k << ": " << (v.is_string() ? v.get<std::string>() : v.dump()) << "\n";
        });
    }
    {
        auto* sub = app.add_subcommand("reg-report", "Result of registration N (the latest without N), or printed");
        // 0 stands for "the latest": it stays in place when N is left out and is sent as such, so
        // "reg-report 0" and "reg-report" ask for the same thing.
        auto n = std::make_shared<unsigned>(0);
        auto print = std::make_shared<bool>(false);
        // The number is sent as a single byte, so anything above 255 would be cut by the cast
        // below; 256 would turn into 0, the latest.
        sub->add_option("N", *n, "registration number (1 = the first)")->check(CLI::Range(0, 255));
        sub->add_flag("--print", *print, "let the register print it");
        sub->callback([&opts, n, print] {
            Bytes data = authPrefix(opts);
            // Unlike doc and ticket, the print byte comes before the number and is present in both
            // cases. Swapping these two lines would make the number act as the print flag.
            data.push_back(static_cast<char>(*print ? kPrintByte : 0));
            data.push_back(static_cast<char>(*n));
            const auto a = execOnRegister(opts, kRegistrationResult, data);
            ctl::failOn(opts, a);
            if (*print) return printed(opts, a, "registration result");
            const FsArchiveDocument d = makeRegistrationDocument(a.data, {});
            if (!d) undecodable("registration result", a.data);
            showDocument(opts, *d);
        });
    }
    {
        auto* sub = app.add_subcommand("copy", "Print a copy of fiscal document N");
        auto n = std::make_shared<std::uint32_t>(0);
        sub->add_option("N", *n, "FD number")->required();
        sub->callback([&opts, n] {
            // No print byte here: this command always prints, and its answer is used just for the
            // result code.
            const auto a = execOnRegister(opts, kCopy, authPrefix(opts) + le32(*n));
            ctl::failOn(opts, a);
            printed(opts, a, "copy of document " + std::to_string(*n));
        });
    }
    {
        auto* sub = app.add_subcommand("copy-reg", "Print a copy of registration report N (the latest without N)");
        // The optional tells "no N" from "N is 0": without N no byte follows the login, while an
        // explicit 0 is sent. This differs from reg-report, which always sends its number.
        auto n = std::make_shared<std::optional<unsigned>>();
        sub->add_option("N", *n, "registration number (1 = the first)")->check(CLI::Range(0, 255));
        sub->callback([&opts, n] {
            Bytes data = authPrefix(opts);
            if (*n) data.push_back(static_cast<char>(**n));
            const auto a = execOnRegister(opts, kCopyRegistration, data);
            ctl::failOn(opts, a);
            printed(opts, a, "copy of the registration report");
        });
    }
}
// Defines a static object whose constructor adds the function to subcommandRegistry() before main
// runs. The object's name is built from __LINE__, so two of these must not share a line. Within
// this file they register in the order they stand.
FISCALCTL_SUBCOMMAND(setupArchive);

// ---- audit: every document of the archive, for a driver's ledger ----------

struct NamedCode {
    std::uint8_t code;
    const char* name;
};

// A kind not listed here is still reported, as "type N", so a new document kind does not stop the
// audit.
constexpr NamedCode kDocumentKinds[] = {
    {doctype::Registration, "registration"},     {doctype::ShiftOpen, "shift open"},
    {doctype::Receipt, "receipt"},               {doctype::StrictForm, "strict form"},
    {doctype::ShiftClose, "shift close"},        {doctype::FsClose, "storage close"},
    {doctype::ReRegistration, "re-registration"}, {doctype::CalcReport, "settlements report"},
    {doctype::CorrectionReceipt, "correction receipt"},
    {doctype::CorrectionStrictForm, "strict form correction"},
};

// The operation type (1054) of a receipt.
constexpr NamedCode kOperations[] = {{1, "income"}, {2, "income return"}, {3, "expense"}, {4, "expense return"}};

// The payment sums of a receipt, by the names the audit gives them.
struct PaymentTag {
    std::uint16_t tag;
    const char* name;
};
// The names serve as keys of "payments" in the JSON and as words in the text line, so renaming one
// changes both outputs.
constexpr PaymentTag kPaymentTags[] = {{tag::kCashSum, "cash"},
                                       {tag::kElectronicSum, "electronic"},
                                       {tag::kPrepaymentSum, "advance"},
                                       {tag::kCreditSum, "credit"},
                                       {tag::kCounterOfferSum, "other"}};

// Taking the table by reference lets the compiler deduce its length, so one function serves both
// tables. A code that is not found, say 9, gives "type 9".
template <std::size_t N>
std::string nameOf(const NamedCode (&table)[N], std::uint8_t code) {
    for (const NamedCode& n : table)
        if (n.code == code) return n.name;
    return "type " + std::to_string(code);
}

// The storage's "no data": the end of a document's TLVs.
constexpr rc::Code kNoMoreTlv = rc::FsAnswerBase + fs::ans::NoData;
// A document read back in more blocks than this is not a document.
constexpr int kMaxTlvBlocks = 4096;

// Holds one HostClient for the whole audit, where execOnRegister takes the options anew for each
// command. ask() hands back any answer, for callers that expect a non-zero code; need() accepts
// success alone and ends the program otherwise. Broken or missing answers end it in both.
class AuditSession {
public:
    explicit AuditSession(const CtlOptions& opts) : opts_(opts) {
        // Checked before the client is made, so that a forgotten --port is reported as a usage
        // error and not as a failed connection.
        if (opts.port.empty()) throw CLI::ValidationError("--port", "the register's host port is required");
        try {
            client_ = std::make_unique<hostclient::HostClient>(opts.port, opts.timeoutMs);
        } catch (const hostclient::ProtocolError& e) {
            ctl::transportFailure(e.what());
        }
    }
    hostclient::Answer ask(std::uint16_t code, const Bytes& data = {}) {
        try {
            return client_->exec(code, data);
        } catch (const hostclient::ProtocolError& e) {
            // Must not return: there is no answer to give back after it, and the function would
            // run off its end without a value.
            ctl::transportFailure(e.what());
        }
    }
    Bytes need(std::uint16_t code, const Bytes& data = {}) {
        const hostclient::Answer a = ask(code, data);
        ctl::failOn(opts_, a);
        return a.data;
    }

private:
    // A reference, so the options must outlive the session; the audit's session is a local of the
    // callback and ends well before them.
    const CtlOptions& opts_;
    std::unique_ptr<hostclient::HostClient> client_;
};

// The document's TLVs as the storage keeps them (passthrough 0x45, then 0x46
// until "no data").
TlvList documentTlvs(AuditSession& s, std::uint32_t fd) {
    // Has to come first: the requests for the next block carry no document number and rely on the
    // one selected here.
    s.need(fs::cmd::BeginDocumentTlv, le32(fd));
    TlvList all;
    // The bound keeps a storage that never answers "no data" from holding the loop forever. The
    // closing answer uses up one round too, so at most 4095 blocks of data are accepted.
    for (int block = 0; block < kMaxTlvBlocks; ++block) {
        const hostclient::Answer a = s.ask(fs::cmd::NextDocumentTlv);
        // The normal end arrives as a non-zero code, so it must be recognised before the error
        // check below, which would end the program on it.
        if (a.code == kNoMoreTlv) return all;
        if (a.code != rc::Ok) ctl::failOn(false, a);
        // Each block is parsed by itself, so a TLV has to lie whole within its block; the parts
        // are then joined in the order received.
        TlvList part = parseList(a.data);
        all.insert(all.end(), part.begin(), part.end());
    }
    ctl::transportFailure("document " + std::to_string(fd) + ": the storage never ended its TLVs");
}

// Merges two sources: the decoded archive record gives number, kind, time, total and
// acknowledgement, and the TLVs give what is read from tags, such as payments, receipt number and
// cashier. Optional keys are left out when there is no value, and auditLine depends on that.
json auditEntry(const FsArchiveReportBase& d, const TlvList& tlvs) {
    json j{{"fd", d.documentNumber},
           {"type", d.docType},
           {"kind", nameOf(kDocumentKinds, d.docType)},
           {"dateTime", timeText(d.dateTime)},
           {"unixTime", static_cast<std::int64_t>(d.dateTime)},
           {"fiscalSign", d.fiscalSign},
           {"ofdAcknowledged", d.ticketReceived}};
    // 0 means the record holds no shift number. For a receipt the TLV loop below can still supply
    // one, and it overwrites a value set here.
    if (d.shiftNumber() != 0) j["shift"] = d.shiftNumber();
    if (const auto* c = dynamic_cast<const FsArchiveReportCheck*>(&d)) {
        j["operationType"] = c->operationType;
        j["operation"] = nameOf(kOperations, c->operationType);
        // Whole kopecks, so that sums can be compared exactly.
        j["total"] = c->total().value();
        json payments = json::object();
        for (const Tlv& t : tlvs) {
            for (const PaymentTag& p : kPaymentTags)
                if (t.tag == p.tag && t.asVln() != 0) payments[p.name] = t.asVln();
            if (t.tag == tag::kShiftNumber) j["shift"] = t.asVln();
            if (t.tag == tag::kReceiptNumber) j["receiptNumber"] = t.asVln();
        }
        j["payments"] = payments;
    }
    // Outside the receipt branch on purpose of scope: a cashier is picked up from the TLVs of any
    // kind of document.
    for (const Tlv& t : tlvs) {
        if (t.tag == tag::kCashierName) j["cashier"] = text(t.asText());
        if (t.tag == tag::kCashierInn) j["cashierInn"] = text(t.asText());
    }
    return j;
}

std::string kopecksText(std::int64_t k) { return formatAmount(Amount::money(k)); }

// One line of the audit; "-" for what a document does not carry.
std::string auditLine(const json& j) {
    // Reads the keys auditEntry wrote. Those used without a contains() test are set for every
    // document; get() would throw on a missing or differently typed one, so the two functions must
    // be changed together.
    std::string line = "FD " + std::to_string(j["fd"].get<std::uint32_t>()) + "  " + j["kind"].get<std::string>() +
                       "  " + j["dateTime"].get<std::string>();
    if (j.contains("shift")) line += "  shift " + j["shift"].dump();
    // "operation" is set together with "total" and "payments", so this one test covers all three.
    if (j.contains("operation")) {
        line += "  " + j["operation"].get<std::string>() + "  total " + kopecksText(j["total"].get<std::int64_t>());
        for (const auto& [name, sum] : j["payments"].items()) line += "  " + name + " " + kopecksText(sum.get<std::int64_t>());
    }
    if (j.contains("cashier")) line += "  cashier " + j["cashier"].get<std::string>();
    line += "  sign " + std::to_string(j["fiscalSign"].get<std::uint32_t>());
    line += j["ofdAcknowledged"].get<bool>() ? "  OFD acknowledged" : "  OFD not acknowledged";
    return line;
}

void setupAudit(CLI::App& app, CtlOptions& opts) {
    auto* sub = app.add_subcommand(
        "audit", "Every document of the storage's archive: FD, kind, date-time, operation, total, payments, "
                 "cashier, fiscal sign, OFD acknowledgement (for comparing a driver's ledger)");
    auto from = std::make_shared<std::uint32_t>(1);
    // Numbering starts at 1. A 0 would also end the loop below at once, because it uses 0 as its
    // sign of wrap-around.
    sub->add_option("--from", *from, "first FD number (default 1)")->check(CLI::Range(1u, 0xFFFFFFFFu));
    // Also after the subcommand, as the audit is usually called.
    sub->add_option("--port", opts.port, "register host port");
    sub->add_flag("--json", opts.json, "one JSON document: {\"documents\": [...]}, sums in kopecks");
    sub->add_option("--cashier", opts.cashier, "cashier number (archive reads need right 0x2)");
    // No envname here: the program's own --password reads FISCALCTL_PASSWORD,
    // and a second reader of it would overwrite a --password given before
    // another subcommand.
    sub->add_option("--password", opts.password, "cashier password");
    sub->callback([&opts, from] {
        const Bytes auth = authPrefix(opts);
        AuditSession s(opts);
        const Bytes status = s.need(fs::cmd::Status);
        std::optional<FsStatusBlock> block;
        // Two conditions, because decoding can succeed without yielding a block, and `block` is
        // dereferenced next.
        if (decodeStatusBlock(status, block) != FsDecode::Ok || !block) undecodable("storage status", status);
        // Read once, before the loop: documents made while the audit runs are not included.
        const std::uint32_t last = block->lastDocumentNumber;
        json docs = json::array();
        // The test against 0 stops the wrap: if `last` were 0xFFFFFFFF, ++fd would give 0, which
        // is again <= last, and the loop would never end. A --from beyond the last document simply
        // gives an empty list.
        for (std::uint32_t fd = *from; fd != 0 && fd <= last; ++fd) {
            const Bytes record = s.need(kArchiveDocument, auth + le32(fd));
            const FsArchiveDocument d = makeArchiveDocument(record, {});
            if (!d) undecodable("archive document " + std::to_string(fd), record);
            json entry = auditEntry(*d, documentTlvs(s, fd));
            // Text lines go out one by one and are flushed, so those already read remain visible
            // if a later document ends the program. JSON waits for the end, as it must be one
            // complete document.
            if (!opts.json) std::cout << auditLine(entry) << "\n" << std::flush;
            // The entry is moved away here, so the text line has to be made before this.
            docs.push_back(std::move(entry));
        }
        // lastFd is the storage's last number, not that of the last entry: --from 10 with 5
        // documents gives lastFd 5 and an empty list.
        if (opts.json) std::cout << json{{"lastFd", last}, {"documents", docs}}.dump() << "\n";
    });
}
FISCALCTL_SUBCOMMAND(setupAudit);

// Sends the status request without a login, then shows the record; it serves both the bare "cash"
// command and the step after a cash in or out.
void showCash(const CtlOptions& opts) {
    const auto a = execOnRegister(opts, kCashStatus);
    ctl::failOn(opts, a);
    const auto c = CashStatusData::fromBytes(a.data);
    if (!c) undecodable("cash status", a.data);
    if (opts.json) {
        const json j{{"cashInDrawer", roubles(c->cashInDrawer)},
                     {"shiftCashIn", {{"count", c->shiftCashInCount}, {"sum", roubles(c->shiftCashInSum)}}},
                     {"shiftCashOut", {{"count", c->shiftCashOutCount}, {"sum", roubles(c->shiftCashOutSum)}}},
                     {"totalCashIn", {{"count", c->totalCashInCount}, {"sum", roubles(c->totalCashInSum)}}},
                     {"totalCashOut", {{"count", c->totalCashOutCount}, {"sum", roubles(c->totalCashOutSum)}}}};
        std::cout << j.dump() << "\n";
        return;
    }
    const auto line = [](const char* label, std::uint32_t count, std::int64_t kopecks) {
        std::cout << label << ": " << count << " x, " << formatAmount(Amount::money(kopecks)) << "\n";
    };
    std::cout << "cash in the drawer: " << formatAmount(Amount::money(c->cashInDrawer)) << "\n";
    line("shift cash in", c->shiftCashInCount, c->shiftCashInSum);
    line("shift cash out", c->shiftCashOutCount, c->shiftCashOutSum);
    line("total cash in", c->totalCashInCount, c->totalCashInSum);
    line("total cash out", c->totalCashOutCount, c->totalCashOutSum);
}

void setupCash(CLI::App& app, CtlOptions& opts) {
    auto* cash = subcommandOf(app, "cash", "The register's cash drawer record; cash in and out");
    // The two commands differ in code and wording alone. `in` is captured by value, since the loop
    // variable is gone when the callback runs.
    for (const bool in : {true, false}) {
        auto* sub = cash->add_subcommand(in ? "in" : "out",
                                         in ? "Put AMOUNT (roubles, e.g. 100.50) into the drawer, printed"
                                            : "Take AMOUNT (roubles) out of the drawer, printed");
        auto amount = std::make_shared<std::string>();
        sub->add_option("AMOUNT", *amount, "roubles with up to two decimals")->required();
        sub->callback([&opts, amount, in] {
            const auto kopecks = parseRoubles(*amount);
            // parseRoubles accepts "0" and "0.00", so zero is refused here, before anything
            // reaches the register. The first test also guards the dereference in the second.
            if (!kopecks || *kopecks <= 0) ctl::usageError("AMOUNT: a positive sum in roubles, e.g. 100.50");
            Bytes data = authPrefix(opts);
            // Eight bytes of kopecks behind the login: 100.50 is sent as 10050. The sum is known
            // to be positive, so the cast to unsigned keeps its value.
            le::put64(data, static_cast<std::uint64_t>(*kopecks));
            const auto a = execOnRegister(opts, in ? kCashIn : kCashOut, data);
            ctl::failOn(opts, a);
        });
    }
    // The record is shown after every cash command and on its own.
    cash->callback([&opts] { showCash(opts); });

    auto* shift = subcommandOf(app, "shift", "The shift");
    shift->add_subcommand("times", "Opening and closing time of the current or last shift")->callback([&opts] {
        const auto a = execOnRegister(opts, kShiftTimes);
        ctl::failOn(opts, a);
        // The answer is two times of four bytes each. Any other length is rejected, which also
        // keeps the read at offset 4 within the data.
        if (a.data.size() != 8) undecodable("shift times", a.data);
        const auto open = static_cast<std::time_t>(le::get32(a.data, 0));
        const auto close = static_cast<std::time_t>(le::get32(a.data, 4));
        // A time of 0 shows as "-" in the text fields, while the Unix fields keep the 0.
        if (opts.json) {
            std::cout << json{{"opened", timeText(open)},
                              {"openedUnix", static_cast<std::int64_t>(open)},
                              {"closed", timeText(close)},
                              {"closedUnix", static_cast<std::int64_t>(close)}}
                             .dump()
                      << "\n";
            return;
        }
        std::cout << "opened: " << timeText(open) << "\nclosed: " << timeText(close) << "\n";
    });
}
FISCALCTL_SUBCOMMAND(setupCash);

}  // namespace
