// The OFD loop end to end: the virtual register's storage, the transport
// ("fiscalctl ofd sync") on the host port, and the virtual OFD. Faults of the
// OFD are switched with its control file; every run ends with each document
// acknowledged by the storage exactly once and kept by the OFD exactly once.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/text_utils.h"
#include "fs/fs_msg.h"
#include "fs/fs_state.h"
#include "ofd/ofd_server.h"
#include "ofd/ofd_wire.h"
#include "receipts_sim/receipt_sim_fixture.h"

extern char** environ;

namespace {

using namespace receiptsim;
using json = nlohmann::json;
namespace fsp = std::filesystem;

constexpr std::uint16_t kArchivePrint = 0x40;
constexpr std::uint16_t kOfdTicketPrint = 0x41;
constexpr std::uint16_t kCopy = 0x105;
constexpr rc::Code kTicketRefused = rc::FsAnswerBase + 0x20;

Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}
Bytes le16(std::uint16_t v) {
    Bytes b;
    le::put16(b, v);
    return b;
}

Bytes saleData(std::int64_t kopecks) {
    const auto item = goods("Чай", kopecks, 100000, vat::k20);
    TlvList l{Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 1), item.toTlv(),
              Tlv().setMoney(tag::kCashSum, Amount::money(kopecks))};
    return serialize(l);
}

std::string withoutBlanks(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines)
        for (char c : l)
            if (c != ' ') all += c;
    return all;
}

// The virtual OFD inside the test, on a port of its choice.
class OfdInProcess {
public:
    OfdInProcess(const std::string& fsDir) {
        ofdsim::OfdOptions o;
        o.dir = dir_.str();
        o.fsDirs.push_back(fsDir);
        server_ = std::make_unique<ofdsim::OfdServer>(o);
        std::string why;
        if (!server_->listen("127.0.0.1:0", why)) throw std::runtime_error(why);
        thread_ = std::thread([this] { server_->serve(stop_); });
    }
    ~OfdInProcess() {
        stop_ = true;
        thread_.join();
    }
    std::string address() const { return server_->address(); }
    std::string dir() const { return dir_.str(); }

private:
    testsupport::TempDir dir_;
    std::unique_ptr<ofdsim::OfdServer> server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Documents the OFD keeps for one storage: number -> its file.
std::map<std::uint32_t, json> ofdDocuments(const std::string& ofdDir, const std::string& fsNumber) {
    std::map<std::uint32_t, json> out;
    std::error_code ec;
    for (const auto& f : fsp::directory_iterator(fsp::path(ofdDir) / fsNumber, ec)) {
        std::ifstream in(f.path());
        const json j = json::parse(in);
        const auto n = j.at("docNumber").get<std::uint32_t>();
        EXPECT_EQ(out.count(n), 0u) << "document " << n << " kept twice";
        out[n] = j;
    }
    return out;
}

class OfdLoop : public ReceiptSim {
protected:
    // The transport once; its JSON report.
    json sync(std::vector<std::string> extra = {}, int expectedExit = 0) {
        std::vector<std::string> args{"--port", sim.hostPort(), "--json", "ofd", "sync", "--ofd", ofd.address(),
                                      "--backoff", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto run = testsupport::runProgram(testsupport::builtProgram("fiscalctl"), args);
        EXPECT_EQ(run.exitCode, expectedExit) << run.out;
        try {
            return json::parse(run.out);
        } catch (...) {
            ADD_FAILURE() << "not a JSON report: " << run.out;
            return json::object();
        }
    }
    void ofdControl(const std::string& line) {
        const auto run = testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                                 {"ofd", "ctl", "--dir", ofd.dir(), line});
        ASSERT_EQ(run.exitCode, 0) << run.out;
    }
    std::uint32_t sale(std::int64_t kopecks, int printByte = 0) {
        EXPECT_EQ(exec(0x15, admin(beginPayload(printByte))).code, rc::Ok);
        EXPECT_EQ(exec(0x07, saleData(kopecks)).code, rc::Ok);
        const auto fin = exec(0x16, finishData(1, kopecks));
        EXPECT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
        return fin.data.size() >= 6 ? le::get32(fin.data, 2) : 0;
    }
    void closeShift() {
        ASSERT_EQ(exec(0x13, admin(beginPayload(0))).code, rc::Ok);
        ASSERT_EQ(exec(0x14).code, rc::Ok);
    }
    void openShift() {
        ASSERT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::Ok);
        ASSERT_EQ(exec(0x12).code, rc::Ok);
    }
    std::uint32_t lastFd() {
        const auto st = exec(0x30);
        return st.data.size() >= 30 ? le::get32(st.data, 26) : 0;
    }
    int unsent() {
        const auto st = exec(fs::cmd::ExchangeStatus);
        EXPECT_EQ(st.code, rc::Ok);
        return st.data.size() >= 4 ? le::get16(st.data, 2) : -1;
    }
    // Every document of the storage is acknowledged with the very ticket the
    // OFD gave, and the OFD kept each once.
    void expectAllAcknowledgedOnce() {
        EXPECT_EQ(unsent(), 0);
        const auto docs = ofdDocuments(ofd.dir(), fsNumber());
        const std::uint32_t last = lastFd();
        ASSERT_EQ(docs.size(), last);
        // The storage's own memory holds each document's ticket (one
        // command through the register per document would cost seconds).
        for (std::uint32_t n = 1; n <= last; ++n) {
            SCOPED_TRACE("FD " + std::to_string(n));
            ASSERT_EQ(docs.count(n), 1u);
            std::ifstream in(fssim::archivePath(sim.dir(), n));
            const json kept = json::parse(in);
            EXPECT_TRUE(kept.at("ack").get<bool>());
            EXPECT_EQ(kept.at("ticketSign").get<std::string>(), docs.at(n).at("ofdSign").get<std::string>());
        }
        const auto t = exec(kOfdTicketPrint, admin(le32(last)));
        ASSERT_EQ(t.code, rc::Ok);
        EXPECT_EQ(toHex(BytesView(t.data).substr(5, 18)), docs.at(last).at("ofdSign").get<std::string>());
    }

    OfdInProcess ofd{sim.dir()};
};

TEST_F(OfdLoop, FiftyReceiptsOverTwoShiftsAreAllAcknowledged) {
    prepare();
    std::uint32_t printedFd = 0;
    for (int i = 0; i < 25; ++i) sale(1000 + i);
    auto r = sync();
    EXPECT_EQ(r["acknowledged"], 27);  // registration, shift open, 25 receipts
    EXPECT_EQ(r["unsent"], 0);
    EXPECT_EQ(r["complete"], true);
    closeShift();
    openShift();
    for (int i = 0; i < 25; ++i) {
        const std::uint32_t fd = sale(2000 + i, i == 0 ? 1 : 0);
        if (i == 0) printedFd = fd;
    }
    closeShift();
    r = sync();
    EXPECT_EQ(r["acknowledged"], 28);
    EXPECT_EQ(r["failures"], 0);

    skipPaper();
    ASSERT_EQ(exec(0x18, admin(beginPayload(1))).code, rc::Ok);
    const auto calc = exec(0x19);
    ASSERT_EQ(calc.code, rc::Ok);
    EXPECT_EQ(le::get32(calc.data, 8), 0u);
    auto lines = printed();
    expectInOrder(lines, {"НЕПЕРЕДАННЫХ ФД 0"});
    EXPECT_EQ(lineStarting(lines, "ФД НЕ ПЕРЕДАНЫ С"), nullptr);
    EXPECT_EQ(sync()["acknowledged"], 1);
    expectAllAcknowledgedOnce();

    // The OFD's sign on the ticket print and on a copy of the receipt.
    const auto docs = ofdDocuments(ofd.dir(), fsNumber());
    std::string sign = docs.at(printedFd).at("ofdSign");
    for (char& c : sign) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(exec(kOfdTicketPrint, admin(le32(printedFd) + Bytes(1, '\1'))).code, rc::Ok);
    lines = printed();
    expectInOrder(lines, {"ФП " + std::to_string(printedFd)});
    EXPECT_NE(withoutBlanks(lines).find("ФПО" + sign), std::string::npos);
    // The archive print (64) attaches the ticket; a copy (261) is made from
    // the document's requisites and prints none.
    ASSERT_EQ(exec(kArchivePrint, admin(le32(printedFd) + Bytes(1, '\1'))).code, rc::Ok);
    lines = printed();
    expectInOrder(lines, {"ЗАПРОС ФД ПО НОМЕРУ", "КВИТАНЦИЯ ОФД ПОЛУЧЕНА", "КВИТАНЦИЯ"});
    EXPECT_NE(withoutBlanks(lines).find("ФПО" + sign), std::string::npos);
    ASSERT_EQ(exec(kCopy, admin(le32(printedFd))).code, rc::Ok);
    expectInOrder(printed(), {"(КОПИЯ)", "ИТОГ 20.00"});

    // What the OFD shows: decoded requisites and an index of them all.
    const json& receipt = docs.at(printedFd);
    EXPECT_EQ(receipt.at("kind"), "receipt");
    bool total = false;
    for (const auto& t : receipt.at("tlvs"))
        if (t.at("tag") == 1020) total = t.at("value") == 2000;
    EXPECT_TRUE(total) << receipt.dump();
    std::ifstream index(fsp::path(ofd.dir()) / "index.html");
    const std::string html((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("(" + std::to_string(lastFd()) + " documents)"), std::string::npos);
}

// Each fault of the OFD: the transport fails, backs off, tries again, and in
// the end every document is acknowledged once, with nothing kept twice.
TEST_F(OfdLoop, OfdFaultsEndWithEveryDocumentAcknowledgedOnce) {
    prepare();
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        std::vector<std::string> syncArgs;
        int firstExit;             // exit status of the first sync
        const char* failure;       // an outcome the first sync reports, or none
        std::vector<std::string> after;  // control lines before the second sync
    };
    const Case cases[] = {
        {"down", {"down on"}, {"--attempts", "2"}, 1, "ofd unreachable", {"down off"}},
        {"slow, within the time-out", {"delay 200"}, {"--ofd-timeout", "30000"}, 0, nullptr, {"delay 0"}},
        {"slower than the time-out", {"delay 3000"}, {"--ofd-timeout", "100", "--attempts", "1"}, 1, "ofd unreachable",
         {"delay 0"}},
        {"refuses one message", {"refuse once"}, {}, 0, "ofd refused", {}},
        {"drops the connection mid-ticket", {"drop once"}, {}, 0, "ofd unreachable", {}},
        {"sends every ticket twice", {"duplicate on"}, {}, 0, nullptr, {"duplicate off"}},
    };
    int price = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sale(price++);
        sale(price++);
        for (const auto& f : c.faults) ofdControl(f);
        auto r = sync(c.syncArgs, c.firstExit);
        if (c.failure) {
            bool seen = false;
            for (const auto& e : r["events"]) seen = seen || e["outcome"] == c.failure;
            EXPECT_TRUE(seen) << r.dump();
        }
        for (const auto& f : c.after) ofdControl(f);
        if (c.firstExit != 0) {
            EXPECT_GT(unsent(), 0);
            r = sync();
        }
        EXPECT_EQ(r["unsent"], 0) << r.dump();
        expectAllAcknowledgedOnce();
    }
}

// A transport in the background (posix_spawn), for kills and restarts under it.
pid_t startTransport(const std::string& hostPort, const std::string& ofdAddress, std::vector<std::string> extra) {
    std::vector<std::string> store{testsupport::builtProgram("fiscalctl"), "--port", hostPort, "ofd", "sync", "--ofd",
                                   ofdAddress};
    store.insert(store.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The OFD keeps a document before it answers: its file is the sign that the
// transport has sent the message and waits for the ticket.
bool waitForOfdFile(const fsp::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fsp::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fsp::exists(file);
}

// A transport killed while it waits for the OFD leaves the storage's reading
// open and the OFD holding the document; the next transport reads it again,
// the OFD answers the same ticket, and nothing is kept twice.
TEST_F(OfdLoop, TransportKilledMidExchangeLosesNothing) {
    prepare();
    sale(4200);
    ofdControl("delay 600000");
    // Asked before the transport starts: the two must not share the host
    // port at the same time (one would read the other's answers).
    const fsp::path first = fsp::path(ofd.dir()) / fsNumber() / "0000000001.json";
    const pid_t pid = startTransport(sim.hostPort(), ofd.address(), {"--ofd-timeout", "600000"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForOfdFile(first));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto st = exec(fs::cmd::ExchangeStatus);
    EXPECT_EQ(st.data[1], 1) << "the killed transport left its reading open";
    EXPECT_EQ(unsent(), 3);

    ofdControl("delay 0");
    const auto r = sync();
    EXPECT_EQ(r["acknowledged"], 3);
    expectAllAcknowledgedOnce();
}

// Another transport begins a reading while this one waits for the OFD: this
// one's ticket is refused, and it must leave the other's reading alone (a
// cancel there would make the two stop each other for ever).
TEST_F(OfdLoop, RefusedTicketLeavesAnotherTransportsReadingAlone) {
    prepare();
    ofdControl("delay 600000");
    const fsp::path first = fsp::path(ofd.dir()) / fsNumber() / "0000000001.json";
    const pid_t pid = startTransport(sim.hostPort(), ofd.address(),
                                     {"--attempts", "1", "--ofd-timeout", "600000"});
    ASSERT_GT(pid, 0);
    // The transport has read document 1 to its end and waits for the
    // ticket, holding nothing on the host port: the test is the other
    // transport and begins the same document over.
    ASSERT_TRUE(waitForOfdFile(first));
    const auto len = exec(fs::cmd::BeginMessage);
    ASSERT_EQ(len.code, rc::Ok);
    ofdControl("delay 0");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

    const auto st = exec(fs::cmd::ExchangeStatus);
    ASSERT_EQ(st.code, rc::Ok);
    EXPECT_EQ(st.data[1], 1) << "the other transport's reading was cancelled";
    EXPECT_EQ(exec(fs::cmd::ReadMessage, le16(0) + le16(le::get16(len.data, 0))).code, rc::Ok);
    ASSERT_EQ(exec(fs::cmd::CancelMessage).code, rc::Ok);
    EXPECT_EQ(sync()["acknowledged"], 2);
    expectAllAcknowledgedOnce();
}

// The storage's limit on the register's virtual clock: documents unsent for
// more than 30 days stop a new shift; the shift close says why; once the OFD
// has them, work goes on.
TEST_F(OfdLoop, DocumentsUnsentForThirtyDaysStopANewShift) {
    constexpr std::uint16_t kSetClock = 0x104;
    constexpr std::uint32_t kDay = 24 * 3600;
    prepare();
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(exec(kSetClock, admin(le32(now + 31 * kDay + 3600))).code, rc::Ok);
    skipPaper();
    ASSERT_EQ(exec(0x13, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x14).code, rc::Ok);
    auto lines = printed();
    expectInOrder(lines, {"НЕПЕРЕДАННЫХ ФД 2", "ПРЕВЫШЕНО ВРЕМЯ ОТВЕТА ОФД"});
    EXPECT_NE(lineStarting(lines, "ФД НЕ ПЕРЕДАНЫ С"), nullptr);
    EXPECT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::FsAnswerBase + 0x15);

    EXPECT_EQ(sync()["acknowledged"], 3);
    ASSERT_EQ(exec(0x11, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x12).code, rc::Ok);
    lines = printed();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "ПРЕВЫШЕНО ВРЕМЯ ОТВЕТА ОФД"), lines.end());
}

// The register killed and started again while the transport waits for a
// ticket: the transport's next commands fail, it opens the port again after
// its back-off, reads the document again and the OFD answers the same ticket.
TEST_F(OfdLoop, TransportSurvivesARegisterRestart) {
    prepare();
    sale(4300);
    ofdControl("delay 600000");
    const fsp::path first = fsp::path(ofd.dir()) / fsNumber() / "0000000001.json";
    const pid_t pid = startTransport(sim.hostPort(), ofd.address(),
                                     {"--attempts", "1000", "--backoff", "50", "--backoff-max", "200"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForOfdFile(first));
    sim.kill9();
    ofdControl("delay 0");  // the ticket reaches a transport whose register is gone
    sim.restart();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectAllAcknowledgedOnce();
}

// "ofd run" keeps going and reports each step as a JSON line; its own output
// is the barrier: two acknowledgements seen, it is stopped and sums up.
TEST_F(OfdLoop, RunReportsEachDocumentUntilStopped) {
    prepare();
    int out = -1;
    const pid_t pid = testsupport::spawnProgram(testsupport::builtProgram("fiscalctl"),
                                                {"--port", sim.hostPort(), "--json", "ofd", "run", "--ofd",
                                                 ofd.address(), "--idle", "50"},
                                                out);
    auto readLine = [&] {
        std::string line;
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    };
    for (std::uint32_t fd = 1; fd <= 2; ++fd) {
        const json e = json::parse(readLine());
        EXPECT_EQ(e["document"], fd);
        EXPECT_EQ(e["outcome"], "acknowledged");
    }
    ::kill(pid, SIGTERM);
    std::string last, line;
    while (!(line = readLine()).empty()) last = line;
    ::close(out);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const json sum = json::parse(last);
    EXPECT_EQ(sum["acknowledged"], 2);
    expectAllAcknowledgedOnce();
}

// Tickets written through the register: only the OFD's own, for the document
// being read, acknowledge anything.
TEST_F(OfdLoop, ForgedTicketIsRefusedThroughTheRegister) {
    prepare();
    ASSERT_EQ(exec(fs::cmd::TransportState, Bytes(1, '\1')).code, rc::Ok);
    const auto len = exec(fs::cmd::BeginMessage);
    ASSERT_EQ(len.code, rc::Ok);
    const auto msg = exec(fs::cmd::ReadMessage, le16(0) + le16(le::get16(len.data, 0)));
    ASSERT_EQ(msg.code, rc::Ok);
    ASSERT_EQ(exec(fs::cmd::EndMessage).code, rc::Ok);
    ofdwire::Message m;
    Bytes content, signValue;
    ASSERT_TRUE(ofdwire::parseMessage(msg.data, m));
    ASSERT_TRUE(ofdwire::splitSigned(m.tlvs, content, signValue));
    EXPECT_EQ(m.docNumber, 1u);
    const std::uint32_t sign = ofdwire::signFromValue(signValue);
    const Bytes when(msg.data.substr(0, 0) + Bytes{26, 3, 1, 9, 0});
    const Bytes key = ofdwire::defaultOfdKey();

    struct Case {
        const char* name;
        Bytes ticket;
    };
    const Case forged[] = {
        {"wrong key", ofdwire::encodeTicket(ofdwire::makeTicket(Bytes(32, '\x5A'), m.fsNumber, 1, sign, when, 0))},
        {"wrong document", ofdwire::encodeTicket(ofdwire::makeTicket(key, m.fsNumber, 2, sign, when, 0))},
        {"any 18 bytes", Bytes(18, '\x11')},
    };
    for (const auto& c : forged) {
        EXPECT_EQ(exec(fs::cmd::WriteTicket, c.ticket).code, kTicketRefused) << c.name;
        EXPECT_EQ(unsent(), 2) << c.name;
    }
    EXPECT_EQ(exec(kOfdTicketPrint, admin(le32(1))).code, rc::FsAnswerBase + 0x08) << "no ticket kept";
    ASSERT_EQ(exec(fs::cmd::CancelMessage).code, rc::Ok);
    EXPECT_EQ(exec(fs::cmd::ExchangeStatus).data[1], 0);

    // The genuine loop still works afterwards.
    EXPECT_EQ(sync()["acknowledged"], 2);
    expectAllAcknowledgedOnce();
}

// The virtual register runs the loop on its own with --ofd; a transport of
// the host's on DIR/host may run beside it, sharing the line exchange by
// exchange, and is used here as the barrier: it ends when nothing is unsent.
TEST(OfdSim, VirtualRegisterWithOfdAcknowledgesOnItsOwn) {
    testsupport::SimRunner sim({"--serial", kSerial, "--ofd"});
    const std::string out = sim.output();
    const auto at = out.find("fiscal-sim ofd: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string address = out.substr(at + 16, out.find(',', at) - at - 16);
    auto exec = [&](std::uint16_t code, BytesView data = {}) { return sim.client().exec(code, data); };
    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 0})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    ASSERT_EQ(exec(0xA3, regBlock(0, 0)).code, rc::Ok);
    ASSERT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x12).code, rc::Ok);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
        ASSERT_EQ(exec(0x07, saleData(500 + i)).code, rc::Ok);
        ASSERT_EQ(exec(0x16, finishData(1, 500 + i)).code, rc::Ok);
    }
    const auto run = testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                             {"--port", sim.hostPort(), "--json", "ofd", "sync", "--ofd", address});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(le::get16(exec(fs::cmd::ExchangeStatus).data, 2), 0);
    const auto number = exec(0x31).data;
    std::string fs(number.begin(), number.end());
    while (!fs.empty() && fs.back() == ' ') fs.pop_back();
    const auto docs = ofdDocuments(sim.dir() + "/ofd", fs);
    EXPECT_EQ(docs.size(), 7u);
    EXPECT_TRUE(fsp::exists(sim.dir() + "/ofd/index.html"));

    // ENQ repeats this port's own last answer, whatever the transport on the
    // other port asked meanwhile.
    const auto last = exec(0x31);
    const auto again = sim.client().enq();
    EXPECT_EQ(again.code, last.code);
    EXPECT_EQ(again.data, last.data);
}

// The ofd-sim program itself: it says where it listens, takes the storage's
// key from the register's folder, and keeps what it received in its own.
class OfdSimProgram : public ReceiptSim {};

TEST_F(OfdSimProgram, ServesOnThePortItPrints) {
    prepare();
    testsupport::TempDir ofdDir;
    int outFd = -1;
    const pid_t pid = testsupport::spawnProgram(
        testsupport::builtProgram("ofd-sim"),
        {"--dir", ofdDir.str(), "--listen", "127.0.0.1:0", "--fs-dir", sim.dir()}, outFd);
    std::string out;
    char c = 0;
    while (out.find('\n') == std::string::npos && ::read(outFd, &c, 1) == 1) out += c;
    ::close(outFd);
    const std::string ready = "ofd-sim ready: ";
    ASSERT_EQ(out.rfind(ready, 0), 0u) << out;
    const std::string address = out.substr(ready.size(), out.size() - ready.size() - 1);

    const auto run = testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                             {"--port", sim.hostPort(), "--json", "ofd", "sync", "--ofd", address});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ofdDocuments(ofdDir.str(), fsNumber()).size(), 2u);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(OfdSim, TransportWithoutARegisterIsATransportFailure) {
    testsupport::TempDir tmp;
    const auto run = testsupport::runProgram(
        testsupport::builtProgram("fiscalctl"),
        {"--port", tmp.str() + "/none", "--json", "ofd", "sync", "--ofd", "127.0.0.1:1", "--attempts", "2", "--backoff", "0"});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    const json r = json::parse(run.out);
    EXPECT_EQ(r["failures"], 2);
    EXPECT_EQ(r["complete"], false);
    EXPECT_EQ(r["events"][0]["outcome"], "register unreachable");
}

TEST(OfdSim, UnknownOptionsAreRefusedWithTheUsage) {
    testsupport::TempDir tmp;
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int exitCode = 64;
    };
    const Case cases[] = {
        {"fiscal-sim", {"--dir", tmp.str() + "/reg", "--ofdd"}},
        {"fiscal-sim", {"--dir", tmp.str() + "/reg", "-x"}},
        {"fiscal-sim", {"--dir", tmp.str() + "/reg", "--fs-opt", "ofd-key=zz"}},
        {"fs-sim", {"--dir", tmp.str() + "/fs", "--ofd"}},
        {"fs-sim", {"--dir", tmp.str() + "/fs", "--fs-opt", "ofd-key=zz"}},
        {"ofd-sim", {"--dir", tmp.str() + "/ofd", "--listen", "127.0.0.1:0", "--bogus"}},
        {"ofd-sim", {"--dir", tmp.str() + "/ofd", "--listen", "127.0.0.1:0", "--ofd-key", "xyz"}},
        // Asked for, the usage is no error.
        {"fiscal-sim", {"--help"}, 0},
        {"fs-sim", {"--help"}, 0},
        {"ofd-sim", {"--help"}, 0},
    };
    for (const auto& c : cases) {
        // The usage goes to standard error; the shell puts it where the test sees it.
        std::string line = "'" + testsupport::builtProgram(c.program) + "'";
        for (const auto& a : c.args) line += " '" + a + "'";
        const auto run = testsupport::runProgram("/bin/sh", {"-c", line + " 2>&1"});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.program << " " << c.args.back() << ": " << run.out;
        EXPECT_NE(run.out.find("--dir"), std::string::npos) << c.program << ": no usage text: " << run.out;
    }
}

}  // namespace
