#include "fs/fs_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace fssim {
namespace {

using nlohmann::json;

constexpr int kStateFormat = 1;

std::string hex(const Bytes& b) { return toHex(b); }
Bytes unhex(const json& j) {
    Bytes out;
    if (!j.is_string() || !fromHex(j.get<std::string>(), out)) throw std::runtime_error("bad hex field");
    return out;
}

json sumsToJson(const FsOpSums& s) {
    return json::array({s.count, s.total, s.cash, s.electronic, s.prepayment, s.credit, s.other, s.vat20, s.vat10,
                        s.turnoverVat0, s.turnoverNoVat, s.vat20of120, s.vat10of110});
}
FsOpSums sumsFromJson(const json& j) {
    if (!j.is_array() || j.size() != 13) throw std::runtime_error("bad sums");
    FsOpSums s;
    s.count = j[0].get<std::uint32_t>();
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
    if (ops.size() != 4 || corr.size() != 4) throw std::runtime_error("bad totals");
    for (std::size_t i = 0; i < 4; ++i) {
        t.ops[i] = sumsFromJson(ops[i]);
        t.corrOps[i] = sumsFromJson(corr[i]);
    }
    return t;
}

}  // namespace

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
    if (s.openDoc) {
        const auto& d = *s.openDoc;
        j["openDoc"] = json{{"kind", d.kind},           {"dateTime", hex(d.dateTime)}, {"tlvs", hex(d.tlvs)},
                            {"dataReceived", d.dataReceived}, {"reportKind", d.reportKind}, {"marking", hex(d.marking)}};
    }
    json arch = json::array();
    for (const auto& d : s.archive) {
        arch.push_back(json{{"number", d.number},         {"type", d.type},
                            {"dateTime", hex(d.dateTime)}, {"sign", d.sign},
                            {"tlvs", hex(d.tlvs)},         {"fields", hex(d.fields)},
                            {"ack", d.acknowledged},       {"ticketTime", hex(d.ticketTime)},
                            {"ticketSign", hex(d.ticketSign)}});
    }
    j["archive"] = std::move(arch);
    json regs = json::array();
    for (const auto& r : s.registrations) regs.push_back(json{{"docNumber", r.docNumber}, {"result", hex(r.result)}});
    j["registrations"] = std::move(regs);
    j["shiftTotals"] = totalsToJson(s.shiftTotals);
    j["fsTotals"] = totalsToJson(s.fsTotals);
    return j.dump(1);
}

bool stateFromJson(const std::string& text, FsState& out, std::string& error) {
    try {
        const json j = json::parse(text);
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
            s.openDoc = std::move(d);
        }
        for (const auto& a : j.at("archive")) {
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
            s.archive.push_back(std::move(d));
        }
        for (const auto& r : j.at("registrations"))
            s.registrations.push_back(FsRegistration{r.at("docNumber").get<std::uint32_t>(), unhex(r.at("result"))});
        s.shiftTotals = totalsFromJson(j.at("shiftTotals"));
        s.fsTotals = totalsFromJson(j.at("fsTotals"));
        // The archive is numbered 1..N without gaps; anything else is not ours.
        if (s.archive.size() != s.lastDocNumber || s.fsNumber.size() != 16 || s.lastDocTime.size() != 5) {
            error = "inconsistent state";
            return false;
        }
        for (std::size_t i = 0; i < s.archive.size(); ++i)
            if (s.archive[i].number != i + 1) {
                error = "archive numbering broken";
                return false;
            }
        out = std::move(s);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "open " + tmp + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "write " + tmp + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        error = "fsync " + tmp + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "rename " + tmp + ": " + std::strerror(errno);
        return false;
    }
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace fssim
