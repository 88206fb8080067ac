// Faults in the middle of fiscal documents, through fiscal-sim: every
// document is faulted at each of its steps (storage begin, data, finish,
// read-back, printing) with each fault the storage link, the printer, the
// USB link or a crash can bring, and after each case the register must still
// agree with the storage: the host got its code, the register serves, a
// cancel frees the storage (after a kill the restart itself does), the
// archive is contiguous with no document lost or doubled, the shift counters
// hold exactly the receipts the archive holds, and the paper shows what
// happened.
//
// The register runs with every storage time-out cut to kCapMs
// (fiscal-sim --fs-timeout-cap), so a silent storage costs under a second
// instead of up to 60 s; "slow" answers arrive half the time-out inside or
// past it. Under ThreadSanitizer the cap is kTimeScale times longer. Storage faults are armed at one storage command ("at CMD" in the
// storage's control file), so a fault at the read-back hits 0x45 only.
//
// One test per document, each with its own fiscal-sim; a case restarts the
// register only when it kills it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/command_codes.h"
#include "fs/fs_counters.h"
#include "fs/fs_driver.h"
#include "receipts_sim/receipt_sim_fixture.h"

using namespace receiptsim;

namespace {

// ThreadSanitizer slows every thread 5 to 15 times on a shared machine, so
// that a clean storage command (a registration, say) no longer fits in the
// plain cap; under it every time of the matrix is stretched alike. The plain
// and ASan builds keep the short times.
#if defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kTimeScale = 6;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr std::uint32_t kTimeScale = 6;
#else
constexpr std::uint32_t kTimeScale = 1;
#endif
#else
constexpr std::uint32_t kTimeScale = 1;
#endif

constexpr std::uint32_t kCapMs = 800 * kTimeScale;

// The time-out the register gives a faulted storage command: its own, cut to
// the cap. Only the shift check of a cash in (0x10, a status read) has one
// that a stretched cap can pass; every other faulted command has 10 s or more.
// Slow answers come half of it inside or past it. A command whose answer is
// lost to a kill or an unplug is carried out and its answer held back for
// 7/8 of it; the kill or unplug comes 3/8 into it.
std::uint32_t timeoutOf(std::uint8_t fsCmd) {
    return std::min(fsCmd == fs::cmd::ShiftParameters ? fstimeout::Short : fstimeout::Passthrough, kCapMs);
}

constexpr std::uint16_t kCashIn = 0x1A3;
constexpr std::uint16_t kCopy = 0x105;
constexpr std::uint16_t kArchiveDocument = 0x40;
constexpr std::uint8_t kFsInjected = 0x03;        // "cannot keep its memory", answered once
constexpr std::uint8_t kFsNoSuchDocument = 0x08;
constexpr std::int64_t kReceiptTotal = 10000;     // every receipt of the matrix: 100.00 in cash
constexpr std::int64_t kCashInSum = 5000;

enum class Doc { ShiftOpen, ShiftClose, Receipt, Progressive, Correction, CalcReport, CashIn, Copy };
enum class Step { Begin, Data, Finish, ReadBack, Print };
enum class Fault { Silent, SlowInside, SlowPast, Noise, Crc, Length, ErrorOnce, PaperOut, PrinterSilent, Unplug, Kill };

const char* name(Doc d) {
    switch (d) {
    case Doc::ShiftOpen: return "shift open";
    case Doc::ShiftClose: return "shift close";
    case Doc::Receipt: return "receipt";
    case Doc::Progressive: return "progressive receipt";
    case Doc::Correction: return "correction receipt";
    case Doc::CalcReport: return "calculation report";
    case Doc::CashIn: return "cash in";
    case Doc::Copy: return "copy";
    }
    return "?";
}
const char* name(Step s) {
    switch (s) {
    case Step::Begin: return "begin";
    case Step::Data: return "data";
    case Step::Finish: return "finish";
    case Step::ReadBack: return "read-back";
    case Step::Print: return "printing";
    }
    return "?";
}
const char* name(Fault f) {
    switch (f) {
    case Fault::Silent: return "storage silent";
    case Fault::SlowInside: return "storage slow inside the time-out";
    case Fault::SlowPast: return "storage slow past the time-out";
    case Fault::Noise: return "noise before the answer";
    case Fault::Crc: return "damaged CRC";
    case Fault::Length: return "wrong length";
    case Fault::ErrorOnce: return "error code once";
    case Fault::PaperOut: return "printer out of paper";
    case Fault::PrinterSilent: return "printer silent";
    case Fault::Unplug: return "USB unplugged";
    case Fault::Kill: return "SIGKILL and restart";
    }
    return "?";
}

bool isReceipt(Doc d) { return d == Doc::Receipt || d == Doc::Progressive || d == Doc::Correction; }
bool isFiscal(Doc d) { return d != Doc::CashIn && d != Doc::Copy; }

// One host command of a document, and the storage command of each step it holds.
struct HostStep {
    std::uint16_t code;
    Bytes data;
    std::map<Step, std::uint8_t> storage;
    bool prints = false;  // the printing step happens inside this command
};

Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}
Bytes le64(std::int64_t v) {
    Bytes b;
    le::put64(b, static_cast<std::uint64_t>(v));
    return b;
}
Tlv money(std::uint16_t t, std::int64_t kopecks) { return Tlv().setMoney(t, Amount::money(kopecks)); }

Bytes receiptData(bool correction) {
    TlvList l{Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 1)};
    if (correction) {
        l.push_back(Tlv().setByte(tag::kCorrectionType, 1));
        l.push_back(Tlv().setStlv(tag::kCorrectionBasis, {Tlv().setUnixTime(tag::kCorrectionDate, 1709640000),
                                                          Tlv().setString(tag::kCorrectionOrder, "15")}));
    }
    l.push_back(goods("Чай", kReceiptTotal, 100000, vat::k20).toTlv());
    l.push_back(money(tag::kCashSum, kReceiptTotal));
    l.push_back(money(tag::kVat20Sum, 1667));
    return serialize(l);
}

std::vector<HostStep> stepsOf(Doc d, std::uint32_t copyFd, bool print = true) {
    using S = Step;
    const int p = print ? 1 : 0;
    switch (d) {
    case Doc::ShiftOpen:
        return {{0x11, admin(beginPayload(p)), {{S::Begin, 0x11}}},
                {0x12, {}, {{S::Finish, 0x12}, {S::ReadBack, 0x45}}, true}};
    case Doc::ShiftClose:
        return {{0x13, admin(beginPayload(p)), {{S::Begin, 0x13}}},
                {0x14, {}, {{S::Finish, 0x14}, {S::ReadBack, 0x45}}, true}};
    case Doc::Receipt:
    case Doc::Progressive:
    case Doc::Correction: {
        const bool progressive = d == Doc::Progressive;
        // A correction is begun in the storage like any receipt; its 1173 makes it one.
        const std::uint16_t begin = d == Doc::Correction ? 0x17 : 0x15;
        return {{begin, admin(beginPayload(progressive ? 3 : p)), {{S::Begin, 0x15}}},
                {0x07, receiptData(d == Doc::Correction), {{S::Data, 0x07}}, progressive},
                {0x16, finishData(1, kReceiptTotal), {{S::Finish, 0x16}, {S::ReadBack, 0x45}}, !progressive}};
    }
    case Doc::CalcReport:
        return {{0x18, admin(beginPayload(p)), {{S::Begin, 0x18}}},
                {0x19, {}, {{S::Finish, 0x19}, {S::ReadBack, 0x45}}, true}};
    case Doc::CashIn:
        // The storage's part of a cash-in is its shift check.
        return {{kCashIn, admin(le64(kCashInSum)), {{S::Begin, 0x10}}, true}};
    case Doc::Copy:
        return {{kCopy, admin(le32(copyFd)), {{S::ReadBack, 0x45}}, true}};
    }
    return {};
}

bool isStorageFault(Fault f) { return f != Fault::PaperOut && f != Fault::PrinterSilent; }

struct Case {
    Doc doc;
    Step step;
    Fault fault;
};

// A silent printer costs the register about 15 s a document (it polls the
// printer before every piece); CI runs that case on the plain receipt only,
// FR_RELIABILITY_SLOW=1 runs it on every document.
bool allSlowCases() {
    const char* v = std::getenv("FR_RELIABILITY_SLOW");
    return v && std::string(v) == "1";
}

std::vector<Case> casesOf(Doc d) {
    std::vector<Case> out;
    for (Step s : {Step::Begin, Step::Data, Step::Finish, Step::ReadBack, Step::Print}) {
        bool has = false;
        for (const HostStep& h : stepsOf(d, 1)) has = has || (s == Step::Print ? h.prints : h.storage.count(s) > 0);
        if (!has) continue;
        for (Fault f : {Fault::Silent, Fault::SlowInside, Fault::SlowPast, Fault::Noise, Fault::Crc, Fault::Length,
                        Fault::ErrorOnce, Fault::PaperOut, Fault::PrinterSilent, Fault::Unplug, Fault::Kill}) {
            if ((s == Step::Print) == isStorageFault(f)) continue;
            if (f == Fault::PrinterSilent && d != Doc::Receipt && !allSlowCases()) continue;
            out.push_back({d, s, f});
        }
    }
    return out;
}

// What the host must get for the faulted command. Storage answers that never
// come, or come past the time-out, break the exchange (1534); a damaged
// answer is a bad answer (1533); a storage code c comes as 0x500 + c. A
// failed read-back does not fail a document the storage has signed: the
// register prints it from what it sent. Printing faults come to the host on
// receipts (976 silent, 977 paper end); reports, which the storage has
// already signed, answer 0 and are printed as far as the printer lets them.
std::uint16_t expectedCode(const Case& c) {
    if (c.step == Step::Print) {
        if (!isReceipt(c.doc) && c.doc != Doc::Copy) return rc::Ok;
        return c.fault == Fault::PaperOut ? rc::PaperEnd : rc::PrinterNotReady;
    }
    if (c.step == Step::ReadBack && c.doc != Doc::Copy) return rc::Ok;
    switch (c.fault) {
    case Fault::SlowInside:
    case Fault::Noise: return rc::Ok;
    case Fault::Silent:
    case Fault::SlowPast:
    case Fault::Length: return rc::FsNoExchange;
    case Fault::Crc: return rc::FsBadAnswer;
    case Fault::ErrorOnce: return static_cast<std::uint16_t>(rc::FsAnswerBase + kFsInjected);
    default: return rc::Ok;
    }
}

class FaultMatrix : public ReceiptSim {
protected:
    void SetUp() override {
        sim.restart(std::vector<std::string>{"--fs-timeout-cap", std::to_string(kCapMs)});
        prepare();
        fsControl({"autoack on"});
        lastDoc_ = lastDocument();
        receiptsInShift_ = 0;
        // A receipt for the copies to copy.
        runClean(Doc::Receipt);
        copyFd_ = lastDoc_;
    }

    std::uint32_t lastDocument() {
        const auto a = exec(0x30);
        EXPECT_EQ(a.code, rc::Ok);
        return a.data.size() >= 30 ? le::get32(a.data, 26) : 0;
    }
    bool shiftOpen() {
        const auto a = exec(0x10);
        EXPECT_EQ(a.code, rc::Ok);
        return !a.data.empty() && a.data[0] != 0;
    }
    void printer(const std::string& state) { ASSERT_TRUE(sim.setPrinter(state)) << "printer not switched to " << state; }
    void usb(const std::string& state) {
        std::ofstream(sim.dir() + "/sys/class/udc/musb-hdrc.1.auto/state") << state << "\n";
    }

    // Whether the storage's memory, as the killed process left it, holds an
    // open document (read from its state file while no process runs).
    bool storageHoldsADocument() {
        std::ifstream in(sim.dir() + "/fs-state.json");
        const auto state = nlohmann::json::parse(in, nullptr, false);
        EXPECT_FALSE(state.is_discarded()) << "the storage's state file does not read";
        return state.is_object() && state.contains("openDoc");
    }

    // The shift as the document needs it, made without faults.
    void shiftFor(Doc d) {
        const bool open = shiftOpen();
        if (d == Doc::ShiftOpen && open) runClean(Doc::ShiftClose);
        if (d != Doc::ShiftOpen && d != Doc::CalcReport && !open) runClean(Doc::ShiftOpen);
    }

    // The whole document without faults; every command must succeed and the
    // archive must grow by the document.
    void runClean(Doc d) {
        SCOPED_TRACE(std::string("clean ") + name(d));
        // Printing costs most of a document's time; the clean runs skip it.
        for (const HostStep& h : stepsOf(d, copyFd_, false)) {
            const auto a = exec(h.code, h.data);
            ASSERT_EQ(a.code, rc::Ok) << "command 0x" << std::hex << h.code << ": " << rc::describe(a.code);
        }
        checkArchive(isFiscal(d) ? 1 : 0, true, d);
        skipPaper();
    }

    // New documents since the last check: contiguous, as many as expected,
    // of the document's type, counted into the shift's receipts; the shift
    // counters agree.
    void checkArchive(int atMost, bool exactly, Doc d) {
        const std::uint32_t now = lastDocument();
        ASSERT_GE(now, lastDoc_) << "the archive shrank";
        const int added = static_cast<int>(now - lastDoc_);
        EXPECT_LE(added, atMost) << "document doubled";
        if (exactly) {
            EXPECT_EQ(added, atMost) << "document lost";
        }
        for (std::uint32_t n = lastDoc_ + 1; n <= now; ++n) {
            const auto a = exec(kArchiveDocument, admin(le32(n)));
            ASSERT_EQ(a.code, rc::Ok) << "FD " << n << " missing from the archive";
            const int type = a.data.empty() ? -1 : static_cast<unsigned char>(a.data[0]);
            if (isReceipt(d)) {
                EXPECT_TRUE(type == doctype::Receipt || type == doctype::CorrectionReceipt) << "FD " << n;
                ++receiptsInShift_;
            } else if (d == Doc::ShiftClose) {
                // The shift counters keep the closed shift until the next opens.
                EXPECT_EQ(type, doctype::ShiftClose);
            } else if (d == Doc::ShiftOpen) {
                EXPECT_EQ(type, doctype::ShiftOpen);
                receiptsInShift_ = 0;
            } else if (d == Doc::CalcReport) {
                EXPECT_EQ(type, doctype::CalcReport);
            }
        }
        EXPECT_EQ(exec(kArchiveDocument, admin(le32(now + 1))).code, rc::FsAnswerBase + kFsNoSuchDocument)
            << "a document past the last one";
        lastDoc_ = now;

        const auto c = exec(0x36, Bytes(1, '\0'));
        ASSERT_EQ(c.code, rc::Ok);
        FsCountersAnswer counters;
        ASSERT_TRUE(decodeCountersAnswer(0, c.data, counters));
        EXPECT_EQ(counters.receiptsCount, receiptsInShift_) << "shift counters and archive disagree";
        EXPECT_EQ(counters.income.count, receiptsInShift_);
        EXPECT_EQ(counters.income.total, Amount::money(kReceiptTotal * receiptsInShift_));
        EXPECT_EQ(counters.income.cash, Amount::money(kReceiptTotal * receiptsInShift_));
    }

    // Hands lines to the storage in one control file and waits until it has
    // taken them (it reads the file every 20 ms and deletes it).
    void fsControl(const std::vector<std::string>& lines) {
        const std::string path = sim.dir() + "/fs.ctl";
        const std::string tmp = path + ".tmp";
        {
            std::ofstream out(tmp);
            for (const auto& l : lines) out << l << "\n";
        }
        std::filesystem::rename(tmp, path);
        for (std::uint32_t i = 0; i < 500 * kTimeScale && std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(std::filesystem::exists(path)) << "the storage does not take its control file";
    }

    // Arms the fault for the storage command `fsCmd` (or the printer).
    void arm(const Case& c, std::uint8_t fsCmd) {
        auto control = [&](const std::string& l) { pending_.push_back(l); };
        pending_.clear();
        const std::uint32_t timeout = timeoutOf(fsCmd);
        std::ostringstream at;
        at << "at 0x" << std::hex << static_cast<int>(fsCmd);
        switch (c.fault) {
        case Fault::Silent: control(at.str()), control("silence once"); break;
        case Fault::SlowInside: control(at.str()), control("delay " + std::to_string(timeout / 2) + " once"); break;
        case Fault::SlowPast: control(at.str()), control("delay " + std::to_string(timeout * 3 / 2) + " once"); break;
        case Fault::Noise: control(at.str()), control("noise 16"); break;
        case Fault::Crc: control(at.str()), control("crc once"); break;
        case Fault::Length: control(at.str()), control("length once"); break;
        case Fault::ErrorOnce: {
            std::ostringstream e;
            e << "error 0x" << std::hex << static_cast<int>(fsCmd) << " 0x" << static_cast<int>(kFsInjected) << " once";
            control(e.str());
            break;
        }
        // The storage carries the command out and holds its answer back
        // while the link goes or the register dies.
        case Fault::Unplug:
        case Fault::Kill: control(at.str()), control("delay " + std::to_string(timeout * 7 / 8) + " once"); break;
        case Fault::PaperOut: printer("paper-end"); break;
        case Fault::PrinterSilent: printer("silent"); break;
        }
        if (!pending_.empty()) fsControl(pending_);
    }
    std::vector<std::string> pending_;

    void run(const Case& c) {
        SCOPED_TRACE(std::string(name(c.doc)) + " / " + name(c.step) + " / " + name(c.fault));
        shiftFor(c.doc);
        skipPaper();
        const std::uint32_t before = lastDoc_;
        // Reports print only where printing is the faulted step; receipts
        // always, so that their paper can be checked.
        const auto steps = stepsOf(c.doc, copyFd_, c.step == Step::Print || isReceipt(c.doc));
        bool failed = false;
        bool faulted = false;
        bool openAtKill = false;  // the storage held a document open when the register died
        std::uint16_t got = rc::Ok;
        for (const HostStep& h : steps) {
            const bool here = c.step == Step::Print ? h.prints : h.storage.count(c.step) > 0;
            if (!here) {
                const auto a = exec(h.code, h.data);
                ASSERT_EQ(a.code, rc::Ok) << "unfaulted command 0x" << std::hex << h.code;
                continue;
            }
            faulted = true;
            arm(c, c.step == Step::Print ? 0 : h.storage.at(c.step));
            if (c.fault == Fault::Kill || c.fault == Fault::Unplug) {
                sim.client().writeRaw(hostclient::requestFrame(h.code, 0x5A5A, h.data));
                const std::uint32_t timeout = timeoutOf(h.storage.at(c.step));
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout * 3 / 8));
                if (c.fault == Fault::Kill) {
                    sim.kill9();
                    openAtKill = storageHoldsADocument();
                    sim.restart();
                } else {
                    usb("not attached");
                    // The register finishes the command while the link is gone.
                    std::this_thread::sleep_for(std::chrono::milliseconds(timeout * 3 / 2));
                    usb("configured");
                    std::this_thread::sleep_for(std::chrono::milliseconds(300 * kTimeScale));
                    sim.client().discardInput();
                }
                failed = true;  // the host never learnt the outcome
                observed_ = "no answer; then serves";
                break;
            }
            got = exec(h.code, h.data).code;
            observed_ = std::to_string(got);
            EXPECT_EQ(got, expectedCode(c)) << "observed " << rc::describe(got);
            if (got != rc::Ok) {
                failed = true;
                break;
            }
        }
        ASSERT_TRUE(faulted);
        fsControl({"clear"});
        if (c.step == Step::Print) printer("ready");

        // The register serves the next command.
        ASSERT_EQ(exec(0x133).code, rc::Ok);
        if (c.fault == Fault::Kill) {
            // The restarted register cancelled whatever the dead one left
            // open, before the host could ask.
            const int open = openDocument();
            EXPECT_EQ(open, 0) << "the storage keeps the dead process's document open";
            if (open == 0) observed_ = "no answer; nothing open after the restart";
        } else {
            // Printing faults after a signed document leave nothing open; the
            // host cancels whatever a failed command may have left.
            if (failed) {
                EXPECT_EQ(exec(0x06).code, rc::Ok);
            }
            EXPECT_EQ(openDocument(), 0) << "the storage keeps a document open";
        }

        const auto paperNow = printed();
        const bool printedAll = c.step != Step::Print && !failed;
        // A document the host saw succeed is in the archive exactly once; one
        // whose answer was lost may be there once, never twice.
        checkArchive(isFiscal(c.doc) ? 1 : 0, isFiscal(c.doc) && (got == rc::Ok && !failed), c.doc);
        const bool madeIt = lastDoc_ > before;

        // Paper: a signed document printed in full unless the printer failed;
        // a progressive receipt that was cancelled says so (after a kill the
        // restart says it, below; without a working printer nothing reaches
        // the paper).
        if (c.doc == Doc::Progressive && failed && !madeIt && c.step != Step::Begin && c.fault != Fault::Kill &&
            isStorageFault(c.fault)) {
            EXPECT_NE(std::find(paperNow.begin(), paperNow.end(), "ДОКУМЕНТ ОТМЕНЕН"), paperNow.end());
        }
        // A restart that cancels the dead process's document says so on the
        // paper, after whatever of it was printed, and says nothing otherwise.
        if (c.fault == Fault::Kill) {
            const auto notice = std::find(paperNow.begin(), paperNow.end(), "ДОКУМЕНТ ОТМЕНЕН");
            EXPECT_EQ(notice != paperNow.end(), openAtKill)
                << (openAtKill ? "cancelled at start without the notice" : "a cancel notice with nothing open");
            if (c.doc == Doc::Progressive && c.step == Step::Data) {
                EXPECT_TRUE(openAtKill) << "the begun receipt was not open in the storage";
                expectInOrder(paperNow, {"Чай", "ДОКУМЕНТ ОТМЕНЕН"});
            }
        }
        if (isReceipt(c.doc) && printedAll) {
            EXPECT_NE(lineStarting(paperNow, "ИТОГ 100.00"), nullptr);
        }
        if (c.fault == Fault::PaperOut) {
            EXPECT_EQ(lineStarting(paperNow, "ИТОГ"), nullptr) << "printed without paper";
        }

        // After a failure, the next begin of the same document works (after
        // a success the next case shows it).
        if (failed) {
            shiftFor(c.doc);
            runClean(c.doc);
        }
    }

    // Runs every case of the document and prints one table row per case:
    // document, step, fault, expected code, observed code, milliseconds.
    void runAll(Doc d) {
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        // FR_FAULT_CASE="receipt / finish / damaged CRC" (or any part of
        // that text) runs the matching cases only.
        const char* only = std::getenv("FR_FAULT_CASE");
        for (const Case& c : casesOf(d)) {
            const std::string label = std::string(name(c.doc)) + " / " + name(c.step) + " / " + name(c.fault);
            if (only && label.find(only) == std::string::npos) continue;
            const auto t0 = std::chrono::steady_clock::now();
            const int partsBefore = result->total_part_count();
            run(c);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            std::cout << "| " << name(c.doc) << " | " << name(c.step) << " | " << name(c.fault) << " | "
                      << expectedLabel(c) << " | " << observed_ << (result->total_part_count() > partsBefore ? " FAILED" : "") << " | " << ms
                      << " |" << std::endl;
            if (HasFatalFailure()) return;
        }
    }
    static std::string expectedLabel(const Case& c) {
        if (c.fault == Fault::Kill) return "no answer; nothing open after the restart";
        if (c.fault == Fault::Unplug) return "no answer; then serves";
        return std::to_string(expectedCode(c));
    }
    std::string observed_;

    std::uint32_t lastDoc_ = 0;
    std::uint32_t receiptsInShift_ = 0;
    std::uint32_t copyFd_ = 1;
};

TEST_F(FaultMatrix, ShiftOpen) { runAll(Doc::ShiftOpen); }
TEST_F(FaultMatrix, ShiftClose) { runAll(Doc::ShiftClose); }
TEST_F(FaultMatrix, Receipt) { runAll(Doc::Receipt); }
TEST_F(FaultMatrix, ProgressiveReceipt) { runAll(Doc::Progressive); }
TEST_F(FaultMatrix, CorrectionReceipt) { runAll(Doc::Correction); }
TEST_F(FaultMatrix, CalculationReport) { runAll(Doc::CalcReport); }
TEST_F(FaultMatrix, CashIn) { runAll(Doc::CashIn); }
TEST_F(FaultMatrix, Copy) { runAll(Doc::Copy); }

}  // namespace
