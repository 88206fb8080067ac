// fiscalctl subcommands for the fiscal storage behind the register: its
// status decoded, the shift and the counters (the cash drawer is in
// storage_cmds.cpp).
// Storage commands travel through the register's passthrough.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text_utils.h"
#include "base/cp866.h"
#include "base/result_codes.h"
#include "fs/fs_counters.h"
#include "fs/fs_msg.h"
#include "codec/fs_status.h"
#include "hostclient/command_names.h"
#include "hostclient/host_client.h"
#include "platform/platform.h"
#include "subcommand.h"

namespace {

using json = nlohmann::json;

// Queries the fiscal storage through the register and prints the decoded answers, as text lines
// or, with --json, as one JSON object. The status and shift callbacks open a Session, send each
// query through Session::need, gather the values in an Out and print them only at the end, so a
// refusal part way leaves just its error line on stdout. The counters are written straight to
// stdout, since their layout is nested. The "why" subcommand opens no Session and needs no port:
// it reads a text file from a folder.
constexpr std::uint16_t kShiftTimes = 0x100;

// Holds one client for the whole subcommand, so its queries share one HostClient. It keeps a
// reference to the options, which must outlive it; main owns them for the whole run.
class Session {
public:
    explicit Session(const CtlOptions& opts) : opts_(opts) {
        // CLI::ValidationError is a parser error, so ctl::run turns a missing port into status 64,
        // while a port that fails to open ends with 2 below.
        if (opts.port.empty()) throw CLI::ValidationError("--port", "the register's host port is required");
        try {
            client_ = std::make_unique<hostclient::HostClient>(opts.port, opts.timeoutMs);
        } catch (const hostclient::ProtocolError& e) {
            // Does not return, so client_ is set whenever the constructor has finished.
            ctl::transportFailure(e.what());
        }
    }

    // The answer's data; a failing code ends the program (exit 1).
    Bytes need(std::uint16_t code, const Bytes& data = {}) {
        const hostclient::Answer a = ask(code, data);
        if (a.code != rc::Ok) {
            if (opts_.json) {
                // errorText yields JSON as a string; parsing it back keeps the same code, text and
                // id members as elsewhere and lets the command be added. The command is a decimal
                // number here: 0x100 appears as 256.
                json j = json::parse(ctl::errorText(true, a.code, a.id));
                j["command"] = code;
                std::cout << j.dump() << "\n";
            } else {
                // std::hex stays in force on std::cout, so std::dec must follow the command or
                // later numbers would also print in hexadecimal.
                std::cout << "command 0x" << std::hex << code << std::dec << " (" << hostclient::commandName(code) << "): "
                          << ctl::errorText(false, a.code, a.id) << "\n";
            }
            // Leaves as an exception through the subcommand's callback, so values already gathered
            // in an Out are dropped unprinted.
            ctl::exitWith(ctl::Exit::Refused);
        }
        return a.data;
    }

    // Hands back the answer whatever its code, leaving the judgement to the caller; only a
    // ProtocolError ends the program here, with status 2.
    hostclient::Answer ask(std::uint16_t code, const Bytes& data = {}) {
        try {
            return client_->exec(code, data);
        } catch (const hostclient::ProtocolError& e) {
            ctl::transportFailure(e.what());
        }
    }

private:
    const CtlOptions& opts_;
    std::unique_ptr<hostclient::HostClient> client_;
};

std::string timeText(std::time_t t) {
    // Zero stands for no time and prints as "-" instead of a date in 1970.
    return t == 0 ? std::string("-") : textutil::formatLocalTime(t, "%d.%m.%Y %H:%M");
}

std::string text(BytesView cp866Bytes) { return cp866::toUtf8(textutil::trim(cp866Bytes)); }

std::string phaseName(std::uint8_t p) {
    switch (p) {
    case fsphase::Ready: return "ready for fiscalisation";
    case fsphase::Fiscal: return "fiscal mode";
    case fsphase::Closed: return "fiscal mode closed";
    case fsphase::ArchiveOnly: return "archive read out";
    // The caller prints the number beside this name, so an unknown phase can still be told apart.
    default: return "invalid";
    }
}

std::string money(const Amount& a) { return formatAmount(a); }

// Prints one decoded value: "name: value" or a JSON member.
struct Out {
    bool asJson;
    // Starts as an object, so that printing with nothing put gives {} and not null.
    json doc = json::object();
    std::ostringstream lines;

    template <class T>
    void put(const std::string& key, const std::string& label, const T& v) {
        // JSON keeps the value's own type, and putting a key twice replaces it; in text each call
        // adds a line, in call order, and booleans read true or false.
        if (asJson)
            doc[key] = v;
        else
            lines << std::boolalpha << label << ": " << v << "\n";
    }
    void print() {
        if (asJson)
            std::cout << doc.dump() << "\n";
        else
            std::cout << lines.str();
    }
};

// Only the status block is essential: if it does not decode, the command ends with status 2. Later
// answers that do not decode, or have an unexpected size, just leave out their values. A refusal
// of any query still ends the command, because they all go through need.
void storageStatus(Session& s, Out& o) {
    std::optional<FsStatusBlock> block;
    const Bytes raw = s.need(fs::cmd::Status);
    if (decodeStatusBlock(raw, block) != FsDecode::Ok) {
        ctl::transportFailure("storage status does not decode: " + toHex(raw, true));
    }
    o.put("phase", "phase", std::to_string(block->phase) + " (" + phaseName(block->phase) + ")");
    o.put("fsNumber", "storage number", text(block->fsNumber));
    // The cast makes the text output show a number even where the field is a single-byte type,
    // which a stream would write as a character.
    o.put("currentDocument", "open document type", static_cast<int>(block->currentDocument));
    o.put("documentDataReceived", "document data received", block->documentDataReceived);
    o.put("shiftOpen", "shift open", block->shiftOpen);
    o.put("warningFlags", "warning flags", static_cast<int>(block->warningFlags));
    o.put("lastDocumentNumber", "last document", block->lastDocumentNumber);
    o.put("lastDocumentTime", "last document time", timeText(block->lastDocumentTime));

    std::optional<FsLifetime> life;
    if (decodeLifetime(s.need(fs::cmd::Lifetime), life) == FsDecode::Ok) {
        o.put("validUntil", "valid until", life->endDate ? textutil::formatLocalTime(life->endDate, "%d.%m.%Y") : "-");
        o.put("registrationsDone", "registrations done", life->registrationsDone);
        o.put("reregistrationsLeft", "re-registrations left", life->remainingReregistrations);
    }
    // The request carries the current time from platform::now(), so the days left depend on that
    // clock.
    const Bytes days = s.need(fs::cmd::RemainingDays, encodeFsDateTime(platform::now()));
    // Two bytes, low byte first: 2C 01 reads as 0x012C, 300 days.
    if (days.size() == 2) o.put("daysLeft", "days left", le::get16(days, 0));
    const Bytes version = s.need(fs::cmd::Version);
    // Takes at most 16 bytes; a shorter or empty answer is used as it is, since position 0 is
    // valid for substr even then.
    o.put("version", "version", text(version.substr(0, 16)));
    const Bytes formats = s.need(fs::cmd::FormatVersions);
    if (formats.size() == 2)
        o.put("formatVersions", "format versions (in use, supported)",
              std::to_string(ffd::keepKnown(le::get8(formats, 0))) + ", " +
                  std::to_string(ffd::keepKnown(le::get8(formats, 1))));
    std::optional<FsMemoryResource> mem;
    if (decodeMemoryResource(s.need(fs::cmd::MemoryResource), mem) == FsDecode::Ok) {
        o.put("resource1", "memory resource 1", mem->resource1);
        o.put("resource2", "memory resource 2", mem->resource2);
    }
    std::optional<FsExchangeStatus> ex;
    // The phase test must come first: it keeps the exchange query from being sent outside fiscal
    // mode, where a refusal would end the command and lose everything gathered so far.
    if (block->isFiscal() && decodeExchangeStatus(s.need(fs::cmd::ExchangeStatus), ex) == FsDecode::Ok) {
        o.put("exchangeFlags", "OFD exchange flags", static_cast<int>(ex->exchangeFlags));
        o.put("unsentDocuments", "documents not sent", ex->pendingCount);
        o.put("firstUnsentNumber", "first unsent document", ex->firstPendingNumber);
        o.put("firstUnsentTime", "first unsent since", timeText(ex->firstPendingTime));
    }
}

void shiftStatus(Session& s, Out& o) {
    std::optional<FsShiftStatus> shift;
    if (decodeShiftStatus(s.need(fs::cmd::ShiftParameters), shift) != FsDecode::Ok) {
        ctl::transportFailure("shift status does not decode");
    }
    o.put("shiftOpen", "shift open", shift->shiftOpen);
    o.put("shiftNumber", "shift number", shift->shiftNumber);
    o.put("receipts", "receipts in the shift", shift->receiptNumber);
    // A second query, so its refusal also discards the shift values above. The answer is used only
    // at exactly eight bytes: opening time in bytes 0 to 3, closing time in 4 to 7, each low byte
    // first, with zero shown as "-".
    const Bytes times = s.need(kShiftTimes);
    if (times.size() == 8) {
        o.put("openedAt", "opened", timeText(static_cast<std::time_t>(le::get32(times, 0))));
        o.put("closedAt", "closed", timeText(static_cast<std::time_t>(le::get32(times, 4))));
    }
}

// Sums go out as formatted strings and only the count as a number, so a JSON reader must parse the
// amounts itself.
json operationJson(const FsOperationCounters& c) {
    return json{{"count", c.count},           {"total", money(c.total)},
                {"cash", money(c.cash)},      {"electronic", money(c.electronic)},
                {"prepayment", money(c.prepayment)}, {"credit", money(c.credit)},
                {"other", money(c.otherPayment)},    {"vat20", money(c.vat20)},
                {"vat10", money(c.vat10)},    {"vat20of120", money(c.vat20of120)},
                {"vat10of110", money(c.vat10of110)}, {"turnoverVat0", money(c.turnoverVat0)},
                {"turnoverNoVat", money(c.turnoverNoVat)}};
}

void counters(Session& s, bool shift, bool asJson) {
    // The same kind byte goes into the request and to the decoder, which must agree on which
    // counters were asked for.
    const std::uint8_t kind = shift ? FsCountersAnswer::kShiftKind : FsCountersAnswer::kStorageKind;
    FsCountersAnswer a;
    const Bytes raw = s.need(fs::cmd::Counters, Bytes(1, static_cast<char>(kind)));
    if (!decodeCountersAnswer(kind, raw, a)) {
        ctl::transportFailure("counters answer of " + std::to_string(raw.size()) + " bytes does not decode");
    }
    // Pairs each JSON key with a pointer into the decoded answer, so a must outlive this table.
    const std::pair<const char*, const FsOperationCounters*> ops[] = {
        {"income", &a.income}, {"incomeReturn", &a.incomeReturn},
        {"expense", &a.expense}, {"expenseReturn", &a.expenseReturn}};
    if (asJson) {
        json doc{{"kind", shift ? "shift" : "storage"}, {"firstValue", a.firstValue},
                 {"receipts", a.receiptsCount}, {"cashBalance", money(Amount::money(cashBalance(a)))}};
        for (const auto& [name, c] : ops) doc[name] = operationJson(*c);
        // Corrections carry just a count and a total per operation here, without the split by
        // payment and VAT that operationJson gives.
        json corr{{"count", a.corrections.count}};
        corr["income"] = {{"count", a.corrections.income.count}, {"total", money(a.corrections.income.total)}};
        corr["incomeReturn"] = {{"count", a.corrections.incomeReturn.count},
                                {"total", money(a.corrections.incomeReturn.total)}};
        corr["expense"] = {{"count", a.corrections.expense.count}, {"total", money(a.corrections.expense.total)}};
        corr["expenseReturn"] = {{"count", a.corrections.expenseReturn.count},
                                 {"total", money(a.corrections.expenseReturn.total)}};
        doc["corrections"] = corr;
        std::cout << doc.dump() << "\n";
        return;
    }
    std::cout << (shift ? "shift" : "storage") << " counters: " << a.receiptsCount << " receipts, cash balance "
              << money(Amount::money(cashBalance(a))) << "\n";
    // The register's own printed layout, as UTF-8 text.
    FsTotalsCounters t;
    t.kind = shift ? FsTotalsCounters::Shift : FsTotalsCounters::Storage;
    t.receiptsCount = a.receiptsCount;
    t.income = a.income;
    t.incomeReturn = a.incomeReturn;
    t.expense = a.expense;
    t.expenseReturn = a.expenseReturn;
    t.corrections = a.corrections;
    // Must follow the copy above, which would otherwise overwrite the kind.
    t.corrections.kind = FsCorrectionCounters::Corrections;
    for (const PrintBuffer& b : renderTotals(t, false))
        for (const Bytes& l : b.lines) {
            std::string line = cp866::toUtf8(l);
            // Replaces only the first tab of a line, with two spaces.
            if (const auto tab = line.find('\t'); tab != std::string::npos) line.replace(tab, 1, "  ");
            std::cout << "  " << line << "\n";
        }
}

// Runs before the command line is parsed, so the callbacks hold opts by reference and read it only
// when they run, once the parser has filled it.
void setupStorage(CLI::App& app, CtlOptions& opts) {
    auto* top = app.add_subcommand("fs", "The fiscal storage behind the register, decoded");
    top->require_subcommand(1);
    top->add_subcommand("status", "Storage status, validity, versions, memory and OFD exchange")->callback([&opts] {
        Session s(opts);
        Out o{opts.json};
        storageStatus(s, o);
        o.print();
    });
    top->add_subcommand("shift", "Shift state, number, receipts and its opening and closing time")->callback([&opts] {
        Session s(opts);
        Out o{opts.json};
        shiftStatus(s, o);
        o.print();
    });
    auto* cnt = top->add_subcommand("counters", "Operation counters of the storage (or of the shift)");
    // The parser writes to this flag after setupStorage has returned, so it cannot be a plain
    // local. The callback's copy of the pointer keeps it alive.
    auto shift = std::make_shared<bool>(false);
    cnt->add_flag("--shift", *shift, "the current shift's counters instead of the storage's");
    cnt->callback([&opts, shift] {
        Session s(opts);
        counters(s, *shift, opts.json);
    });
    // The virtual storage's reason for its last refusal (the host protocol
    // carries only the code): a bench aid, read from the storage's folder.
    auto* why = top->add_subcommand("why", "The virtual storage's reason for its last refusal (DIR/fs-refusal.txt)");
    auto dir = std::make_shared<std::string>();
    why->add_option("--dir", *dir, "the virtual register's (or fs-sim's) folder")->required();
    why->callback([&opts, dir] {
        std::ifstream in(std::filesystem::path(*dir) / "fs-refusal.txt");
        std::string line;
        // Reads the first line only. A missing, unreadable or empty file gives false, shown as
        // null or "no refusal recorded", and the status is 0 either way.
        const bool any = static_cast<bool>(std::getline(in, line));
        if (opts.json) {
            nlohmann::json j;
            j["refusal"] = any ? nlohmann::json(line) : nlohmann::json(nullptr);
            std::cout << j.dump() << "\n";
        } else {
            std::cout << (any ? line : "no refusal recorded") << "\n";
        }
    });
}
// main runs the registered setups before setupDocumentCommands, which extends the "fs" command
// made here.
FISCALCTL_SUBCOMMAND(setupStorage);

}  // namespace
