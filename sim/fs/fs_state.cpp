/*
 * Converts the storage's state to JSON and back and keeps it on disk as one state file plus one
 * numbered file per archived document. Saving writes new or replaced documents first and the state
 * last, each through a temporary file that is renamed into place. Loading goes the other way: the
 * state's last document number says how many archive files must be there. Both readers build a
 * separate object and hand it over only when everything has been read, so a failed load leaves the
 * caller's state alone. Binary fields are stored as hex text.
 */
#include "fs/fs_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

namespace fssim {
namespace {

using nlohmann::json;

// Written into the state file and each document. stateFromJson refuses a state that carries
// another number.
constexpr int kStateFormat = 1;

std::string hex(const Bytes& b) { return toHex(b); }
// Throws for a value that is not a string or not hex; the loading functions turn that into their
// error text.
Bytes unhex(const json& j) {
    Bytes out;
    if (!j.is_string() || !fromHex(j.get<std::string>(), out)) throw std::runtime_error("bad hex field");
    return out;
}

// The position in the array is the file format, so this order must match the pointer table in
// sumsFromJson. Inserting or swapping a value would make kept files read into the wrong fields.
json sumsToJson(const FsOpSums& s) {
    return json::array({s.count, s.total, s.cash, s.electronic, s.prepayment, s.credit, s.other, s.vat20, s.vat10,
                        s.turnoverVat0, s.turnoverNoVat, s.vat20of120, s.vat10of110});
}
FsOpSums sumsFromJson(const json& j) {
    // Checked before indexing, since reading past the end of a const JSON array is undefined.
    // Thirteen is the count plus twelve sums.
    if (!j.is_array() || j.size() != 13) throw std::runtime_error("bad sums");
    FsOpSums s;
    s.count = j[0].get<std::uint32_t>();
    // Entry i takes array element i + 1: j[1] goes to total and j[12] to vat10of110. The count is
    // read separately because it is a 32-bit field.
    std::uint64_t* f[] = {&s.total, &s.cash, &s.electronic, &s.prepayment, &s.credit, &s.other, &s.vat20,
                          &s.vat10, &s.turnoverVat0, &s.turnoverNoVat, &s.vat20of120, &s.vat10of110};
    for (std::size_t i = 0; i < 12; ++i) *f[i] = j[i + 1].get<std::uint64_t>();
    return s;
}
json totalsToJson(const FsTotals& t) {
    json ops = json::array(), corr = json::array();
    for (const auto& o : t.ops) ops.push_back(sumsToJson(o));
    for (const auto& o : t.corrOps) corr.push_back(sumsToJson(o));
    return json{{"receipts", t.receipts}, {"ops", ops}, {"corrections", t.corrections}, {"corrOps", corr}};
}
FsTotals totalsFromJson(const json& j) {
    FsTotals t;
    t.receipts = j.at("receipts").get<std::uint32_t>();
    t.corrections = j.at("corrections").get<std::uint32_t>();
    const auto& ops = j.at("ops");
    const auto& corr = j.at("corrOps");
    // The loop below indexes both arrays without further checks, so their sizes are settled here.
    if (ops.size() != 4 || corr.size() != 4) throw std::runtime_error("bad totals");
    for (std::size_t i = 0; i < 4; ++i) {
        t.ops[i] = sumsFromJson(ops[i]);
        t.corrOps[i] = sumsFromJson(corr[i]);
    }
    return t;
}

// A state kept before the storage-wide totals waited for a shift's close
// counted an open shift's operations in both; they leave the storage-wide
// ones, which take them in again when the shift closes.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
// Subtraction stops at zero, because unsigned values would wrap: 500 less 200 leaves 300, but 100
// less 200 leaves 0.
void takeOpenShiftOut(FsTotals& fs, const FsTotals& shift) {
    auto sums = [](FsOpSums& a, const FsOpSums& b) {
        a.count = static_cast<std::uint32_t>(minus(a.count, b.count));
        // x and y are paired by index, so both lists must name the same fields in the same order.
        std::uint64_t* x[] = {&a.total, &a.cash, &a.electronic, &a.prepayment, &a.credit, &a.other, &a.vat20,
                              &a.vat10, &a.turnoverVat0, &a.turnoverNoVat, &a.vat20of120, &a.vat10of110};
        const std::uint64_t y[] = {b.total, b.cash, b.electronic, b.prepayment, b.credit, b.other, b.vat20,
                                   b.vat10, b.turnoverVat0, b.turnoverNoVat, b.vat20of120, b.vat10of110};
        for (std::size_t i = 0; i < 12; ++i) *x[i] = minus(*x[i], y[i]);
    };
    fs.receipts = static_cast<std::uint32_t>(minus(fs.receipts, shift.receipts));
    fs.corrections = static_cast<std::uint32_t>(minus(fs.corrections, shift.corrections));
    for (std::size_t i = 0; i < fs.ops.size(); ++i) {
        sums(fs.ops[i], shift.ops[i]);
        sums(fs.corrOps[i], shift.corrOps[i]);
    }
}

// Only the presence of this key is tested, not its value. Each save writes it, so the correction
// above is not applied again to a state that has already been through it.
constexpr const char* kTotalsAfterClose = "fsTotalsTakeShiftAtClose";

}  // namespace

// The resize calls pad short texts with spaces and cut long ones: "fssim 1.0" has 9 characters and
// gets 7 spaces. The 16-byte number and 5-byte time are sizes stateFromJson insists on, so a fresh
// state can be saved and read back. Fields not set here keep their defaults.
FsState makeFreshState(const std::string& fsNumber, const Bytes& signKey) {
    FsState s;
    s.fsNumber = fsNumber;
    s.fsNumber.resize(16, ' ');
    s.versionText = "fssim 1.0";
    s.versionText.resize(16, ' ');
    s.releaseText = "virtual fiscal storage, FFD 1.2";
    s.releaseText.resize(48, ' ');
    s.signKey = signKey;
    s.lastDocTime = Bytes(5, '\0');
    return s;
}

namespace {

// The keys must match those docFromJson asks for; it throws when one is missing.
json docToJson(const FsArchivedDoc& d) {
    return json{{"format", kStateFormat},      {"number", d.number},         {"type", d.type},
                {"dateTime", hex(d.dateTime)}, {"sign", d.sign},             {"tlvs", hex(d.tlvs)},
                {"fields", hex(d.fields)},     {"ack", d.acknowledged},      {"ticketTime", hex(d.ticketTime)},
                {"ticketSign", hex(d.ticketSign)}};
}

FsArchivedDoc docFromJson(const json& a) {
    FsArchivedDoc d;
    d.number = a.at("number").get<std::uint32_t>();
    d.type = a.at("type").get<std::uint8_t>();
    d.dateTime = unhex(a.at("dateTime"));
    d.sign = a.at("sign").get<std::uint32_t>();
    d.tlvs = unhex(a.at("tlvs"));
    d.fields = unhex(a.at("fields"));
    d.acknowledged = a.at("ack").get<bool>();
    d.ticketTime = unhex(a.at("ticketTime"));
    d.ticketSign = unhex(a.at("ticketSign"));
    return d;
}

// False means the file could not be opened, which loadState treats as missing. The binary mode
// keeps the bytes as they are.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// The archive is left out on purpose of size and lives in its own files; lastDocNumber is what
// ties the two together on loading.
std::string stateToJson(const FsState& s) {
    json j;
    j["format"] = kStateFormat;
    j["phase"] = s.phase;
    j["fsNumber"] = hex(s.fsNumber);
    j["versionText"] = hex(s.versionText);
    j["releaseText"] = hex(s.releaseText);
    j["ffdInUse"] = s.ffdInUse;
    j["ffdMax"] = s.ffdMax;
    j["validUntil"] = hex(s.validUntil);
    j["validityMonths"] = s.validityMonths;
    j["reregistrationsLeft"] = s.reregistrationsLeft;
    j["registrationsDone"] = s.registrationsDone;
    j["warnings"] = s.warnings;
    j["signKey"] = hex(s.signKey);
    j["shiftOpen"] = s.shiftOpen;
    j["shiftNumber"] = s.shiftNumber;
    j["shiftOpenTime"] = hex(s.shiftOpenTime);
    j["receiptsInShift"] = s.receiptsInShift;
    j["docsInShift"] = s.docsInShift;
    j["lastDocNumber"] = s.lastDocNumber;
    j["lastDocTime"] = hex(s.lastDocTime);
    j["ofdConnection"] = s.ofdConnection;
    j["userInn"] = hex(s.userInn);
    j["regNumber"] = hex(s.regNumber);
    j["usageFlags"] = s.usageFlags;
    j["workModes"] = s.workModes;
    // The key is written only while a document is open. Its absence is how stateFromJson knows
    // there is none.
    if (s.openDoc) {
        const auto& d = *s.openDoc;
        j["openDoc"] = json{{"kind", d.kind},           {"dateTime", hex(d.dateTime)}, {"tlvs", hex(d.tlvs)},
                            {"dataReceived", d.dataReceived}, {"reportKind", d.reportKind}, {"marking", hex(d.marking)},
                            {"markedItemAt", d.markedItemAt}, {"markedLineBegun", d.markedLineBegun}};
    }
    json regs = json::array();
    for (const auto& r : s.registrations) regs.push_back(json{{"docNumber", r.docNumber}, {"result", hex(r.result)}});
    j["registrations"] = std::move(regs);
    j["shiftTotals"] = totalsToJson(s.shiftTotals);
    j["fsTotals"] = totalsToJson(s.fsTotals);
    j[kTotalsAfterClose] = true;
    return j.dump(1);
}

// Fills a local state and moves it to `out` only after the last check. Missing keys, wrong types
// and bad hex all arrive as exceptions and end up in `error`.
bool stateFromJson(const std::string& text, FsState& out, std::string& error) {
    try {
        const json j = json::parse(text);
        // Checked before the other fields are read, so a different format is reported as such and
        // not as some missing key.
        if (j.at("format").get<int>() != kStateFormat) {
            error = "unknown state format";
            return false;
        }
        FsState s;
        s.phase = j.at("phase").get<std::uint8_t>();
        s.fsNumber = unhex(j.at("fsNumber"));
        s.versionText = unhex(j.at("versionText"));
        s.releaseText = unhex(j.at("releaseText"));
        s.ffdInUse = j.at("ffdInUse").get<std::uint8_t>();
        s.ffdMax = j.at("ffdMax").get<std::uint8_t>();
        s.validUntil = unhex(j.at("validUntil"));
        s.validityMonths = j.at("validityMonths").get<int>();
        s.reregistrationsLeft = j.at("reregistrationsLeft").get<std::uint8_t>();
        s.registrationsDone = j.at("registrationsDone").get<std::uint8_t>();
        s.warnings = j.at("warnings").get<std::uint8_t>();
        s.signKey = unhex(j.at("signKey"));
        s.shiftOpen = j.at("shiftOpen").get<bool>();
        s.shiftNumber = j.at("shiftNumber").get<std::uint16_t>();
        s.shiftOpenTime = unhex(j.at("shiftOpenTime"));
        s.receiptsInShift = j.at("receiptsInShift").get<std::uint16_t>();
        s.docsInShift = j.at("docsInShift").get<std::uint32_t>();
        s.lastDocNumber = j.at("lastDocNumber").get<std::uint32_t>();
        s.lastDocTime = unhex(j.at("lastDocTime"));
        s.ofdConnection = j.at("ofdConnection").get<std::uint8_t>();
        s.userInn = unhex(j.at("userInn"));
        s.regNumber = unhex(j.at("regNumber"));
        s.usageFlags = j.at("usageFlags").get<std::uint32_t>();
        s.workModes = j.at("workModes").get<std::uint8_t>();
        if (j.contains("openDoc")) {
            const auto& o = j.at("openDoc");
            FsOpenDoc d;
            d.kind = o.at("kind").get<std::uint8_t>();
            d.dateTime = unhex(o.at("dateTime"));
            d.tlvs = unhex(o.at("tlvs"));
            d.dataReceived = o.at("dataReceived").get<bool>();
            d.reportKind = o.at("reportKind").get<std::uint8_t>();
            d.marking = unhex(o.at("marking"));
            // States kept before marked lines were tracked have neither.
            d.markedItemAt = o.value("markedItemAt", std::int64_t{-1});
            d.markedLineBegun = o.value("markedLineBegun", false);
            s.openDoc = std::move(d);
        }
        for (const auto& r : j.at("registrations"))
            s.registrations.push_back(FsRegistration{r.at("docNumber").get<std::uint32_t>(), unhex(r.at("result"))});
        s.shiftTotals = totalsFromJson(j.at("shiftTotals"));
        s.fsTotals = totalsFromJson(j.at("fsTotals"));
        // Must follow the reading of shiftOpen and both totals. With the shift closed nothing is
        // taken out, because its operations belong in the storage-wide totals by then.
        if (!j.contains(kTotalsAfterClose) && s.shiftOpen) takeOpenShiftOut(s.fsTotals, s.shiftTotals);
        // Hex decoding accepts any length, so the two fixed-size fields are checked separately.
        if (s.fsNumber.size() != 16 || s.lastDocTime.size() != 5) {
            error = "inconsistent state";
            return false;
        }
        out = std::move(s);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace

// The content goes to a temporary file, is flushed to disk and then renamed over the old file, so
// a crash leaves either the old content or the new under `path`. On false, `error` names the step
// that failed.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error,
                         platform::durable::Access access) {
    // Placed beside the target because rename cannot cross file systems.
    const std::string tmp = path + ".tmp";
    // The umask can take bits away from the mode given to open; the fchmod below sets it exactly.
    const mode_t mode = access == platform::durable::Access::OwnerOnly ? 0600 : 0644;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "open " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // What a failed step leaves (an empty or half-written file on a full
    // disk) goes with it; the old file stays as it was.
    const auto fail = [&](const std::string& step, bool open) {
        // The text is built first, since close and unlink may overwrite errno.
        error = step + " " + tmp + ": " + std::strerror(errno);
        if (open) ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    // A temporary file left by a crash keeps its old mode through O_TRUNC.
    if (::fchmod(fd, mode) != 0) return fail("chmod", true);
    // write may accept less than asked, so `done` marks where to go on. Empty content skips the
    // loop and gives an empty file.
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the message.
            if (n == 0) errno = ENOSPC;
            return fail("write", true);
        }
        done += static_cast<std::size_t>(n);
    }
    // Must come before the rename. Otherwise a power loss could leave the new name pointing at
    // data that never reached the disk.
    if (::fsync(fd) != 0) return fail("fsync", true);
    // Passes false because the descriptor must not be closed a second time after close has been
    // called on it.
    if (::close(fd) != 0) return fail("close", false);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", false);
    // A bare file name has an empty parent path, which open would refuse; "." stands for the
    // current folder.
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    // The rename is durable only once the folder is; a failure is reported
    // like any other step's.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on the new file is already in place, so false means that its survival of a power
    // loss is unconfirmed, not that the old content remains.
    if (dfd < 0) {
        error = "open " + dir + ": " + std::strerror(errno);
        return false;
    }
    const bool synced = ::fsync(dfd) == 0;
    // Taken before the close below can change errno.
    if (!synced) error = "fsync " + dir + ": " + std::strerror(errno);
    ::close(dfd);
    return synced;
}

std::string statePath(const std::string& dir) { return (std::filesystem::path(dir) / "fs-state.json").string(); }

// Numbers are padded to eight digits, so document 42 is 00000042.json and names sort in document
// order. Longer numbers still fit the buffer.
std::string archivePath(const std::string& dir, std::uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%08u.json", number);
    return (std::filesystem::path(dir) / "fs-archive" / name).string();
}

// `missing` is true only when the state file itself could not be opened. A damaged state or an
// absent archive document returns false with `missing` false, so the caller can tell a new folder
// from a broken one.
bool loadState(const std::string& dir, FsState& out, bool& missing, std::string& error) {
    std::string text;
    missing = !readFile(statePath(dir), text);
    if (missing) {
        error = statePath(dir) + ": not there";
        return false;
    }
    FsState s;
    if (!stateFromJson(text, s, error)) {
        error = statePath(dir) + ": " + error;
        return false;
    }
    // The archive is numbered 1..N without gaps; anything else is not ours.
    for (std::uint32_t n = 1; n <= s.lastDocNumber; ++n) {
        const std::string path = archivePath(dir, n);
        try {
            if (!readFile(path, text)) throw std::runtime_error("missing");
            // Documents are held by shared pointer, and saveState relies on that identity to see
            // which ones have changed.
            auto d = std::make_shared<FsArchivedDoc>(docFromJson(json::parse(text)));
            // Guards against a file that was copied or renamed to another document's number.
            if (d->number != n) throw std::runtime_error("numbered " + std::to_string(d->number));
            s.archive.push_back(std::move(d));
        } catch (const std::exception& e) {
            error = path + ": " + e.what();
            return false;
        }
    }
    out = std::move(s);
    return true;
}

// `kept` is the state already on disk and `next` the one to store. On false some document files
// may already have been replaced, while a failure before the last step leaves the old state file.
bool saveState(const std::string& dir, const FsState& kept, const FsState& next, std::string& error) {
    bool wroteDocs = false;
    for (std::size_t i = 0; i < next.archive.size(); ++i) {
        // Compares pointers, not contents. With three documents kept and a fourth added, only the
        // fourth is written. To change a stored document, put a new object in its place; an edit
        // through the shared pointer would show in both states and be skipped.
        if (i < kept.archive.size() && kept.archive[i] == next.archive[i]) continue;
        if (!wroteDocs) {
            // The result is not looked at here: if the folder could not be made, the write below
            // fails and reports it.
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(dir) / "fs-archive", ec);
            wroteDocs = true;
        }
        // Documents go before the state. After a crash in between, a new document's file lies
        // beyond the old lastDocNumber, and loadState does not read it. The other order could
        // leave a state that counts a document with no file.
        if (!writeFileAtomically(archivePath(dir, next.archive[i]->number), docToJson(*next.archive[i]).dump(), error))
            return false;
    }
    // It holds the fiscal key.
    return writeFileAtomically(statePath(dir), stateToJson(next), error, platform::durable::Access::OwnerOnly);
}

}  // namespace fssim
