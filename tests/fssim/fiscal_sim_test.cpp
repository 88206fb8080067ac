// The virtual storage inside fiscal-sim, driven by a host through the
// register's document commands and the storage commands it passes through.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <random>
#include <thread>

#include "codec/tlv.h"
#include "fs/fs_counters.h"
#include "fs/fs_driver.h"
#include "fs_test_util.h"
#include "platform/platform.h"
#include "receipts_sim/receipt_sim_fixture.h"
#include "support/sim_runner.h"

using namespace fstest;

namespace {

// A host that drives the register's own document commands, logged in as the
// administrator and with printing off.
struct Host {
    hostclient::HostClient& c;

    hostclient::Answer exec(std::uint16_t code, const Bytes& data = {}) { return c.exec(code, data); }

    static Bytes admin(BytesView payload = {}) { return receiptsim::admin(payload); }
    static Bytes noPrint() { return receiptsim::beginPayload(0); }

    void fiscalise() {
        ASSERT_EQ(exec(receiptsim::kWriteIdentity, admin(receiptsim::kSerial)).code, 0);
        ASSERT_EQ(exec(fstest::cmd::kBeginRegistration, admin(Bytes{0, 4, 0})).code, 0);
        ASSERT_EQ(exec(fstest::cmd::kData, receiptsim::regTlvs()).code, 0);
        ASSERT_EQ(exec(fstest::cmd::kRegistration, receiptsim::regBlock(0, 0)).code, 0);
    }
    void openShift() {
        ASSERT_EQ(exec(fstest::cmd::kBeginShiftOpen, admin(noPrint())).code, 0);
        ASSERT_EQ(exec(fstest::cmd::kShiftOpen).code, 0);
    }
    void closeShift() {
        ASSERT_EQ(exec(fstest::cmd::kBeginShiftClose, admin(noPrint())).code, 0);
        ASSERT_EQ(exec(fstest::cmd::kShiftClose).code, 0);
    }
    // A receipt of one item at the given VAT rate, paid in cash and by card:
    // begin, its TLVs, finish; the answer of the first step that failed or of
    // the finish.
    hostclient::Answer receipt(std::uint8_t op, std::int64_t cash, std::int64_t card, VatRate rate) {
        auto a = exec(fstest::cmd::kBeginReceipt, admin(noPrint()));
        if (a.code) return a;
        const auto item = receiptsim::goods("Товар", cash + card, 100000, rate);
        TlvList t{Tlv().setByte(tag::kOperationType, op), Tlv().setByte(tag::kTaxSystem, 1), item.toTlv()};
        if (cash) t.push_back(Tlv().setMoney(tag::kCashSum, Amount::money(cash)));
        if (card) t.push_back(Tlv().setMoney(tag::kElectronicSum, Amount::money(card)));
        t.push_back(Tlv().setMoney(vatTotalTag(rate), item.lineVat()));
        a = exec(fstest::cmd::kData, serialize(t));
        if (a.code) return a;
        return exec(fstest::cmd::kReceipt, receiptsim::finishData(op, cash + card));
    }
    TlvList readDocument(std::uint32_t n, std::uint16_t& type) {
        TlvList all;
        auto a = exec(fstest::cmd::kBeginDocRead, le32(n));
        EXPECT_EQ(a.code, 0);
        type = a.data.size() >= 2 ? le::get16(a.data, 0) : 0;
        for (int guard = 0; guard < 100; ++guard) {
            a = exec(fstest::cmd::kDocRead);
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
        auto st = exec(fstest::cmd::kStatus);
        ASSERT_EQ(st.code, 0);
        const std::uint32_t last = le::get32(st.data, 26);
        std::int64_t totals[4] = {};
        std::uint32_t receipts = 0;
        for (std::uint32_t n = 1; n <= last; ++n) {
            SCOPED_TRACE("document " + std::to_string(n));
            auto a = exec(fstest::cmd::kFindDocument, admin(le32(n)));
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
            auto raw = exec(fstest::cmd::kCounters, Bytes(1, static_cast<char>(kind)));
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

    host.fiscalise();
    host.openShift();

    // Receipts of the four operation types with several payment forms and VAT
    // rates; the expense is paid from the cash the first sale brought.
    struct Sale {
        std::uint8_t op;
        std::int64_t cash, card;
        VatRate rate;
    };
    const std::vector<Sale> sales = {{1, 10000, 2000, vat::k20},
                                     {2, 0, 500, vat::k10},
                                     {3, 700, 300, vat::k10},
                                     {4, 250, 0, vat::k20},
                                     {1, 0, 9900, vat::k20}};
    std::int64_t shiftCash[4] = {}, shiftCard[4] = {}, incomeVat20 = 0;
    for (const auto& s : sales) {
        auto a = host.receipt(s.op, s.cash, s.card, s.rate);
        ASSERT_EQ(a.code, 0) << rc::describe(a.code);
        ASSERT_EQ(a.data.size(), 10u);
        shiftCash[s.op - 1] += s.cash;
        shiftCard[s.op - 1] += s.card;
        if (s.op == 1 && s.rate == vat::k20) incomeVat20 += computeVat(s.rate, Amount::money(s.cash + s.card)).value();
    }
    auto raw = host.exec(fstest::cmd::kCounters, Bytes(1, '\0'));
    ASSERT_EQ(raw.code, 0);
    FsCountersAnswer shift;
    ASSERT_TRUE(decodeCountersAnswer(0, raw.data, shift));
    const FsOperationCounters* ops[] = {&shift.income, &shift.incomeReturn, &shift.expense, &shift.expenseReturn};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ops[i]->cash.value(), shiftCash[i]) << i;
        EXPECT_EQ(ops[i]->electronic.value(), shiftCard[i]) << i;
    }
    EXPECT_EQ(shift.income.vat20.value(), incomeVat20);
    host.closeShift();
    host.expectCoherent();

    // A second shift, with fiscal-sim killed at arbitrary moments.
    host.openShift();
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
            for (std::int64_t k = 1; !killed; ++k)
                if (current.receipt(1, k, 0, vat::k20).code != 0) break;
        } catch (const hostclient::ProtocolError&) {
            // The register died under the exchange.
        }
        killer.join();
        sim.restart();
        sim.client().setTimeout(20000);
        Host again{sim.client()};
        again.exec(fstest::cmd::kCancel);  // a receipt the kill left open
        again.expectCoherent();
    }
    auto st = Host{sim.client()}.exec(fstest::cmd::kStatus);
    EXPECT_GT(le::get32(st.data, 26), 9u) << "receipts were made between the kills";
}

}  // namespace
