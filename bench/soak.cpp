// Soak of the virtual register: receipts of random composition over several
// shifts, with storage faults injected and the register killed with SIGKILL
// at random moments, then the storage's counters and archive reconciled with
// what the host knows it sold. Not a test and not run in CI:
//
//   build/dev/bench/bench_soak [--receipts 1000] [--shifts 10] [--seed N] [--dir DIR]
//
// The host acts as a careful point of sale: when a command fails or its
// answer is lost, it reads the storage status; a receipt whose document
// number appeared is sold, an open document is cancelled. Mismatches must
// be 0. Round trips are measured on commands without an injected fault.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/build_settings.h"
#include "config/cashiers.h"
#include "config/config_commands.h"
#include "base/cp866.h"
#include "base/result_codes.h"
#include "codec/inn_checks.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "fs/fs_counters.h"
#include "hostclient/host_client.h"
#include "codec/amount.h"
#include "receipts/receipt_operation.h"

// Drives a child register process through registration, shifts and random receipts, and keeps the
// host's own ledger to compare it with. Sim owns the process, its output pipe and the client
// connection; Soak sends the commands, books the sales and draws the faults and kills. A receipt
// is booked after a clean finish or, when something failed, by comparing the document numbers
// before and after. The reconciliation comes last, once the final shift is closed, because it
// compares sums of the whole run. A mismatch is counted and the run goes on, while an exception
// ends it.
extern char** environ;

namespace {

constexpr const char* kSerial = "0000000001";  // fiscal-sim's factory serial
constexpr const char* kInn = "7707083893";
constexpr const char* kOfdInn = "7704211201";
// Handed to the register as --fs-timeout-cap. Of the delays injected below, 400 and 700 lie under
// this value and 1200 lies over it.
constexpr int kCapMs = 800;
constexpr std::uint8_t kExtMarkedGoods = 0x10;
constexpr std::uint16_t kArchiveDocument = 0x40;
constexpr std::uint8_t kReceiptType = 3;

// ---- the register as a child process ----

class Sim {
public:
    Sim(std::string program, std::string dir) : program_(std::move(program)), dir_(std::move(dir)) { start(); }
    ~Sim() { kill9(); }

    // Opened on first use and dropped by kill9, so the first call after a restart connects to the
    // new process. Do not keep the reference across a kill.
    hostclient::HostClient& client() {
        if (!client_) client_ = std::make_unique<hostclient::HostClient>(dir_ + "/host");
        return *client_;
    }
    void kill9() {
        client_.reset();
        // Makes a second call harmless, as when the destructor follows a kill. It also matters for
        // kill itself: a pid of -1 would signal every process this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        // Waiting for the child reaps it and makes sure it is gone before a restart uses the same
        // folder.
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        if (outFd_ >= 0) ::close(outFd_);
        outFd_ = -1;
    }
    // The folder stays the same, so the new process starts from the files the killed one left
    // behind.
    void restart() {
        kill9();
        start();
    }
    const std::string& dir() const { return dir_; }

private:
    // Spawns the register with its standard output on a pipe and returns once it has printed its
    // ready line; throws if it cannot start, ends early or stays silent too long.
    void start() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<std::string> args = {program_, "--dir", dir_, "--fast", "--fs-timeout-cap", std::to_string(kCapMs),
                                         "--fs-opt", "autoack"};
        // These pointers lead into the strings of args, so args must stay alive and unchanged
        // until the spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program_.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + program_);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The parent has closed its write end by now; otherwise read would not report the end of
        // output when the child dies.
        outFd_ = fds[0];
        std::string seen;
        char buf[512];
        // Waits for the newline too, so that the whole ready line is consumed. back() is reached
        // only after the text was found, hence never on an empty string.
        while (seen.find("fiscal-sim ready") == std::string::npos || seen.back() != '\n') {
            pollfd p{outFd_, POLLIN, 0};
            // The 60 s limit applies to each wait for output and starts again after every chunk.
            if (::poll(&p, 1, 60000) <= 0) throw std::runtime_error("fiscal-sim not ready: " + seen);
            const ssize_t n = ::read(outFd_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("fiscal-sim ended: " + seen);
            seen.append(buf, static_cast<std::size_t>(n));
        }
        // Nothing more is read; the register prints only at start.
    }

    std::string program_;
    std::string dir_;
    pid_t pid_ = -1;
    // Stays open for the child's lifetime although nothing is read after the start: closing it
    // would make a later write by the child fail.
    int outFd_ = -1;
    std::unique_ptr<hostclient::HostClient> client_;
};

// Hands control lines to the storage through a file and waits for that file to disappear, at most
// 400 * 5 ms = 2 s; it returns either way.
void fsControl(const std::string& dir, const std::vector<std::string>& lines) {
    const std::string path = dir + "/fs.ctl";
    {
        // The inner scope closes the stream, so all lines are written out before the rename.
        std::ofstream out(path + ".tmp");
        for (const auto& l : lines) out << l << "\n";
    }
    // Renaming within one folder is atomic: a reader sees the complete file or none.
    std::filesystem::rename(path + ".tmp", path);
    for (int i = 0; i < 400 && std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// ---- host data ----

Bytes cp(const std::string& s) { return cp866::fromUtf8(s); }
// Puts the cashier number (1 byte) and the password (4 bytes) before the payload, which therefore
// starts at offset 5.
Bytes admin(BytesView payload = {}) {
    Bytes b;
    le::put8(b, config::kAdminCashier);
    le::put32(b, config::initialAdminPassword());
    b.append(payload);
    return b;
}
// Gives exactly n bytes: longer text is cut and shorter text is filled with spaces, as the
// fixed-width registration fields need.
Bytes pad(const std::string& s, std::size_t n) {
    Bytes b = s.substr(0, n);
    b.resize(n, ' ');
    return b;
}
Bytes beginPayload(int printByte) {
    Bytes b(5, '\0');
    b.push_back(static_cast<char>(printByte));
    return b;
}
// Five zero bytes, the operation type, then the total as five bytes, lowest first: 17900 kopecks
// is 0x45EC and goes out as EC 45 00 00 00.
Bytes finishData(std::uint8_t op, std::int64_t total) {
    Bytes b(5, '\0');
    b.push_back(static_cast<char>(op));
    for (int i = 0; i < 5; ++i) b.push_back(static_cast<char>((total >> (8 * i)) & 0xFF));
    return b;
}
Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}
// Brings an amount to the money scale first, so that values of different scales can be compared as
// plain integers.
std::int64_t kopecks(const Amount& a) { return a.rescaled(Amount::kMoneyScale).value(); }

// Sums are in kopecks. One record is kept for each operation type, and take is what adds to it.
struct Totals {
    std::uint32_t count = 0;
    std::int64_t total = 0, cash = 0, electronic = 0, vat20 = 0, vat10 = 0;
};

// What the host means to sell. Plain and marked lines are kept apart because they travel in
// different commands; total equals cash plus electronic.
struct Receipt {
    std::uint8_t op = 1;
    std::vector<SimpleReceiptOperation> plain;
    std::vector<SimpleReceiptOperation> marked;
    std::int64_t total = 0, cash = 0, electronic = 0;
    std::map<std::uint16_t, std::int64_t> vat;  // 1102..1107
    bool cancel = false;
};

// The index is drawn with rng() % 7, so a change in the number of names must change that divisor
// too; the same holds for the six rates below.
const char* kNames[] = {"Молоко", "Хлеб", "Чай", "Сыр", "Вода", "Кофе", "Сахар"};
const std::uint8_t kRates[] = {vat::k20, vat::k10, vat::k20of120, vat::k10of110, vat::k0, vat::kWithout};

// The caller passes the cash in the drawer so that a payout can be limited to it. Adding or moving
// a draw changes all later receipts of the same seed.
Receipt randomReceipt(std::mt19937& rng, std::int64_t cashInDrawer) {
    Receipt r;
    const int opPick = static_cast<int>(rng() % 10);
    // Draws 0..6 give operation 1, then 7 gives 2, 8 gives 3 and 9 gives 4.
    r.op = opPick < 7 ? 1 : static_cast<std::uint8_t>(2 + opPick - 7);  // 70 % income, then return, expense, expense return
    const int lines = 1 + static_cast<int>(rng() % 5);
    const bool withMarking = rng() % 5 == 0;
    for (int i = 0; i < lines; ++i) {
        // A marked line is one piece of goods subject to marking.
        const bool marked = withMarking && i == 0;
        SimpleReceiptOperation op;
        op.name = cp(kNames[rng() % 7]);
        // Prices run from 100 to 50099 kopecks, that is 1.00 to 500.99.
        op.price = Amount::money(100 + static_cast<std::int64_t>(rng() % 50000));
        op.quantity = Amount::quantity(marked ? 100000 : 100000 * (1 + static_cast<std::int64_t>(rng() % 3)));
        const std::uint8_t rate = kRates[rng() % 6];
        op.vatRate = rate;
        op.paymentObject = marked ? 33 : 1;
        op.paymentMethod = 4;
        op.measureUnit = 0;
        op.sum = lineTotal(*op.price, op.quantity);
        // The total adds up the line sums after lineTotal, so it agrees with the sums sent in the
        // lines.
        const std::int64_t sum = kopecks(*op.sum);
        r.total += sum;
        // 0% and without VAT have no item VAT (the storage refuses one); their
        // turnover goes in the receipt's total for the rate.
        const bool turnover = rate == vat::k0 || rate == vat::kWithout;
        if (!turnover) op.vatSum = computeVat(rate, *op.sum);
        // VAT is added up line by line under the tag of its rate, not computed from the total; a
        // tag seen for the first time starts at 0.
        r.vat[vatTotalTag(rate)] += turnover ? sum : kopecks(*op.vatSum);
        (marked ? r.marked : r.plain).push_back(op);
    }
    // Money out of the drawer only what it holds.
    const bool cashOut = r.op == 2 || r.op == 3;
    const bool allCash = rng() % 2 == 0 && (!cashOut || r.total <= cashInDrawer);
    // A mixed payment puts a third in cash, rounded down: 10000 gives 3333 cash and 6667
    // electronic. A payout that is not all cash is fully electronic, so the drawer is left alone.
    r.cash = allCash ? r.total : (cashOut ? 0 : r.total / 3);
    r.electronic = r.total - r.cash;
    r.cancel = rng() % 20 == 0;
    return r;
}

}  // namespace

namespace {

// The host's side of the run. main fills the first two members by position, so they must stay
// first and in this order; sim is a reference and must outlive this object.
struct Soak {
    Sim& sim;
    std::mt19937 rng;
    std::map<std::uint8_t, Totals> sold;  // by operation type
    std::uint32_t receiptsSold = 0, receiptsCancelled = 0, faults = 0, restarts = 0, mismatches = 0;
    std::uint32_t shiftsOpened = 0, shiftsClosed = 0;
    // Cash in kopecks. It starts at 0, so cash payouts become possible only after cash has come
    // in.
    std::int64_t drawer = 0;
    std::vector<double> roundTripsMs;

    // Sends one command and records its time if asked. Pass measure as false for status reads and
    // for commands under an injected fault, or they distort the percentiles.
    hostclient::Answer exec(std::uint16_t code, BytesView data = {}, bool measure = true) {
        const auto t0 = std::chrono::steady_clock::now();
        hostclient::Answer a = sim.client().exec(code, data);
        if (measure)
            roundTripsMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        return a;
    }
    // The document number is a 32-bit value at offset 26, so 30 bytes are needed. A failed or
    // short answer gives 0, the same as a storage without documents.
    std::uint32_t lastDocument() {
        const auto a = exec(0x30, {}, false);
        return a.code == rc::Ok && a.data.size() >= 30 ? le::get32(a.data, 26) : 0;
    }
    // A short answer gives -1. Callers compare with 0, so an unreadable status is treated like an
    // open document.
    int openDocument() {
        const auto a = exec(0x30, {}, false);
        return a.data.size() >= 2 ? static_cast<unsigned char>(a.data[1]) : -1;
    }
    void mismatch(const std::string& what) {
        ++mismatches;
        std::cerr << "MISMATCH: " << what << "\n";
    }
    void require(bool ok, const std::string& what) {
        if (!ok) mismatch(what);
    }

    // Registration takes three commands in this order: begin, data, finish. The finish block has
    // fixed offsets: 5 zero bytes, 12 of INN, 20 of registration number, 3 single bytes and 12 of
    // the second INN, 52 in all.
    void registerOnce() {
        Bytes block(5, '\0');
        // The registration number is derived from the serial and the INN, so both must be the same
        // values that are sent elsewhere in this method.
        block += pad(kInn, 12) + pad(makeTestRegNumber(1, kSerial, kInn), 20);
        block.push_back(0x01);
        block.push_back(0x00);
        block.push_back(static_cast<char>(kExtMarkedGoods));
        block += pad(kOfdInn, 12);
        TlvList l;
        l.push_back(Tlv().setString(tag::kUserName, cp("ООО Ромашка")));
        l.push_back(Tlv().setString(tag::kSettlementAddress, cp("Москва, ул. Ленина, 1")));
        l.push_back(Tlv().setString(tag::kSettlementPlace, cp("Магазин")));
        l.push_back(Tlv().setString(tag::kOfdName, cp("ООО ОФД")));
        l.push_back(Tlv().setString(tag::kTaxAuthoritySite, "www.nalog.gov.ru"));
        l.push_back(Tlv().setString(tag::kSenderEmail, "kkt@example.ru"));
        l.push_back(Tlv().setString(tag::kSerialNumber, kSerial));
        require(exec(0xA2, admin(Bytes{0, 4, 0})).code == rc::Ok, "registration begin");
        require(exec(0x07, serialize(l)).code == rc::Ok, "registration data");
        const auto a = exec(0xA3, block);
        require(a.code == rc::Ok, "registration: " + std::string(rc::describe(a.code)));
    }

    // Tries a shift document up to three times. After a failure it cancels and looks at the
    // document number: if that grew, the document was made and just its answer was lost, and
    // another try would make a second one.
    void shiftDoc(std::uint16_t begin, std::uint16_t finish) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::uint32_t before = lastDocument();
            if (exec(begin, admin(beginPayload(0))).code == rc::Ok && exec(finish).code == rc::Ok) return;
            (void)exec(0x06, {}, false);
            if (lastDocument() > before) return;
        }
        mismatch("shift document " + std::to_string(begin) + " never went through");
    }

    // The host learns what became of a receipt whose outcome it missed.
    void settle(const Receipt& r, std::uint32_t before) {
        // Cancelling comes before the number is read, so that no open document can still change
        // the result.
        if (openDocument() != 0) (void)exec(0x06, {}, false);
        require(openDocument() == 0, "a document stays open after the cancel");
        const std::uint32_t now = lastDocument();
        require(now <= before + 1, "one receipt made two documents");
        // With 41 before, 41 now means nothing was sold, 42 means the sale went through and is
        // booked, and 43 has been reported above and is not booked.
        if (now == before + 1) take(r);
    }
    // Books a sale in the ledger. Call it once per receipt, and only when its document is known to
    // exist, or the reconciliation will not match.
    void take(const Receipt& r) {
        Totals& t = sold[r.op];
        ++t.count;
        t.total += r.total;
        t.cash += r.cash;
        t.electronic += r.electronic;
        // The receipt is const and at() throws for an absent tag, so the tag is looked up first
        // and counts as 0 when missing.
        t.vat20 += r.vat.count(tag::kVat20Sum) ? r.vat.at(tag::kVat20Sum) : 0;
        t.vat10 += r.vat.count(tag::kVat10Sum) ? r.vat.at(tag::kVat10Sum) : 0;
        drawer += (r.op == 1 || r.op == 4) ? r.cash : -r.cash;
        ++receiptsSold;
    }

    // Carries the plain lines alone; each marked line follows in a command of its own, built by
    // markedData.
    Bytes headerData(const Receipt& r) {
        TlvList l{Tlv().setByte(tag::kOperationType, r.op), Tlv().setByte(tag::kTaxSystem, 1)};
        for (const auto& i : r.plain) l.push_back(i.toTlv());
        return serialize(l);
    }
    // Zero sums are left out, both payments and VAT totals.
    Bytes paymentData(const Receipt& r) {
        TlvList l;
        if (r.cash) l.push_back(Tlv().setMoney(tag::kCashSum, Amount::money(r.cash)));
        if (r.electronic) l.push_back(Tlv().setMoney(tag::kElectronicSum, Amount::money(r.electronic)));
        for (const auto& [t, v] : r.vat)
            if (v) l.push_back(Tlv().setMoney(t, Amount::money(v)));
        return serialize(l);
    }
    Bytes markedData(const SimpleReceiptOperation& op) {
        // The separator is joined as its own literal, because "\x1d91" would be read as a single
        // hex escape.
        const std::string code = std::string("0104601234567893215abcDEF") + "\x1d" + "91EE06" + "\x1d" + "92dGVzdA==";
        const Tlv marking = Tlv().setStlv(tag::kMarkedGoodsData,
                                          {Tlv().setString(tag::kMarkingCode, code), Tlv().setByte(tag::kMeasureUnit, 0)});
        return serialize({marking, op.toTlv()});
    }

    // One receipt; a fault or a kill may hit it.
    void receipt() {
        const Receipt r = randomReceipt(rng, drawer);
        // Every judgement about this receipt's outcome compares with this number, so it must be
        // read before the first command.
        const std::uint32_t before = lastDocument();
        // code is what the host sends; fsCmd is the storage command at which a fault or delay is
        // set for that step.
        struct Cmd {
            std::uint16_t code;
            Bytes data;
            std::uint8_t fsCmd;
        };
        std::vector<Cmd> cmds;
        cmds.push_back({0x15, admin(beginPayload(rng() % 4 == 0 ? 3 : 0)), 0x15});
        cmds.push_back({0x07, headerData(r), 0x07});
        for (const auto& m : r.marked) cmds.push_back({0x1B7, markedData(m), 0xB7});
        cmds.push_back({0x07, paymentData(r), 0x07});
        if (r.cancel)
            cmds.push_back({0x06, {}, 0x06});
        else
            cmds.push_back({0x16, finishData(r.op, r.total), 0x16});

        // 5 % of receipts get a storage fault, 2 % a kill.
        const int dice = static_cast<int>(rng() % 100);
        // Picks the step to be hit. It is drawn for every receipt, with or without a fault, which
        // keeps the sequence of draws even.
        const std::size_t at = rng() % cmds.size();
        const bool kill = dice < 2;
        // Of the draws 0..99, 0 and 1 kill the register, 2..6 inject a fault and the other 93
        // leave the receipt alone.
        const bool fault = !kill && dice < 7;
        if (fault) {
            ++faults;
            char cmd[8];
            std::snprintf(cmd, sizeof cmd, "0x%02X", cmds[at].fsCmd);
            static const char* kinds[] = {"silence once", "crc once", "length once", "noise 8", "delay 1200 once",
                                          "delay 400 once"};
            const std::string kind = kinds[rng() % 6];
            // Half of the faults make the storage command answer error 0x03; the others use the
            // kind drawn above.
            if (rng() % 2 == 0)
                fsControl(sim.dir(), {std::string("error ") + cmd + " 0x03 once"});
            else
                fsControl(sim.dir(), {std::string("at ") + cmd, kind});
        }
        bool ok = true;
        for (std::size_t i = 0; i < cmds.size(); ++i) {
            if (kill && i == at) {
                ++restarts;
                // Mid-exchange: the storage does the command and holds its answer.
                char cmd[8];
                std::snprintf(cmd, sizeof cmd, "0x%02X", cmds[i].fsCmd);
                // The answer is held for 700 ms and the kill comes 200 to 499 ms after the
                // request, so the host cannot have received it yet.
                fsControl(sim.dir(), {std::string("at ") + cmd, "delay 700 once"});
                // Written raw because exec would wait for the answer, and the kill has to come
                // before it.
                sim.client().writeRaw(hostclient::requestFrame(cmds[i].code, 0x77, cmds[i].data));
                std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 300));
                sim.restart();
                ok = false;
                break;
            }
            const auto a = exec(cmds[i].code, cmds[i].data, !fault);
            // The first failure ends the sequence, since later steps build on the earlier ones;
            // settle then finds out what became of the receipt.
            if (a.code != rc::Ok) {
                ok = false;
                break;
            }
        }
        // Clears the fault before the status reads below, and keeps one that was not hit from
        // reaching the next receipt.
        if (fault) fsControl(sim.dir(), {"clear"});
        if (r.cancel) {
            if (!ok) settle(r, before);
            require(lastDocument() == lastDocument() && openDocument() == 0, "cancelled receipt left open");
            ++receiptsCancelled;
            return;
        }
        if (ok) {
            // Exactly one new document is expected: an unchanged number means a lost receipt, a
            // larger step means a duplicate.
            require(lastDocument() == before + 1, "a finished receipt is not in the archive once");
            take(r);
        } else {
            settle(r, before);
        }
    }

    void reconcile() {
        // The archive: contiguous, every number readable, receipts counted.
        const std::uint32_t last = lastDocument();
        std::uint32_t receiptsInArchive = 0, opens = 0, closes = 0;
        // Numbers are read from 1, while the host's tallies start at zero in each run. The folder
        // must therefore hold no receipts or shifts from an earlier run.
        for (std::uint32_t n = 1; n <= last; ++n) {
            const auto a = exec(kArchiveDocument, admin(le32(n)), false);
            if (a.code != rc::Ok || a.data.empty()) {
                mismatch("FD " + std::to_string(n) + " missing");
                // A missing document is reported and the walk goes on, so one gap does not hide
                // others.
                continue;
            }
            const auto type = static_cast<unsigned char>(a.data[0]);
            receiptsInArchive += type == kReceiptType;
            opens += type == 2;
            closes += type == 5;
        }
        // One past the end must be refused with storage error 0x08; any other answer means the
        // last number is wrong or the read failed.
        require(exec(kArchiveDocument, admin(le32(last + 1)), false).code == rc::FsAnswerBase + 0x08,
                "a document past the last one");
        require(receiptsInArchive == receiptsSold, "archive receipts " + std::to_string(receiptsInArchive) +
                                                       ", host sold " + std::to_string(receiptsSold));
        require(opens == shiftsOpened && closes == shiftsClosed, "shift documents");

        // The storage-wide counters after the last shift closed.
        const auto c = exec(0x36, Bytes(1, '\1'), false);
        FsCountersAnswer counters;
        if (c.code != rc::Ok || !decodeCountersAnswer(1, c.data, counters)) {
            mismatch("storage counters unreadable");
            // Without decoded counters, the comparisons below would report differences that mean
            // nothing.
            return;
        }
        // The order follows the operation types 1 to 4, because the loop picks the entry with op -
        // 1.
        const FsOperationCounters* ops[] = {&counters.income, &counters.incomeReturn, &counters.expense,
                                            &counters.expenseReturn};
        for (std::uint8_t op = 1; op <= 4; ++op) {
            // An operation that was never sold gets a zero record here, so the storage must show
            // zeros for it too.
            const Totals& t = sold[op];
            const FsOperationCounters& s = *ops[op - 1];
            const std::string n = "operation " + std::to_string(op) + ": ";
            require(s.count == t.count, n + "count " + std::to_string(s.count) + " vs " + std::to_string(t.count));
            require(kopecks(s.total) == t.total, n + "total");
            require(kopecks(s.cash) == t.cash, n + "cash");
            require(kopecks(s.electronic) == t.electronic, n + "electronic");
            require(kopecks(s.vat20) == t.vat20, n + "VAT 20%");
            require(kopecks(s.vat10) == t.vat10, n + "VAT 10%");
        }
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int receipts = 1000, shifts = 10;
    // Random unless --seed is given. It is printed at the end, so a later run can start from the
    // same sequence of draws.
    unsigned seed = std::random_device{}();
    std::string dir;
    // Options are read as name and value pairs; a last word without a partner is not looked at.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--receipts") receipts = std::atoi(argv[i + 1]);
        else if (a == "--shifts") shifts = std::atoi(argv[i + 1]);
        else if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 0));
        else if (a == "--dir") dir = argv[i + 1];
        else {
            std::cerr << "usage: bench_soak [--receipts N] [--shifts N] [--seed N] [--dir DIR]\n";
            return 2;
        }
    }
    // Zero shifts would divide by zero further down. atoi gives 0 for text that is not a number,
    // so such input stops here as well.
    if (receipts < 1 || shifts < 1) return 2;
    if (dir.empty()) {
        // mkdtemp writes the final name into this buffer, so it must be a writable array.
        char tmpl[] = "/tmp/soak-XXXXXX";
        if (!::mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    ::setenv("TZ", "UTC", 1);
    // Finds the register relative to this program: from build/dev/bench/bench_soak the result is
    // build/dev/sim/fiscal-sim, whatever the current folder is.
    const auto self = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string program = (self.parent_path() / "sim" / "fiscal-sim").string();

    try {
        // Declared before the Soak that refers to it. If an exception leaves this block, its
        // destructor still kills the child.
        Sim sim(program, dir);
        Soak s{sim, std::mt19937(seed)};
        s.registerOnce();
        const auto t0 = std::chrono::steady_clock::now();
        for (int shift = 0; shift < shifts; ++shift) {
            s.shiftDoc(0x11, 0x12);
            ++s.shiftsOpened;
            // Spreads the remainder over the first shifts: 1003 receipts in 10 shifts make three
            // shifts of 101 and seven of 100.
            const int n = receipts / shifts + (shift < receipts % shifts ? 1 : 0);
            for (int i = 0; i < n; ++i) s.receipt();
            s.shiftDoc(0x13, 0x14);
            ++s.shiftsClosed;
        }
        s.reconcile();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("seed %u, folder %s\n", seed, dir.c_str());
        std::printf("receipts attempted %d: sold %u, cancelled %u, lost to faults or kills %d\n", receipts,
                    s.receiptsSold, s.receiptsCancelled, receipts - static_cast<int>(s.receiptsSold + s.receiptsCancelled));
        std::printf("documents %u, shifts %d, faults injected %u, restarts %u\n", 0u + s.lastDocument(), shifts,
                    s.faults, s.restarts);
        std::printf("mismatches %u\n", s.mismatches);
        std::printf("round trip: median %.1f ms, p99 %.1f ms over %zu commands; %.0f s in all\n",
                    percentile(s.roundTripsMs, 0.5), percentile(s.roundTripsMs, 0.99), s.roundTripsMs.size(), secs);
        // Exit codes: 0 when everything agreed, 1 for mismatches or an exception, 2 for wrong
        // arguments.
        return s.mismatches == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "soak: " << e.what() << "\n";
        return 1;
    }
}
