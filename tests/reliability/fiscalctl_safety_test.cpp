// fiscalctl never invites a second sale or a second cash operation: a
// receipt the storage signed is reported as made whatever the printer did,
// a link error that may belong to someone else's bytes is settled by ENQ
// before anything is reported, a register that hangs up is reported at once,
// and every input is checked whole (ranges, repeated keys, unreadable files,
// control lines) before the first byte.
//
// The answers a real register gives only by bad luck (line noise, a paper
// roll that ends between the storage's signature and the cut) come from a
// scripted register on a pseudo-terminal of the test's own; the rest runs
// against the virtual register.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/crc.h"
#include "base/result_codes.h"
#include "platform/platform.h"
#include "receipts_sim/receipt_sim_fixture.h"
#include "support/temp_dir.h"

using namespace receiptsim;

namespace {

constexpr std::uint16_t kEnqMark = 0xFFFF;  // an ENQ in the scripted register's log
constexpr std::uint16_t kVersion = 0x133;
constexpr std::uint16_t kCancel = 0x06;
constexpr std::uint16_t kFinishReceipt = 0x16;
constexpr std::uint16_t kFsStatus = 0x30;
constexpr std::size_t kFsStatusSize = 32;
constexpr std::size_t kLastFdAt = 26;
constexpr int kExitMadeNotPrinted = 3;

struct Request {
    std::uint16_t code = 0;
    std::uint32_t id = 0;
    Bytes data;
};

Bytes answerFrame(std::uint16_t code, std::uint32_t id, BytesView data = {}) {
    Bytes p;
    le::put16(p, code);
    le::put32(p, id);
    p += data;
    return hostclient::buildFrame(p);
}

// A register played by the test: requests and ENQ bytes on the master of a
// pseudo-terminal go to `script`, which answers through `send`. Unscripted
// requests are answered 0 without data; ENQ repeats the last answer sent.
class ScriptedRegister {
public:
    using Script = std::function<bool(ScriptedRegister&, const Request&)>;  // true: answered

    explicit ScriptedRegister(Script script) : script_(std::move(script)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pty name");
        // Held open so that the master sees no hang-up between fiscalctl's opens.
        slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(slaveHold_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slaveHold_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        link_ = (tmp_ / "host").string();
        std::filesystem::create_symlink(name, link_);
        thread_ = std::thread([this] { loop(); });
    }
    ~ScriptedRegister() {
        stop_ = true;
        thread_.join();
        hangUp();
        if (slaveHold_ >= 0) ::close(slaveHold_);
    }

    const std::string& port() const { return link_; }
    void send(BytesView frame) {
        last_ = Bytes(frame);
        std::size_t done = 0;
        while (done < frame.size()) {
            const ssize_t w = ::write(master_, frame.data() + done, frame.size() - done);
            if (w > 0) done += static_cast<std::size_t>(w);
            else ::usleep(1000);
        }
    }
    void answer(const Request& r, std::uint16_t code, BytesView data = {}) { send(answerFrame(code, r.id, data)); }
    // The register goes away: the line hangs up for whoever holds it open.
    void hangUp() {
        if (slaveHold_ >= 0) ::close(slaveHold_);
        slaveHold_ = -1;
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    // Request codes in arrival order, ENQ as kEnqMark.
    std::vector<std::uint16_t> log() {
        std::lock_guard<std::mutex> l(mutex_);
        return log_;
    }

private:
    void loop() {
        Bytes in;
        char buf[4096];
        while (!stop_ && master_ >= 0) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t r = ::read(master_, buf, sizeof buf);
            if (r <= 0) continue;
            in.append(buf, static_cast<std::size_t>(r));
            while (!in.empty() && master_ >= 0) {
                if (in[0] == hostclient::kEnq) {
                    in.erase(0, 1);
                    record(kEnqMark);
                    if (!last_.empty()) send(last_);
                    continue;
                }
                if (in[0] != hostclient::kStart) {
                    in.erase(0, 1);
                    continue;
                }
                if (in.size() < 3 || in.size() < 3 + le::get16(in, 1) + 2u) break;
                const std::size_t len = le::get16(in, 1);
                Request q;
                q.code = le::get16(in, 3);
                q.id = le::get32(in, 5);
                q.data = in.substr(9, len - 6);
                in.erase(0, 3 + len + 2);
                record(q.code);
                if (!script_(*this, q)) answer(q, rc::Ok);
            }
        }
    }
    void record(std::uint16_t code) {
        std::lock_guard<std::mutex> l(mutex_);
        log_.push_back(code);
    }

    testsupport::TempDir tmp_;
    std::string link_;
    Script script_;
    int master_ = -1;
    int slaveHold_ = -1;
    Bytes last_;
    std::mutex mutex_;
    std::vector<std::uint16_t> log_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

testsupport::ProgramRun fiscalctlOn(const std::string& port, const std::string& args) {
    const std::string cmd = "env -u FISCALCTL_PASSWORD " + testsupport::builtProgram("fiscalctl") + " --port " +
                            platform::shellQuote(port) + " --cashier 20 --password 30 " + args + " 2>&1";
    return testsupport::runProgram("/bin/sh", {"-c", cmd});
}

std::size_t count(const std::vector<std::uint16_t>& log, std::uint16_t code) {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), code));
}

// The storage's status with `lastFd` as its last document number.
Bytes fsStatus(std::uint32_t lastFd) {
    Bytes s(kFsStatusSize, '\0');
    for (std::size_t i = 0; i < 4; ++i) s[kLastFdAt + i] = static_cast<char>((lastFd >> (8 * i)) & 0xFF);
    return s;
}

Bytes finishReply(std::uint16_t receipt, std::uint32_t fd, std::uint32_t sign) {
    Bytes b;
    le::put16(b, receipt);
    le::put32(b, fd);
    le::put32(b, sign);
    return b;
}

constexpr const char* kReceipt =
    R"({"operation": "income", "tax_system": "osn", "items": [{"name": "Чай", "price": "10.00", "vat": "20%"}]})";

}  // namespace

// A finish that the storage signed but the printer could not print (977,
// 976), or whose answer was lost while the storage's document number grew,
// is a receipt made: its numbers, exit status 3, and no cancel after it. A
// finish that made nothing is cancelled and fails as before.
TEST(FiscalctlSafety, AReceiptTheStorageSignedIsReportedAsMade) {
    struct Case {
        const char* name;
        std::function<void(ScriptedRegister&, const Request&, std::uint32_t& lastFd)> finish;
        int exitCode;
        std::vector<std::string> shown;
        bool cancelled;
    } cases[] = {
        {"paper end after the signature",
         [](ScriptedRegister& r, const Request& q, std::uint32_t& fd) {
             r.answer(q, rc::PaperEnd, finishReply(7, ++fd, 123456));
         },
         kExitMadeNotPrinted, {"receipt 7", "fd 8", "fp 123456", "977", "never sell it again", "copy 8"}, false},
        {"printer gone after the signature",
         [](ScriptedRegister& r, const Request& q, std::uint32_t& fd) {
             r.answer(q, rc::PrinterNotReady, finishReply(7, ++fd, 99));
         },
         kExitMadeNotPrinted, {"fd 8", "976"}, false},
        {"broken answer, storage made it",
         [](ScriptedRegister& r, const Request& q, std::uint32_t& fd) {
             ++fd;
             r.answer(q, rc::Ok, Bytes("\x01", 1));
         },
         kExitMadeNotPrinted, {"fd 8", "answer was lost"}, false},
        {"refused, nothing made",
         [](ScriptedRegister& r, const Request& q, std::uint32_t&) { r.answer(q, 1283); },
         1, {"error 1283"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t lastFd = 7;
        ScriptedRegister reg([&](ScriptedRegister& r, const Request& q) {
            if (q.code == kFsStatus) r.answer(q, rc::Ok, fsStatus(lastFd));
            else if (q.code == kFinishReceipt) c.finish(r, q, lastFd);
            else return false;
            return true;
        });
        const std::string file = (std::filesystem::path(reg.port()).parent_path() / "r.json").string();
        writeFile(file, kReceipt);
        const auto run = fiscalctlOn(reg.port(), "receipt --cashier-name Ivanova --cashier-inn 7707083893 " + file);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        for (const auto& s : c.shown) EXPECT_NE(run.out.find(s), std::string::npos) << s << " in\n" << run.out;
        const auto log = reg.log();
        const auto finish = std::find(log.begin(), log.end(), kFinishReceipt);
        ASSERT_NE(finish, log.end());
        EXPECT_EQ(std::find(finish, log.end(), kCancel) != log.end(), c.cancelled);
    }
}

// The JSON form carries the numbers as well and names what needs attention.
TEST(FiscalctlSafety, PaperEndAfterTheSignatureInJson) {
    std::uint32_t lastFd = 41;
    ScriptedRegister reg([&](ScriptedRegister& r, const Request& q) {
        if (q.code == kFsStatus) r.answer(q, rc::Ok, fsStatus(lastFd));
        else if (q.code == kFinishReceipt) r.answer(q, rc::PaperEnd, finishReply(3, ++lastFd, 777));
        else return false;
        return true;
    });
    const std::string file = (std::filesystem::path(reg.port()).parent_path() / "r.json").string();
    writeFile(file, kReceipt);
    const auto run = fiscalctlOn(reg.port(), "receipt --json --cashier-name Ivanova --cashier-inn 7707083893 " + file);
    EXPECT_EQ(run.exitCode, kExitMadeNotPrinted) << run.out;
    // Warnings (the rounding setting this register does not give) go before it.
    const auto at = run.out.find('{');
    ASSERT_NE(at, std::string::npos) << run.out;
    const auto j = nlohmann::json::parse(run.out.substr(at));
    EXPECT_EQ(j.value("receipt", 0), 3);
    EXPECT_EQ(j.value("fd", 0), 42);
    EXPECT_EQ(j.value("fp", 0), 777);
    ASSERT_TRUE(j.contains("attention")) << run.out;
    EXPECT_EQ(j["attention"].value("code", 0), rc::PaperEnd);
}

// A link error with id 0 may answer bytes that came before the request (line
// noise, another writer), which then still runs: ENQ decides before
// anything is reported.
TEST(FiscalctlSafety, ALinkErrorBeforeTheRequestIsSettledByEnq) {
    const Bytes version("\x01\x01\x09", 3);
    struct Case {
        const char* name;
        bool requestRuns;  // the register carries the request out after the error
        int exitCode;
        const char* shown;
    } cases[] = {
        {"noise before the request", true, 0, "1.1.9"},
        {"the request itself refused", false, 1, "265"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRegister reg([&](ScriptedRegister& r, const Request& q) {
            if (q.code != kVersion) return false;
            r.send(answerFrame(rc::FrameCrc, 0));
            if (c.requestRuns) r.answer(q, rc::Ok, version);
            return true;
        });
        const auto run = fiscalctlOn(reg.port(), "--timeout 60000 version");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
        const auto log = reg.log();
        EXPECT_EQ(count(log, kVersion), 1u);  // never sent twice
        // Its answer came back, so the register had taken the ENQ.
        if (!c.requestRuns) {
            EXPECT_EQ(count(log, kEnqMark), 1u);
        }
    }
}

// A register that goes away in the middle of an exchange is a transport
// failure at once, not after the whole time-out.
TEST(FiscalctlSafety, ARegisterThatHangsUpIsReportedAtOnce) {
    ScriptedRegister reg([](ScriptedRegister& r, const Request& q) {
        if (q.code != kVersion) return false;
        r.hangUp();
        return true;
    });
    // The time-out is far above anything the test waits for: only a hang-up
    // seen as one ends the run with its own words.
    const auto run = fiscalctlOn(reg.port(), "--timeout 20000 version");
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("hung up"), std::string::npos) << run.out;
}

// Every input is checked before the first byte: numbers outside their
// field, repeated keys, a file that cannot be read. The scripted register
// hears nothing.
TEST(FiscalctlSafety, InputIsCheckedBeforeTheFirstByte) {
    ScriptedRegister reg([](ScriptedRegister&, const Request&) { return false; });
    const auto dir = std::filesystem::path(reg.port()).parent_path();
    const std::string file = (dir / "r.json").string();
    const std::string item = R"({"operation": "income", "tax_system": "osn", "items": [)";
    struct Case {
        const char* name;
        std::string json;  // empty: the argument itself is the case
        std::string args;
        const char* shown;
    } cases[] = {
        {"quantity that would wrap", item + R"({"name": "A", "price": "1.00", "quantity": 184467440737096, "vat": "20%"}]})",
         "", "quantity"},
        {"quantity above the largest", item + R"({"name": "A", "price": "1.00", "quantity": 1000000000, "vat": "20%"}]})",
         "", "quantity"},
        {"price above five bytes", item + R"({"name": "A", "price": "100000000000000", "vat": "20%"}]})", "", "price"},
        {"kopecks above five bytes", item + R"({"name": "A", "price": 1099511627776, "vat": "20%"}]})", "", "price"},
        {"price x quantity above five bytes",
         item + R"({"name": "A", "price": "10000000000.00", "quantity": "999999999", "vat": "20%"}]})", "", "items[0]"},
        {"total above five bytes",
         item + R"({"name": "A", "price": "9000000000.00", "vat": "20%"}, {"name": "B", "price": "9000000000.00", "vat": "20%"}]})",
         "", "total"},
        {"operation twice", R"({"operation": 1, "tax_system": "osn", "operation": 2, "items": [{"name": "A", "price": "1.00", "vat": "20%"}]})",
         "", "\"operation\" appears twice"},
        {"key twice in an item", item + R"({"name": "A", "price": "1.00", "price": "2.00", "vat": "20%"}]})", "",
         "\"price\" appears twice"},
        {"receipt file is a folder", "", "receipt " + dir.string(), "folder"},
        {"registration file is a folder", "", "register --file " + dir.string(), "folder"},
        {"receipt file missing", "", "receipt " + (dir / "none.json").string(), "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.json.empty()) writeFile(file, c.json);
        const auto run = fiscalctlOn(reg.port(), c.args.empty() ? "receipt " + file : c.args);
        EXPECT_EQ(run.exitCode, 64) << run.out;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
    }
    EXPECT_TRUE(reg.log().empty());
}

namespace {

class FiscalctlOnSim : public ReceiptSim {};

}  // namespace

// A number typed with a leading zero is decimal wherever it is typed: a
// password stored by "cashier write" logs in by "cash", and an integer
// argument names the record it reads as decimal.
TEST_F(FiscalctlOnSim, APasswordWithALeadingZeroIsDecimalEverywhere) {
    prepare();
    const auto write = fiscalctl(sim.dir(), "cashier write 5 --name Petrova --login petrova --rights 0x1FFF --new-password 0123");
    ASSERT_EQ(write.exitCode, 0) << write.out;
    const std::string as5 = testsupport::builtProgram("fiscalctl") + " --port " + sim.hostPort() +
                            " --cashier 5 --password 0123 ";
    const auto cash = testsupport::runProgram("/bin/sh", {"-c", as5 + "cash in 1.00 2>&1"});
    EXPECT_EQ(cash.exitCode, 0) << cash.out;
    // "cashier read" says what it knows of the password.
    const auto read = fiscalctl(sim.dir(), "cashier read 5");
    EXPECT_EQ(read.exitCode, 0) << read.out;
    EXPECT_NE(read.out.find("password: not shown by the register"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("complete: unknown"), std::string::npos) << read.out;
    EXPECT_EQ(read.out.find("not set"), std::string::npos) << read.out;
    // Integer arguments too: "010" is record 10, not 8.
    const auto ten = fiscalctl(sim.dir(), "cashier read 010");
    EXPECT_EQ(ten.exitCode, 0) << ten.out;
    EXPECT_NE(ten.out.find("number: 10"), std::string::npos) << ten.out;
}

// "ofd ctl" refuses a line ofd-sim would refuse, before writing anything.
TEST(FiscalctlSafety, OfdControlLinesAreChecked) {
    testsupport::TempDir dir;
    for (const char* line : {"delay abc", "bogus", "refuse twice", "delay -5"}) {
        SCOPED_TRACE(line);
        const auto run = testsupport::runProgram(
            "/bin/sh", {"-c", testsupport::builtProgram("fiscalctl") + " --timeout 100 ofd ctl --dir " + dir.str() +
                                  " " + platform::shellQuote(line) + " 2>&1"});
        EXPECT_EQ(run.exitCode, 64) << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir / "ofd.ctl"));
    }
}
