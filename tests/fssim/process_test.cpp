// fs-sim as a program: served over a pseudo-terminal, killed at any moment
// and started again on the same folder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "codec/tlv.h"
#include "codec/fs_status.h"
#include "fs_process.h"
#include "fs_test_util.h"
#include "support/sim_runner.h"
#include "support/temp_dir.h"

using namespace fstest;

namespace {

// Checks that what the storage answers is one coherent state: documents
// numbered without gaps, the shift's receipt count matching its receipts,
// and the counters equal to the sums of the receipts in the archive.
// Receipts and per-operation totals of the storage's counters, with the open
// shift's added (the storage-wide ones take a shift in when it closes).
struct AllCounters {
    // Stays zero when the storage gives no usable answer, which reads the same as a storage that
    // has made no receipts.
    std::uint32_t receipts = 0;
    std::uint64_t byOperation[4] = {};
};
// Adds the storage-wide counters (kind 1) and, while a shift is open, the shift's own (kind 0). A
// missing or misshapen answer ends the sum early and returns what was gathered, without reporting
// it.
AllCounters allCounters(FsLine& p) {
    AllCounters out;
    auto shift = p.exchange(cmd::kShiftParams);
    if (!shift || shift->data.empty()) return out;
    const bool open = shift->data[0] != 0;
    for (const char kind : {'\1', '\0'}) {
        if (kind == '\0' && !open) break;
        auto counters = p.exchange(cmd::kCounters, Bytes(1, kind));
        // 354 bytes are 6 of header, four operation blocks of 76 (up to offset 310) and 44 of
        // corrections. The size check guards the fixed offsets read below.
        if (!counters || counters->data.size() != 354u) return out;
        out.receipts += le::get32(counters->data, 2);
        for (std::size_t op = 0; op < 4; ++op) {
            std::uint64_t total = 0;
            // The total is six bytes, low byte first, after the block's 4-byte count. The index is
            // unsigned, so the loop runs 6 to 1 and reads i - 1.
            for (std::size_t i = 6; i > 0; --i)
                total = (total << 8) | static_cast<std::uint8_t>(counters->data[6 + 76 * op + 4 + i - 1]);
            out.byOperation[op] += total;
        }
    }
    return out;
}

// Rebuilds the counts and sums from the archive and compares them with what the storage reports. A
// failed ASSERT leaves only this function; the calling test goes on.
void expectCoherent(FsLine& p) {
    auto st = p.exchange(cmd::kStatus);
    ASSERT_TRUE(st);
    std::optional<FsStatusBlock> block;
    ASSERT_EQ(decodeStatusBlock(st->data, block), FsDecode::Ok);
    const std::uint32_t last = block->lastDocumentNumber;
    std::uint64_t byOperation[4] = {};
    std::uint32_t receipts = 0, sinceShiftOpen = 0;
    // Each number from 1 to the last must be found, so a gap in the archive fails here.
    for (std::uint32_t n = 1; n <= last; ++n) {
        auto a = p.exchange(cmd::kFindDocument, le32(n));
        ASSERT_TRUE(a);
        ASSERT_EQ(a->answerCode(), 0) << "document " << n << " of " << last;
        const std::uint8_t type = static_cast<std::uint8_t>(a->data[0]);
        // Type 2 is a shift's opening report, so the receipts counted after the last one belong to
        // the current shift.
        if (type == 2) sinceShiftOpen = 0;
        if (type == 3) {
            ++receipts;
            ++sinceShiftOpen;
            std::uint64_t total = 0;
            // The answer is type, acknowledgement flag, then the body: date-time (5 bytes), number
            // (4), sign (4), operation at 13 and a 5-byte total at 14, low byte first.
            for (int i = 4; i >= 0; --i) total = (total << 8) | static_cast<std::uint8_t>(a->data[2 + 14 + static_cast<std::size_t>(i)]);
            const std::uint8_t op = static_cast<std::uint8_t>(a->data[2 + 13]);
            // Keeps op - 1 inside the four-element array.
            ASSERT_TRUE(op >= 1 && op <= 4);
            byOperation[op - 1] += total;
        }
    }
    // One past the last number must find nothing: a document the state does not count must not be
    // answered.
    EXPECT_EQ(p.exchange(cmd::kFindDocument, le32(last + 1))->answerCode(), ans::kNoData);
    auto shift = p.exchange(cmd::kShiftParams);
    ASSERT_TRUE(shift);
    EXPECT_EQ(le::get16(shift->data, 3), sinceShiftOpen);
    const AllCounters counters = allCounters(p);
    EXPECT_EQ(counters.receipts, receipts);
    for (std::size_t op = 0; op < 4; ++op) EXPECT_EQ(counters.byOperation[op], byOperation[op]) << "operation " << op + 1;
}

// The first process is killed with SIGKILL, so whatever the second one knows was already on disk
// when the registration was answered.
TEST(FsSimProgram, ServesFramesOnItsLineAndKeepsStateAcrossRestarts) {
    testsupport::TempDir dir;
    {
        FsSimProcess p(dir.str(), {"key=0102", "number=9999000000000077"});
        ASSERT_TRUE(p.running());
        auto st = p.exchange(cmd::kNumber);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->data, "9999000000000077");
        ASSERT_EQ(p.exchange(cmd::kBeginRegistration, Bytes{0, 4})->answerCode(), 0);
        ASSERT_EQ(p.exchange(cmd::kRegistration, dt(2026, 3, 1, 9, 0) + regBlock(1, 0, 0))->answerCode(), 0);
        p.stop(SIGKILL);
    }
    FsSimProcess p(dir.str(), {"number=1111"});
    ASSERT_TRUE(p.running());
    EXPECT_EQ(p.exchange(cmd::kNumber)->data, "9999000000000077") << "a kept storage keeps its number";
    std::optional<FsStatusBlock> block;
    ASSERT_EQ(decodeStatusBlock(p.exchange(cmd::kStatus)->data, block), FsDecode::Ok);
    EXPECT_EQ(block->phase, 3);
    EXPECT_EQ(block->lastDocumentNumber, 1u);

    // The registration document reads back through the register's codec.
    ASSERT_EQ(p.exchange(cmd::kBeginDocRead, le32(1))->answerCode(), 0);
    TlvList all;
    // The document comes in parts until the storage answers kNoData. Parts hold whole records,
    // which is why their lists can simply be joined.
    for (;;) {
        auto a = p.exchange(cmd::kDocRead);
        ASSERT_TRUE(a);
        if (a->answerCode() != 0) {
            EXPECT_EQ(a->answerCode(), ans::kNoData);
            break;
        }
        bool complete = false;
        auto part = parseList(a->data, &complete);
        EXPECT_TRUE(complete);
        all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_NE(findTlv(all, 1037), nullptr);
    EXPECT_EQ(findTlv(all, 1037)->asText(), kRegNumber);
    EXPECT_EQ(findTlv(all, 1040)->asUint32(), 1u);
    EXPECT_EQ(findTlv(all, 1018)->asText(), kInn);
    auto a = p.exchange(cmd::kFindDocument, le32(1));
    // The sign inside the document must be the one the archive answer gives, after two prefix
    // bytes, date-time and number.
    EXPECT_EQ(findTlv(all, 1077)->asUint32(), le::get32(a->data, 2 + 9));
}

TEST(FsSimProgram, FaultsSwitchedWhileItRuns) {
    testsupport::TempDir dir;
    FsSimProcess p(dir.str(), {"noise=5"});
    ASSERT_TRUE(p.running());
    Bytes noise;
    const Bytes req = fs::buildFrame(cmd::kStatus, {});
    // Written by hand instead of through exchange(), so that readFrame() can hand over the bytes
    // that came before the frame.
    ASSERT_EQ(write(p.fd(), req.data(), req.size()), static_cast<ssize_t>(req.size()));
    auto rep = p.readFrame(3000, &noise);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->status, 0);
    EXPECT_EQ(noise.size(), 5u);

    // fiscalctl waits until the storage has taken its lines.
    auto run = testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                       {"fs-ctl", "--dir", dir.str(), "clear", "silence on"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "fs.ctl"));
    EXPECT_FALSE(p.exchange(cmd::kStatus, {}, 500)) << "silent";
    run = testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                  {"fs-ctl", "--dir", dir.str(), "silence off", "delay 600"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.exchange(cmd::kStatus, {}, 3000));
    // The bound lies 50 ms under the delay asked for, and the 3000 ms timeout well above it.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(550));
}

// Kill -9 at arbitrary moments while receipts are being made; every restart
// finds one coherent state and goes on from it.
TEST(FsSimProgram, SurvivesKillAtAnyMoment) {
    testsupport::TempDir dir;
    {
        FsSimProcess p(dir.str(), {"key=0a0b"});
        ASSERT_TRUE(p.running());
        ASSERT_EQ(p.exchange(cmd::kBeginRegistration, Bytes{0, 4})->answerCode(), 0);
        ASSERT_EQ(p.exchange(cmd::kRegistration, dt(2026, 3, 1, 9, 0) + regBlock(1, 0, 0))->answerCode(), 0);
        ASSERT_EQ(p.exchange(cmd::kBeginShiftOpen, dt(2026, 3, 2, 8, 0))->answerCode(), 0);
        ASSERT_EQ(p.exchange(cmd::kShiftOpen)->answerCode(), 0);
    }
    // The fixed seed repeats the delays, though not the exact point the storage has reached when
    // the signal lands.
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> killAfter(20, 300);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FsSimProcess p(dir.str(), {"checks=off"});  // bare receipts: only the counters matter here
        ASSERT_TRUE(p.running());
        expectCoherent(p);
        // Without this a receipt left open would refuse the next kBeginReceipt, and the round
        // would make nothing.
        ASSERT_EQ(p.exchange(cmd::kCancel)->answerCode(), 0) << "a document the kill left open is dropped";
        std::atomic<bool> killed{false};
        // The delay is drawn in the capture, on the test's thread, so the generator is not shared.
        // No ASSERT may stand between here and join(): returning with the thread joinable would
        // terminate the program.
        std::thread killer([&, ms = killAfter(rng)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            kill(p.pid(), SIGKILL);
            killed = true;
        });
        for (std::uint64_t k = 1; !killed; ++k) {
            // Totals differ by receipt and round (k = 2 in round 3 gives 203), so a lost or
            // doubled receipt shows in the sums as well as in the count.
            const std::uint64_t total = 100 * k + static_cast<std::uint64_t>(round);
            auto a = p.exchange(cmd::kBeginReceipt, dt(2026, 3, 2, 9, 0), 300);
            if (!a || a->answerCode() != 0) break;
            // The cash payment equals the total sent with kReceipt; the storage refuses payments
            // that do not add up.
            a = p.exchange(cmd::kData, fssim::tlv::vln(1031, total), 300);
            if (!a || a->answerCode() != 0) break;
            a = p.exchange(cmd::kReceipt, dt(2026, 3, 2, 9, 0) + Bytes(1, '\1') + leN(total, 5), 300);
            if (!a || a->answerCode() != 0) break;
        }
        // The thread uses p and killed by reference, so it must end before they go out of scope.
        killer.join();
        p.stop(SIGKILL);
    }
    FsSimProcess p(dir.str());
    ASSERT_TRUE(p.running());
    expectCoherent(p);
    // Guards against rounds that pass only because the receipt loop broke off at once.
    EXPECT_GT(allCounters(p).receipts, 10u) << "receipts were made between the kills";
}

}  // namespace

