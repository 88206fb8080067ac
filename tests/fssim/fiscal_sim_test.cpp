// The virtual storage inside fiscal-sim, driven by a host that passes storage
// commands through the register.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <random>
#include <thread>

#include "fiscal/tlv.h"
#include "fs/fs_counters.h"
#include "fs/fs_driver.h"
#include "fs_test_util.h"
#include "platform/platform.h"
#include "support/sim_runner.h"

using namespace fstest;

namespace {

struct Host {
    hostclient::HostClient& c;

    hostclient::Answer exec(std::uint8_t code, const Bytes& data = {}) { return c.exec(code, data); }

    void fiscalise(const Bytes& when) {
        ASSERT_EQ(exec(cmd::kBeginRegistration, Bytes{0, 4}).code, 0);
        TlvList t;
        t.push_back(Tlv().setString(1013, "00000000381001234567"));
        t.push_back(Tlv().setString(1048, "OOO Vector"));
        t.push_back(Tlv().setString(1009, "Moscow"));
        ASSERT_EQ(exec(cmd::kData, serialize(t)).code, 0);
        ASSERT_EQ(exec(cmd::kRegistration, when + regBlock(0x01, 0, 0)).code, 0);
    }
    // A receipt: begin, its TLVs, finish; the answer of the finish.
    hostclient::Answer receipt(const Bytes& when, std::uint8_t op, const TlvList& t, std::uint64_t total) {
        auto a = exec(cmd::kBeginReceipt, when);
        if (a.code) return a;
        a = exec(cmd::kData, serialize(t));
        if (a.code) return a;
        return exec(cmd::kReceipt, when + Bytes(1, static_cast<char>(op)) + leN(total, 5));
    }
    TlvList readDocument(std::uint32_t n, std::uint16_t& type) {
        TlvList all;
        auto a = exec(cmd::kBeginDocRead, le32(n));
        EXPECT_EQ(a.code, 0);
        type = a.data.size() >= 2 ? le::get16(a.data, 0) : 0;
        for (int guard = 0; guard < 100; ++guard) {
            a = exec(cmd::kDocRead);
            if (a.code) {
                EXPECT_EQ(a.code, rc::FsAnswerBase + ans::kNoData);
                break;
            }
            auto part = parseList(a.data);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
    // Every finished document reads back and agrees with its archive entry;
    // the storage counters are the sums of the receipts in the archive.
    void expectCoherent() {
        auto st = exec(cmd::kStatus);
        ASSERT_EQ(st.code, 0);
        const std::uint32_t last = le::get32(st.data, 26);
        std::int64_t totals[4] = {};
        std::uint32_t receipts = 0;
        for (std::uint32_t n = 1; n <= last; ++n) {
            SCOPED_TRACE("document " + std::to_string(n));
            auto a = exec(cmd::kFindDocument, le32(n));
            ASSERT_EQ(a.code, 0);
            const FsArchiveDocument found = makeArchiveDocument(a.data, {});
            ASSERT_TRUE(found);
            std::uint16_t type = 0;
            const TlvList doc = readDocument(n, type);
            EXPECT_EQ(type, found->docType);
            ASSERT_NE(findTlv(doc, 1077), nullptr);
            EXPECT_EQ(findTlv(doc, 1077)->asUint32(), found->fiscalSign);
            EXPECT_EQ(findTlv(doc, 1040)->asUint32(), n);
            if (found->docType == doctype::Receipt) {
                ++receipts;
                totals[static_cast<std::uint8_t>(a.data[2 + 13]) - 1] +=
                    static_cast<std::int64_t>(findTlv(doc, 1020)->asVln());
            }
        }
        // The storage-wide counters take a shift in when it closes; an open
        // shift's are added here.
        const bool shiftOpen = st.data[3] != 0;
        std::uint32_t counted = 0;
        std::int64_t sums[4] = {};
        for (const std::uint8_t kind : {1, 0}) {
            if (kind == 0 && !shiftOpen) break;
            auto raw = exec(cmd::kCounters, Bytes(1, static_cast<char>(kind)));
            ASSERT_EQ(raw.code, 0);
            FsCountersAnswer c;
            ASSERT_TRUE(decodeCountersAnswer(kind, raw.data, c));
            counted += c.receiptsCount;
            sums[0] += c.income.total.value();
            sums[1] += c.incomeReturn.total.value();
            sums[2] += c.expense.total.value();
            sums[3] += c.expenseReturn.total.value();
        }
        EXPECT_EQ(counted, receipts);
        for (int op = 0; op < 4; ++op) EXPECT_EQ(sums[op], totals[op]) << "operation " << op + 1;
    }
};

TEST(FiscalSimStorage, HostRunsAFiscalLifeThroughTheRegisterAndItSurvivesKill9) {
    testsupport::SimRunner sim({"--fs-opt", "key=5eed"});
    sim.client().setTimeout(20000);
    Host host{sim.client()};
    const Bytes now = encodeFsDateTime(platform::now());

    host.fiscalise(now);
    ASSERT_EQ(host.exec(cmd::kBeginShiftOpen, now).code, 0);
    ASSERT_EQ(host.exec(cmd::kShiftOpen).code, 0);

    // Receipts of the four operation types with several payment forms and VAT rates.
    struct Sale {
        std::uint8_t op;
        std::int64_t cash, card, vat20, vat10;
    };
    const std::vector<Sale> sales = {{1, 10000, 2000, 2000, 0}, {2, 0, 500, 0, 45}, {3, 700, 300, 0, 91},
                                     {4, 250, 0, 42, 0}, {1, 0, 9900, 1650, 0}};
    std::int64_t shiftCash[4] = {}, shiftCard[4] = {};
    for (const auto& s : sales) {
        TlvList t;
        if (s.cash) t.push_back(Tlv().setMoney(1031, Amount::money(s.cash)));
        if (s.card) t.push_back(Tlv().setMoney(1081, Amount::money(s.card)));
        if (s.vat20) t.push_back(Tlv().setMoney(1102, Amount::money(s.vat20)));
        if (s.vat10) t.push_back(Tlv().setMoney(1103, Amount::money(s.vat10)));
        auto a = host.receipt(now, s.op, t, static_cast<std::uint64_t>(s.cash + s.card));
        ASSERT_EQ(a.code, 0);
        ASSERT_EQ(a.data.size(), 10u);
        shiftCash[s.op - 1] += s.cash;
        shiftCard[s.op - 1] += s.card;
    }
    auto raw = host.exec(cmd::kCounters, Bytes(1, '\0'));
    ASSERT_EQ(raw.code, 0);
    FsCountersAnswer shift;
    ASSERT_TRUE(decodeCountersAnswer(0, raw.data, shift));
    const FsOperationCounters* ops[] = {&shift.income, &shift.incomeReturn, &shift.expense, &shift.expenseReturn};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ops[i]->cash.value(), shiftCash[i]) << i;
        EXPECT_EQ(ops[i]->electronic.value(), shiftCard[i]) << i;
    }
    EXPECT_EQ(shift.income.vat20.value(), 3650);
    ASSERT_EQ(host.exec(cmd::kBeginShiftClose, now).code, 0);
    ASSERT_EQ(host.exec(cmd::kShiftClose).code, 0);
    host.expectCoherent();

    // A second shift, with fiscal-sim killed at arbitrary moments.
    ASSERT_EQ(host.exec(cmd::kBeginShiftOpen, now).code, 0);
    ASSERT_EQ(host.exec(cmd::kShiftOpen).code, 0);
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> killAfter(50, 400);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<bool> killed{false};
        const pid_t pid = sim.pid();
        std::thread killer([&, ms = killAfter(rng)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            kill(pid, SIGKILL);
            killed = true;
        });
        try {
            sim.client().setTimeout(1500);
            Host current{sim.client()};  // the client is a new one after each restart
            for (std::uint64_t k = 1; !killed; ++k) {
                TlvList t;
                t.push_back(Tlv().setMoney(1031, Amount::money(static_cast<std::int64_t>(k))));
                if (current.receipt(now, 1, t, k).code != 0) break;
            }
        } catch (const hostclient::ProtocolError&) {
            // The register died under the exchange.
        }
        killer.join();
        sim.restart();
        sim.client().setTimeout(20000);
        Host again{sim.client()};
        again.exec(cmd::kCancel);  // a receipt the kill left open
        again.expectCoherent();
    }
    auto st = Host{sim.client()}.exec(cmd::kStatus);
    EXPECT_GT(le::get32(st.data, 26), 9u) << "receipts were made between the kills";
}

}  // namespace
