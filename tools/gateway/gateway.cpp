#include "gateway/gateway.h"

#include <chrono>
#include <thread>

#include "base/cp866.h"
#include "base/result_codes.h"
#include "config/cashiers.h"
#include "config/config_commands.h"
#include "codec/amount.h"
#include "codec/rounding_mode.h"
#include "gateway/advice.h"
#include "hostclient/result_text.h"
#include "receiptplan/receipt_plan.h"

namespace gateway {

using nlohmann::json;
using hostclient::Answer;

namespace {

// Host commands the gateway sends.
namespace cmd {
inline constexpr std::uint16_t kStorageStatus = 0x30;
inline constexpr std::uint16_t kShiftParams = 0x10;
inline constexpr std::uint16_t kOfdExchange = 0x20;
inline constexpr std::uint16_t kVersion = 0x133;
inline constexpr std::uint16_t kPrinterStatus = 0x1C0;
inline constexpr std::uint16_t kCashDrawer = 0x1A2;
inline constexpr std::uint16_t kCancel = 0x06;
inline constexpr std::uint16_t kArchiveDocument = 0x40;
inline constexpr std::uint16_t kBeginShiftOpen = 17;
inline constexpr std::uint16_t kFinishShiftOpen = 18;
inline constexpr std::uint16_t kBeginShiftClose = 19;
inline constexpr std::uint16_t kFinishShiftClose = 20;
inline constexpr std::uint16_t kBeginReport = 24;
inline constexpr std::uint16_t kFinishReport = 25;
inline constexpr std::uint16_t kCashIn = 419;
inline constexpr std::uint16_t kCashOut = 420;
}  // namespace cmd

// Document types of the storage's archive record (64).
namespace doctype {
inline constexpr int kShiftOpen = 2;
inline constexpr int kReceipt = 3;
inline constexpr int kShiftClose = 5;
inline constexpr int kReport = 21;
inline constexpr int kCorrection = 31;
}  // namespace doctype

// Storage status (0x30) offsets.
constexpr std::size_t kStatusSize = 30;
constexpr std::size_t kStatusPhase = 0;
constexpr std::size_t kStatusOpenDoc = 1;
constexpr std::size_t kStatusShiftOpen = 3;
constexpr std::size_t kStatusWarnings = 4;
constexpr std::size_t kStatusLastTime = 5;
constexpr std::size_t kStatusFsNumber = 10;
constexpr std::size_t kFsNumberSize = 16;
constexpr std::size_t kStatusLastFd = 26;
constexpr int kPhaseFiscal = 3;
// Cash drawer (0x1A2): the shift's counts.
constexpr std::size_t kDrawerSize = 48;
constexpr std::size_t kCashInCount = 0;
constexpr std::size_t kCashOutCount = 10;
constexpr std::size_t kDrawerCash = 40;
// Archive record (64).
constexpr std::size_t kArchiveHead = 15;  // type, ack, date-time, FD, sign
constexpr std::size_t kArchiveDate = 2;
constexpr std::size_t kArchiveSign = 11;
constexpr std::size_t kArchiveOperation = 15;
constexpr std::size_t kArchiveTotal = 16;
constexpr std::size_t kArchiveShift = 15;
constexpr std::size_t kTotalBytes = 5;
// Shift parameters (0x10) and the OFD exchange (0x20).
constexpr std::size_t kShiftParamsSize = 5;
constexpr std::size_t kShiftNumberAt = 1;
constexpr std::size_t kShiftReceiptsAt = 3;
constexpr std::size_t kOfdSize = 8;
constexpr std::size_t kOfdUnsentAt = 2;
constexpr std::size_t kOfdFirstAt = 4;
// Finish answers.
constexpr std::size_t kShiftFinishSize = 10;
constexpr std::size_t kReportFinishSize = 8;

constexpr std::uint8_t kPrintAtFinish = 0x1;
constexpr std::uint8_t kRoundingSetting = 1;
constexpr int kProbeTimeoutMs = 2000;
constexpr int kReconnectPauseMs = 500;
constexpr std::size_t kMaxId = 64;
constexpr std::size_t kMaxCashierName = 64;

const char* const kWarningNames[] = {"validity under 3 days", "validity under 30 days", "archive 99% full",
                                     "a document unsent for over 30 days"};

std::string dateTime(BytesView b, std::size_t at) {
    const auto d = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(b[at + i])); };
    char t[32];
    std::snprintf(t, sizeof t, "%04d-%02d-%02dT%02d:%02d", 2000 + d(0), d(1), d(2), d(3), d(4));
    return t;
}

std::uint64_t get40(BytesView b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < kTotalBytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

bool isFdKind(const std::string& kind) { return kind != "cash_in" && kind != "cash_out"; }

int expectedType(const std::string& kind) {
    if (kind == "shift_open") return doctype::kShiftOpen;
    if (kind == "shift_close") return doctype::kShiftClose;
    if (kind == "report") return doctype::kReport;
    return doctype::kReceipt;
}

json refusal(std::uint16_t code) {
    return {{"code", err::kRefused},
            {"message", "the register refused the request: " + hostclient::resultMeaning(code)},
            {"result", code},
            {"meaning", hostclient::resultMeaning(code)},
            {"advice", adviceFor(code)}};
}

// A cash amount: the receipt's money, above 0.
std::int64_t cashAmount(const json& j) {
    const std::int64_t v = receiptplan::readMoney(j, "amount").value();
    if (v <= 0) throw receiptplan::InputError("amount", "an amount above 0 like \"100.00\" or integer kopecks");
    return v;
}

// These say the storage's answer was lost, not that it refused: at a finish
// the document may exist, and only its last FD can tell (the guide's
// recovery); at any other step it was not made, and settling says so, so
// that the same id may be sent again.
bool storageLost(std::uint16_t code) { return code == rc::FsBadAnswer || code == rc::FsNoExchange; }

std::uint8_t roundingSetting = rounding::kHalfUp;
std::uint8_t registerRounding() { return roundingSetting; }

}  // namespace

// The host line broke or went silent: the answer is lost.
class Gateway::LinkLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Reply errorReply(int status, const char* code, const std::string& message, const json& extra) {
    json body = extra.is_object() ? extra : json::object();
    body["error"] = {{"code", code}, {"message", message}};
    return {status, body};
}

Gateway::Gateway(Options o, Config c, Ledger& ledger) : opts_(std::move(o)), cfg_(std::move(c)), ledger_(ledger) {
    rounding::setProvider(&registerRounding);
}

Answer Gateway::exec(std::uint16_t code, const Bytes& data) {
    try {
        if (!link_.isOpen()) {
            link_.setTimeout(opts_.timeoutMs);
            link_.open(opts_.port);
        }
        return link_.exec(code, data);
    } catch (const hostclient::ProtocolError& e) {
        link_.close();
        throw LinkLost(e.what());
    }
}

bool Gateway::reconnect(int budgetMs) {
    // The guide's reconnection: close, then every half second reopen the
    // port and ask for the version with a short time-out until it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    for (;;) {
        link_.close();
        try {
            link_.setTimeout(kProbeTimeoutMs);
            link_.open(opts_.port);
            if (link_.exec(cmd::kVersion).code == rc::Ok) {
                link_.setTimeout(opts_.timeoutMs);
                return true;
            }
        } catch (const hostclient::ProtocolError&) {
        }
        link_.close();
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectPauseMs));
    }
}

std::optional<Answer> Gateway::firstStatus(int budgetMs) {
    if (!link_.isOpen() && !reconnect(budgetMs)) return std::nullopt;
    try {
        return exec(cmd::kStorageStatus);
    } catch (const LinkLost&) {
        // The port may be left over from before a restart of the register
        // (its old end hung up): reconnect once, as the guide does.
        if (!reconnect(budgetMs)) return std::nullopt;
        return exec(cmd::kStorageStatus);
    }
}

std::optional<Bytes> Gateway::loginFor(const json& body, int* cashier) const {
    int n = cfg_.defaultCashier.value_or(0);
    if (body.contains("cashier")) n = body["cashier"].get<int>();
    if (cashier) *cashier = n;
    return cfg_.login(n);
}

Reply Gateway::recorded(const Record& r) const {
    json j = r.toJson();
    if (r.state == state::kDone) return {200, j};
    if (r.state == state::kRefused) {
        Reply rep{422, j};
        return rep;
    }
    if (r.state == state::kNotMade)
        return errorReply(503, err::kNotMade,
                          "the answer was lost and the register has no such document: send the same request again", j);
    return errorReply(503, err::kUnknown,
                      "the answer was lost and the register cannot tell yet whether the document was made; "
                      "send the same request again later, never make it another way",
                      j);
}

Reply Gateway::fail(Record& r, const Answer& a) {
    r.state = state::kRefused;
    r.outcome["error"] = refusal(a.code);
    ledger_.put(r);
    return recorded(r);
}

bool Gateway::settleAll() {
    std::lock_guard lock(mu_);
    bool clear = true;
    for (Record& r : ledger_.unfinished()) {
        settle(r);
        clear &= !r.unfinished();
    }
    return clear;
}

Reply Gateway::settle(Record& r) {
    const auto unknown = [&](const std::string& why) {
        r.state = state::kUnknown;
        r.outcome["reason"] = why;
        ledger_.put(r);
        return recorded(r);
    };
    try {
        const auto first = firstStatus(opts_.settleWaitMs);
        if (!first) return unknown("the register does not answer");
        Answer st = *first;
        if (st.code != rc::Ok || st.data.size() < kStatusSize) return unknown("the storage's status is unreadable");
        if (st.data[kStatusOpenDoc] != 0) {
            (void)exec(cmd::kCancel);
            st = exec(cmd::kStorageStatus);
            if (st.code != rc::Ok || st.data.size() < kStatusSize || st.data[kStatusOpenDoc] != 0)
                return unknown("a document stays open in the storage");
        }
        const std::int64_t fdNow = le::get32(st.data, kStatusLastFd);
        if (!isFdKind(r.kind)) {
            const Answer d = exec(cmd::kCashDrawer);
            if (d.code != rc::Ok || d.data.size() < kDrawerSize) return unknown("the cash drawer is unreadable");
            const std::int64_t count = le::get16(d.data, r.kind == "cash_in" ? kCashInCount : kCashOutCount);
            if (count == r.countBefore) {
                r.state = state::kNotMade;
            } else if (count == r.countBefore + 1) {
                r.state = state::kDone;
                r.outcome["cash"] = formatAmount(Amount::money(static_cast<std::int64_t>(le::get64(d.data, kDrawerCash))));
            } else {
                return unknown("the drawer's count moved by more than one");
            }
            r.outcome["settled"] = true;
            r.outcome.erase("reason");
            ledger_.put(r);
            return recorded(r);
        }
        if (fdNow == r.fdBefore) {
            r.state = state::kNotMade;
        } else if (fdNow == r.fdBefore + 1) {
            const json body = json::parse(r.body);
            const auto login = loginFor(body, nullptr);
            if (!login) return unknown("no cashier to read the archive with");
            Bytes q = *login;
            le::put32(q, static_cast<std::uint32_t>(fdNow));
            const Answer doc = exec(cmd::kArchiveDocument, q);
            if (doc.code != rc::Ok || doc.data.size() < kArchiveHead)
                return unknown("the archive's document " + std::to_string(fdNow) + " is unreadable");
            const int type = static_cast<unsigned char>(doc.data[0]);
            const int want = expectedType(r.kind);
            const bool typeOk = type == want || (want == doctype::kReceipt && type == doctype::kCorrection);
            if (!typeOk) return unknown("the archive's document " + std::to_string(fdNow) + " is not of this kind");
            if (r.kind == "receipt") {
                if (doc.data.size() < kArchiveTotal + kTotalBytes) return unknown("the archive's record is short");
                const int op = static_cast<unsigned char>(doc.data[kArchiveOperation]);
                const auto total = static_cast<std::int64_t>(get40(doc.data, kArchiveTotal));
                if (op != r.outcome.value("operation", 0) || total != r.outcome.value("total_kopecks", -1))
                    return unknown("the archive's document " + std::to_string(fdNow) +
                                   " does not have this receipt's operation and total");
                const Answer sp = exec(cmd::kShiftParams);
                if (sp.code == rc::Ok && sp.data.size() >= kShiftParamsSize)
                    r.outcome["receipt"] = le::get16(sp.data, kShiftReceiptsAt);
            } else if (r.kind != "report" && doc.data.size() >= kArchiveShift + 2) {
                r.outcome["shift"] = le::get16(doc.data, kArchiveShift);
            }
            r.state = state::kDone;
            r.fd = fdNow;
            r.outcome["fd"] = fdNow;
            r.outcome["fp"] = le::get32(doc.data, kArchiveSign);
            r.outcome["date"] = dateTime(doc.data, kArchiveDate);
        } else {
            return unknown("the storage's last FD moved by more than one");
        }
        r.outcome["settled"] = true;
        r.outcome.erase("reason");
        ledger_.put(r);
        return recorded(r);
    } catch (const LinkLost&) {
        return unknown("the register stopped answering while it was asked");
    }
}

Reply Gateway::document(const std::string& kind, const std::string& text) {
    json body;
    try {
        body = receiptplan::parseJson(text);
    } catch (const receiptplan::JsonError& e) {
        return errorReply(400, err::kBadRequest, std::string("the body: ") + e.what());
    }
    if (!body.is_object()) return errorReply(400, err::kBadRequest, "the body must be a JSON object");
    if (!body.contains("id") || !body["id"].is_string() || body["id"].get<std::string>().empty() ||
        body["id"].get<std::string>().size() > kMaxId ||
        body["id"].get<std::string>().find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:-") != std::string::npos)
        return errorReply(400, err::kBadRequest, "id: a text of 1 to 64 letters, digits and . _ : - is required",
                          {{"field", "id"}});
    const std::string id = body["id"].get<std::string>();
    if (body.contains("cashier") && !body["cashier"].is_number_integer())
        return errorReply(400, err::kBadRequest, "cashier: a cashier number", {{"field", "cashier"}});
    // The whole body is checked before anything reaches the register.
    std::optional<receiptplan::Plan> plan;
    std::int64_t amount = 0;
    try {
        if (kind == "receipt") {
            receiptplan::ReadOptions ro;
            ro.strictText = true;
            plan = receiptplan::readPlan(body, ro, {"id", "cashier"});
        } else {
            const bool cash = !isFdKind(kind);
            for (const auto& [k, v] : body.items())
                if (k != "id" && k != "cashier" && !(cash && k == "amount"))
                    throw receiptplan::InputError(k, "unknown field");
            if (cash) {
                if (!body.contains("amount")) throw receiptplan::InputError("amount", "missing");
                amount = cashAmount(body["amount"]);
            }
        }
    } catch (const receiptplan::InputError& e) {
        return errorReply(400, err::kBadRequest, e.what(), {{"field", e.field()}, {"id", id}});
    }
    int cashier = 0;
    if (!loginFor(body, &cashier))
        return errorReply(400, err::kUnknownCashier,
                          "cashier " + std::to_string(cashier) + " has no password in the gateway's configuration",
                          {{"id", id}});

    std::lock_guard lock(mu_);
    const std::string canonical = body.dump();
    std::optional<Record> old;
    try {
        old = ledger_.find(id);
    } catch (const LedgerError& e) {
        return errorReply(500, err::kLedger, e.what());
    }
    if (old) {
        if (old->body != canonical || old->kind != kind)
            return errorReply(409, err::kIdConflict, "id " + id + " was used for another request", old->toJson());
        if (old->unfinished()) {
            Reply s = settle(*old);
            if (old->state != state::kNotMade) return s;
        }
        if (old->state == state::kDone || old->state == state::kRefused) return recorded(*old);
    }
    // New work waits until every earlier request is settled.
    for (Record& u : ledger_.unfinished()) {
        if (u.id == id) continue;
        settle(u);
        if (u.unfinished())
            return errorReply(503, err::kUnsettled,
                              "request " + u.id + " is not settled yet; new documents wait until it is",
                              {{"id", id}, {"unsettled", u.id}});
    }
    Record r = old.value_or(Record{});
    r.id = id;
    r.kind = kind;
    r.body = canonical;
    r.outcome = json::object();
    if (plan) {
        r.outcome["operation"] = plan->operation;
        r.outcome["total"] = formatAmount(plan->total);
        r.outcome["total_kopecks"] = plan->total.value();
    }
    if (amount) r.outcome["amount"] = formatAmount(Amount::money(amount));
    try {
        return run(r, body);
    } catch (const LedgerError& e) {
        return errorReply(500, err::kLedger, e.what(), {{"id", id}});
    }
}

Reply Gateway::run(Record& r, const json& body) {
    const Bytes login = *loginFor(body, nullptr);
    const Bytes none;
    const auto unreachable = [&](const std::string& why) {
        return errorReply(503, err::kUnreachable, "nothing was sent: " + why, {{"id", r.id}});
    };
    std::optional<receiptplan::Plan> plan;
    receiptplan::CashierTags tags;
    // Reads first: they change nothing, so a failure here needs no record.
    try {
        const auto first = firstStatus(opts_.settleWaitMs);
        if (!first) return unreachable("the register does not answer");
        Answer st = *first;
        if (st.code != rc::Ok || st.data.size() < kStatusSize) return unreachable("the storage's status is unreadable");
        if (st.data[kStatusOpenDoc] != 0) {
            // Every document of ours is settled, so this one is nobody's.
            (void)exec(cmd::kCancel);
            st = exec(cmd::kStorageStatus);
            if (st.code != rc::Ok || st.data.size() < kStatusSize) return unreachable("the storage's status is unreadable");
        }
        r.fdBefore = le::get32(st.data, kStatusLastFd);
        if (!isFdKind(r.kind)) {
            const Answer d = exec(cmd::kCashDrawer);
            if (d.code != rc::Ok || d.data.size() < kDrawerSize) return unreachable("the cash drawer is unreadable");
            r.countBefore = le::get16(d.data, r.kind == "cash_in" ? kCashInCount : kCashOutCount);
        }
        if (r.kind == "receipt") {
            Bytes q = login;
            le::put8(q, kRoundingSetting);
            const Answer s = exec(config::cmd::ReadFrSetting, q);
            roundingSetting = s.code == rc::Ok && !s.data.empty() ? static_cast<std::uint8_t>(s.data[0]) : rounding::kHalfUp;
            Bytes c = login;
            le::put8(c, config::kRecordKindCashier);
            le::put8(c, login[0]);
            const Answer ca = exec(config::cmd::ReadCashier, c);
            if (const auto rec = ca.code == rc::Ok ? config::decodeCashier(ca.data) : std::nullopt) {
                tags.name = trimmed(rec->name);
                tags.inn = trimmed(rec->inn);
                if (tags.name.size() > kMaxCashierName) tags.name.resize(kMaxCashierName);
            }
            receiptplan::ReadOptions ro;
            ro.strictText = true;
            plan = receiptplan::readPlan(body, ro, {"id", "cashier"});
            receiptplan::checkSendable(*plan, tags);
            r.outcome["total"] = formatAmount(plan->total);
            r.outcome["total_kopecks"] = plan->total.value();
        }
    } catch (const LinkLost& e) {
        return unreachable(e.what());
    } catch (const receiptplan::InputError& e) {
        return errorReply(400, err::kBadRequest, e.what(), {{"field", e.field()}, {"id", r.id}});
    }

    r.state = state::kSending;
    r.fd.reset();
    ledger_.put(r);  // on the disk before the first byte of the document

    const std::uint8_t printByte = cfg_.print ? kPrintAtFinish : 0;
    bool begun = false;
    try {
        const auto refusedBy = [&](std::uint16_t code, const Bytes& data, Answer& out) {
            out = exec(code, data);
            if (storageLost(out.code)) throw LinkLost("the storage's answer was lost");
            if (out.code != rc::Ok && begun) (void)exec(cmd::kCancel);
            return out.code != rc::Ok;
        };
        Answer a;
        if (r.kind == "receipt") {
            const auto& p = *plan;
            if (refusedBy(p.correctionType ? receiptplan::kBeginCorrection : receiptplan::kBeginReceipt,
                          receiptplan::beginData(login, printByte), a))
                return fail(r, a);
            begun = true;
            const auto head = receiptplan::framed(receiptplan::headTlvs(p, tags));
            const auto closing = receiptplan::framed(receiptplan::closingTlvs(p));
            for (const Bytes& part : *head)
                if (refusedBy(receiptplan::kReceiptData, part, a)) return fail(r, a);
            for (const auto& it : p.items)
                if (it.markingCode && refusedBy(receiptplan::kSplitItem, receiptplan::markedTlvs(it), a)) return fail(r, a);
            for (const Bytes& part : *closing)
                if (refusedBy(receiptplan::kReceiptData, part, a)) return fail(r, a);
            a = exec(receiptplan::kFinishReceipt, receiptplan::finishData(p));
            if (storageLost(a.code)) throw LinkLost("the storage's answer to the finish was lost");
            const bool madeUnprinted = (a.code == rc::PaperEnd || a.code == rc::PrinterNotReady) &&
                                       a.data.size() >= receiptplan::kFinishReplySize;
            if (a.code != rc::Ok && !madeUnprinted) {
                (void)exec(cmd::kCancel);
                return fail(r, a);
            }
            if (a.data.size() < receiptplan::kFinishReplySize) throw LinkLost("finish answer too short");
            r.outcome["receipt"] = le::get16(a.data, 0);
            r.fd = le::get32(a.data, 2);
            r.outcome["fp"] = le::get32(a.data, 6);
            if (madeUnprinted) r.outcome["warning"] = refusal(a.code);
        } else if (isFdKind(r.kind)) {
            std::uint16_t begin = cmd::kBeginShiftOpen, finish = cmd::kFinishShiftOpen;
            if (r.kind == "shift_close") begin = cmd::kBeginShiftClose, finish = cmd::kFinishShiftClose;
            if (r.kind == "report") begin = cmd::kBeginReport, finish = cmd::kFinishReport;
            Bytes b = login + Bytes(receiptplan::kLeadingBytes, '\0');
            b.push_back(static_cast<char>(printByte));
            if (refusedBy(begin, b, a)) return fail(r, a);
            begun = true;
            a = exec(finish, none);
            if (storageLost(a.code)) throw LinkLost("the storage's answer to the finish was lost");
            if (a.code != rc::Ok) {
                (void)exec(cmd::kCancel);
                return fail(r, a);
            }
            if (r.kind == "report") {
                if (a.data.size() < kReportFinishSize) throw LinkLost("finish answer too short");
                r.fd = le::get32(a.data, 0);
                r.outcome["fp"] = le::get32(a.data, 4);
            } else {
                if (a.data.size() < kShiftFinishSize) throw LinkLost("finish answer too short");
                r.outcome["shift"] = le::get16(a.data, 0);
                r.fd = le::get32(a.data, 2);
                r.outcome["fp"] = le::get32(a.data, 6);
            }
        } else {
            Bytes b = login;
            // The body as recorded, checked when it came in.
            le::put64(b, static_cast<std::uint64_t>(cashAmount(json::parse(r.body)["amount"])));
            if (refusedBy(r.kind == "cash_in" ? cmd::kCashIn : cmd::kCashOut, b, a)) return fail(r, a);
        }
    } catch (const LinkLost&) {
        return settle(r);
    }
    r.state = state::kDone;
    if (r.fd) r.outcome["fd"] = *r.fd;
    ledger_.put(r);
    return recorded(r);
}

Reply Gateway::request(const std::string& id) {
    std::lock_guard lock(mu_);
    auto r = ledger_.find(id);
    if (!r) return errorReply(404, err::kNotFound, "no request with id " + id);
    if (r->unfinished()) return settle(*r);
    return recorded(*r);
}

Reply Gateway::state() {
    std::lock_guard lock(mu_);
    json j;
    try {
        const auto first = firstStatus(kProbeTimeoutMs);
        if (!first) throw LinkLost("the register does not answer");
        const Answer& st = *first;
        if (st.code != rc::Ok || st.data.size() < kStatusSize) return {502, {{"error", refusal(st.code)}}};
        j["registered"] = st.data[kStatusPhase] == kPhaseFiscal;
        j["phase"] = static_cast<unsigned char>(st.data[kStatusPhase]);
        j["document_open"] = st.data[kStatusOpenDoc] != 0;
        j["shift_open"] = st.data[kStatusShiftOpen] != 0;
        j["last_fd"] = le::get32(st.data, kStatusLastFd);
        j["last_fd_time"] = dateTime(st.data, kStatusLastTime);
        j["storage_number"] = trimmed(st.data.substr(kStatusFsNumber, kFsNumberSize));
        json warnings = json::array();
        const auto w = static_cast<unsigned char>(st.data[kStatusWarnings]);
        for (std::size_t bit = 0; bit < std::size(kWarningNames); ++bit)
            if (w & (1u << bit)) warnings.push_back(kWarningNames[bit]);
        j["warnings"] = warnings;
        const Answer sp = exec(cmd::kShiftParams);
        if (sp.code == rc::Ok && sp.data.size() >= kShiftParamsSize) {
            j["shift"] = le::get16(sp.data, kShiftNumberAt);
            j["receipts_in_shift"] = le::get16(sp.data, kShiftReceiptsAt);
        }
        const Answer ofd = exec(cmd::kOfdExchange);
        if (ofd.code == rc::Ok && ofd.data.size() >= kOfdSize) {
            j["unsent"] = le::get16(ofd.data, kOfdUnsentAt);
            j["first_unsent"] = le::get32(ofd.data, kOfdFirstAt);
        }
        const Answer pr = exec(cmd::kPrinterStatus);
        j["paper"] = pr.code == rc::Ok ? "ok" : pr.code == rc::PaperEnd ? "paper end" : "no printer";
        j["printer_result"] = pr.code;
    } catch (const LinkLost& e) {
        return errorReply(503, err::kUnreachable, std::string("the register does not answer: ") + e.what());
    }
    json pending = json::array();
    for (const Record& r : ledger_.unfinished()) pending.push_back(r.id);
    j["unsettled"] = pending;
    return {200, j};
}

Reply Gateway::archive(std::int64_t from, int limit) {
    std::lock_guard lock(mu_);
    const auto login = cfg_.login(cfg_.defaultCashier.value_or(0));
    if (!login) return errorReply(400, err::kUnknownCashier, "the configuration names no default_cashier to read the archive");
    json docs = json::array();
    try {
        const auto first = firstStatus(kProbeTimeoutMs);
        if (!first) throw LinkLost("the register does not answer");
        const Answer& st = *first;
        if (st.code != rc::Ok || st.data.size() < kStatusSize) return {502, {{"error", refusal(st.code)}}};
        const std::int64_t last = le::get32(st.data, kStatusLastFd);
        for (std::int64_t fd = std::max<std::int64_t>(from, 1); fd <= last && fd < from + limit; ++fd) {
            Bytes q = *login;
            le::put32(q, static_cast<std::uint32_t>(fd));
            const Answer d = exec(cmd::kArchiveDocument, q);
            json doc{{"fd", fd}};
            if (d.code != rc::Ok || d.data.size() < kArchiveHead) {
                doc["error"] = refusal(d.code);
            } else {
                const int type = static_cast<unsigned char>(d.data[0]);
                doc["type"] = type;
                doc["date"] = dateTime(d.data, kArchiveDate);
                doc["fp"] = le::get32(d.data, kArchiveSign);
                if ((type == doctype::kReceipt || type == doctype::kCorrection) &&
                    d.data.size() >= kArchiveTotal + kTotalBytes) {
                    doc["operation"] = static_cast<unsigned char>(d.data[kArchiveOperation]);
                    doc["total"] = formatAmount(Amount::money(static_cast<std::int64_t>(get40(d.data, kArchiveTotal))));
                }
            }
            if (const auto r = ledger_.byFd(fd)) doc["id"] = r->id;
            docs.push_back(doc);
        }
        return {200, {{"last_fd", last}, {"documents", docs}}};
    } catch (const LinkLost& e) {
        return errorReply(503, err::kUnreachable, std::string("the register does not answer: ") + e.what());
    }
}

Reply Gateway::today() {
    json list = json::array();
    for (const Record& r : ledger_.recent(500)) list.push_back(r.toJson());
    return {200, {{"requests", list}}};
}

}  // namespace gateway
