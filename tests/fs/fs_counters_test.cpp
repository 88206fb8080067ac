/*
 * Checks how operation counters are decoded from a 354-byte binary answer and from nested TLV
 * records, and how they are printed. The helpers build blocks in which neighbouring amounts
 * differ, so a value taken from the wrong place shows as a wrong number. The print tests fill
 * counters by hand or from a TLV, render them to CP866 lines and compare those as UTF-8. Sums are
 * in kopecks on input and are printed with two decimals.
 */
#include <gtest/gtest.h>

#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "base/cp866.h"
#include "fs/fs_counters.h"

namespace {

// An amount takes six bytes, lowest first: 100001 is 0x0186A1 and is stored as A1 86 01 00 00 00.
void putAmount(Bytes& b, std::uint64_t kopecks) {
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<char>((kopecks >> (8 * i)) & 0xFF));
}

// One 76-byte block: count, then total, cash, electronic, ... in order.
Bytes opBlock(std::uint32_t count, std::uint64_t first, std::uint64_t step = 1) {
    Bytes b;
    le::put32(b, count);
    // With the default step, each amount tells its own position: in a block that starts at 100000,
    // the sixth amount is 100005.
    for (int i = 0; i < 12; ++i) putAmount(b, first + step * static_cast<std::uint64_t>(i));
    return b;
}

// The parts add up to 2 + 4 + 4 * 76 + 4 + 4 * 10 = 354 bytes, the one length the decoder accepts.
Bytes answer() {
    Bytes b;
    le::put16(b, 0xBEEF);
    le::put32(b, 42);
    b += opBlock(10, 100000);   // income: total 1000.00, cash 1000.01, ...
    b += opBlock(2, 10000);     // income return: cash 100.01
    b += opBlock(3, 20000);     // expense: cash 200.01
    b += opBlock(1, 5000);      // expense return: cash 50.01
    le::put32(b, 7);
    // Each correction kind is a 4-byte count and a 6-byte sum. Kind i gets count i and sum 1000 *
    // i, so a swap of two kinds is noticed.
    for (std::uint32_t i = 1; i <= 4; ++i) {
        le::put32(b, i);
        putAmount(b, 1000 * i);
    }
    return b;
}

Tlv money(std::uint16_t t, std::uint64_t kopecks) {
    Tlv x;
    return x.setVln(t, kopecks);
}

Tlv count(std::uint16_t t, std::uint32_t n) {
    Tlv x;
    return x.setUint32(t, n);
}

// A child may itself be built by this helper, which is how a group is nested inside the correction
// counters below.
Tlv stlv(std::uint16_t t, const TlvList& children) {
    Tlv x;
    return x.setStlv(t, children);
}

}  // namespace

TEST(FsCounters, AnswerOf354Bytes) {
    FsCountersAnswer a;
    ASSERT_TRUE(decodeCountersAnswer(1, answer(), a));
    EXPECT_EQ(a.kind, 1);
    EXPECT_EQ(a.firstValue, 0xBEEF);
    EXPECT_EQ(a.receiptsCount, 42u);
    EXPECT_EQ(a.income.count, 10u);
    EXPECT_EQ(a.income.total, Amount::money(100000));
    EXPECT_EQ(a.income.cash, Amount::money(100001));
    EXPECT_EQ(a.income.otherPayment, Amount::money(100005));
    EXPECT_EQ(a.income.vat20, Amount::money(100006));
    EXPECT_EQ(a.income.vat10of110, Amount::money(100011));
    EXPECT_EQ(a.expenseReturn.count, 1u);
    // This is the tenth amount of a block that starts at 5000, hence 5000 + 9.
    EXPECT_EQ(a.expenseReturn.turnoverNoVat, Amount::money(5009));
    EXPECT_EQ(a.corrections.count, 7u);
    EXPECT_EQ(a.corrections.income.count, 1u);
    EXPECT_EQ(a.corrections.income.total, Amount::money(1000));
    EXPECT_EQ(a.corrections.expenseReturn.count, 4u);
    EXPECT_EQ(a.corrections.expenseReturn.total, Amount::money(4000));
    // 1000.01 + 50.01 - 200.01 - 100.01
    EXPECT_EQ(cashBalance(a), 75000);
}

// One byte less, one byte more and no data at all are refused alike.
TEST(FsCounters, AnswerSizeMustBeExact) {
    FsCountersAnswer a;
    EXPECT_FALSE(decodeCountersAnswer(0, answer().substr(0, 353), a));
    EXPECT_FALSE(decodeCountersAnswer(0, answer() + "x", a));
    EXPECT_FALSE(decodeCountersAnswer(0, "", a));
}

// One bad amount does not fail the whole answer. The amounts before it keep their values, it and
// the later ones of its block read as zero, and the next block is still found because its offset
// is fixed.
TEST(FsCounters, UnreadableAmountLeavesTheRestOfItsBlockAtZero) {
    Bytes data = answer();
    // Income block starts at 6; its fourth amount (prepayment) at 6 + 4 + 3*6.
    data.replace(6 + 4 + 18, 6, std::string(6, '\xFF'));
    FsCountersAnswer a;
    ASSERT_TRUE(decodeCountersAnswer(1, data, a));
    EXPECT_EQ(a.income.electronic, Amount::money(100002));
    EXPECT_EQ(a.income.prepayment, Amount::money(0));
    EXPECT_EQ(a.income.vat20, Amount::money(0));
    EXPECT_EQ(a.incomeReturn.total, Amount::money(10000));  // next block unaffected
}

// 100000 + 5000 - 20000 - 10000 = 75000: income and returned expense bring cash in, expense and
// returned income take it out.
TEST(FsCounters, CashBalanceExample) {
    FsCountersAnswer a;
    a.income.cash = Amount::money(100000);
    a.expenseReturn.cash = Amount::money(5000);
    a.expense.cash = Amount::money(20000);
    a.incomeReturn.cash = Amount::money(10000);
    EXPECT_EQ(cashBalance(a), 75000);
}

TEST(FsCounters, ResetClearsEveryField) {
    FsOperationCounters c;
    // Starting at 1 makes the twelve amounts 1 to 12, none of them zero, so a field that reset
    // forgets cannot pass the loop below.
    ASSERT_TRUE(c.fromFsBytes(opBlock(5, 1)));
    c.reset();
    EXPECT_EQ(c.count, 0u);
    for (const Amount* a : {&c.total, &c.cash, &c.electronic, &c.prepayment, &c.credit, &c.otherPayment,
                            &c.vat20, &c.vat10, &c.turnoverVat0, &c.turnoverNoVat, &c.vat20of120,
                            &c.vat10of110})
        EXPECT_EQ(*a, Amount::money(0));
    // Without its first byte the block is 75 bytes long and is refused.
    EXPECT_FALSE(c.fromFsBytes(opBlock(5, 1).substr(1)));
}

TEST(FsCounters, TotalsFromTlv) {
    const Tlv income = stlv(tag::kIncomeCounters,
                            {count(tag::kOperationReceiptCount, 3), money(tag::kTotalSum, 150000),
                             money(tag::kCashTotal, 50000), money(tag::kElectronicTotal, 100000),
                             money(tag::kVat20Total, 25000), money(tag::kNoVatTotal, 7)});
    // Tag 1232 is the group that the decoder puts into the income return of the corrections.
    const Tlv corrections =
        stlv(tag::kCorrectionCounters,
             {count(tag::kCorrectionReceiptCount, 2),
              stlv(1232, {count(tag::kOperationReceiptCount, 2), money(tag::kTotalSum, 300)})});
    const Tlv shift = stlv(tag::kShiftCounters, {count(tag::kReceiptCount, 5), income, corrections});

    FsTotalsCounters t;
    // A leftover value, to show that reading replaces it with the 5 of the record.
    t.receiptsCount = 99;
    ASSERT_TRUE(t.fromTlv(shift));
    EXPECT_EQ(t.kind, FsTotalsCounters::Shift);
    EXPECT_EQ(t.receiptsCount, 5u);
    EXPECT_EQ(t.income.count, 3u);
    EXPECT_EQ(t.income.total, Amount::money(150000));
    EXPECT_EQ(t.income.cash, Amount::money(50000));
    EXPECT_EQ(t.income.electronic, Amount::money(100000));
    EXPECT_EQ(t.income.vat20, Amount::money(25000));
    EXPECT_EQ(t.income.turnoverNoVat, Amount::money(7));
    // Credit has no record among the children, so it reads as zero, as does the whole expense
    // group below.
    EXPECT_EQ(t.income.credit, Amount::money(0));
    EXPECT_EQ(t.expense.count, 0u);
    EXPECT_EQ(t.corrections.kind, FsCorrectionCounters::Corrections);
    EXPECT_EQ(t.corrections.count, 2u);
    EXPECT_EQ(t.corrections.incomeReturn.total, Amount::money(300));

    // The children stay the same; the outer tag alone decides which kind the totals are.
    Tlv storage = shift;
    storage.tag = tag::kFsCounters;
    ASSERT_TRUE(t.fromTlv(storage));
    EXPECT_EQ(t.kind, FsTotalsCounters::Storage);

    Tlv other = shift;
    other.tag = tag::kItem;
    EXPECT_FALSE(t.fromTlv(other));
    // A refused tag still clears the totals, so the 5 of the earlier read does not survive.
    EXPECT_EQ(t.receiptsCount, 0u);
}

// The outer tag selects the kind. A tag that is neither of the correction ones is refused and
// leaves kind Other with a zero count, not the values of the previous read.
TEST(FsCounters, CorrectionKinds) {
    const Tlv body = stlv(tag::kUnsentCounters, {count(tag::kCorrectionReceiptCount, 4)});
    FsCorrectionCounters c;
    ASSERT_TRUE(c.fromTlv(body));
    EXPECT_EQ(c.kind, FsCorrectionCounters::Unsent);
    EXPECT_EQ(c.count, 4u);
    Tlv other = body;
    other.tag = tag::kShiftCounters;
    EXPECT_FALSE(c.fromTlv(other));
    EXPECT_EQ(c.kind, FsCorrectionCounters::Other);
    EXPECT_EQ(c.count, 0u);
}

// ---- printed blocks ----

namespace {

using namespace cp866::literals;

// Each line ends in a newline, and the tab between a name and its value is kept, so the expected
// texts show both.
std::string utf8Lines(const std::vector<PrintBuffer>& blocks) {
    std::string out;
    for (const PrintBuffer& b : blocks)
        for (const Bytes& l : b.lines) out += cp866::toUtf8(l) + "\n";
    return out;
}

}  // namespace

// The count and the total are printed in both cases here; the five payment lines depend on the
// total being positive. The last argument replaces the word for receipts with the one for forms.
TEST(FsCountersPrint, ShortBlockLinesDependOnTheTotal) {
    FsShortOperationCounters c;
    c.count = 2;
    c.total = Amount::money(15050);
    c.cash = Amount::money(5050);
    c.electronic = Amount::money(10000);
    const PrintBuffer b = renderShortBlock(c, fscounters::incomeName(), false);
    EXPECT_EQ(b.style.font(), 2u);
    EXPECT_TRUE(b.style.has(PrintStyle::kLeftBit));
    EXPECT_EQ(utf8Lines({b}),
              "КОЛ. ЧЕКОВ ПРИХ.\t2\n"
              "СУММА ПРИХ. ВСЕГО\t150.50\n"
              "СУММА ПРИХ. НАЛ.\t50.50\n"
              "СУММА ПРИХ. БЕЗНАЛ.\t100.00\n"
              "СУММА ПРЕДВАРИТЕЛЬНЫХ ОПЛАТ (АВАНСОВ)\t0.00\n"
              "СУММА ПОСЛЕДУЮЩИХ ОПЛАТ (КРЕДИТОВ)\t0.00\n"
              "СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ\t0.00\n");
    // The cash and electronic sums are still set, so their lines disappear because of the total
    // and not because the sums are empty.
    c.total = Amount::money(0);
    EXPECT_EQ(utf8Lines({renderShortBlock(c, fscounters::expenseName(), true)}),
              "КОЛ. БСО РАСХ.\t2\n"
              "СУММА РАСХ. ВСЕГО\t0.00\n");
}

TEST(FsCountersPrint, VatBlockForAnyNonZeroTotal) {
    FsOperationCounters c;
    // With a zero total the VAT block is left out, which leaves one block.
    EXPECT_EQ(renderOperationBlock(c, fscounters::incomeName(), false).size(), 1u);
    // The two conditions differ: -500 is not zero, so the VAT block is printed, but it is not
    // positive, so the payment lines are not.
    c.total = Amount::money(-500);  // a correction
    c.vat20 = Amount::money(-83);
    const auto blocks = renderOperationBlock(c, fscounters::incomeReturnName(), false);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].lines.size(), 2u);  // no payment lines for a negative total
    EXPECT_EQ(utf8Lines({blocks[1]}),
              "СУММА НДС 20% ВОЗВР. ПРИХ.\t-0.83\n"
              "СУММА НДС 10% ВОЗВР. ПРИХ.\t0.00\n"
              "СУМ. НДС РАСЧ. 20/120 ВОЗВР. ПРИХ.\t0.00\n"
              "СУМ. НДС РАСЧ. 10/110 ВОЗВР. ПРИХ.\t0.00\n"
              "ОБОРОТ С НДС 0% ВОЗВР. ПРИХ.\t0.00\n"
              "ОБОРОТ БЕЗ НДС ВОЗВР. ПРИХ.\t0.00\n");
}

TEST(FsCountersPrint, CorrectionsPrintOnlyTheGroupsWithReceipts) {
    FsCorrectionCounters r;
    r.kind = FsCorrectionCounters::Corrections;
    // With no corrections and an empty rule, the title and the zero count are all that is printed.
    EXPECT_EQ(utf8Lines(renderCorrections(r, false, {})), "ЧЕКИ (БСО) КОРРЕКЦИИ\nЧЕКОВ(БСО)\t0\n");
    r.kind = FsCorrectionCounters::Unsent;
    r.count = 1;
    r.expense.count = 1;
    r.expense.total = Amount::money(100);
    const auto blocks = renderCorrections(r, false, "------");
    EXPECT_TRUE(blocks[0].style.has(PrintStyle::kCentreBit));
    const std::string text = utf8Lines(blocks);
    // The text before the first group is the title and the overall count.
    EXPECT_EQ(text.substr(0, text.find("КОЛ.")), "НЕПЕРЕДАНО\nЧЕКОВ(БСО)\t1\n");
    EXPECT_NE(text.find("КОЛ. ЧЕКОВ РАСХ.\t1"), std::string::npos);
    // This word is part of both the income and the income return names, so one search rules out
    // both groups.
    EXPECT_EQ(text.find("ПРИХ."), std::string::npos);
    // The rule closes the output: six dashes and the newline make the seven characters taken.
    EXPECT_EQ(text.substr(text.size() - 7), "------\n");
    r.kind = FsCorrectionCounters::Other;
    // Kind Other has no title, yet its first block still holds one empty line.
    EXPECT_EQ(renderCorrections(r, false, {})[0].lines, std::vector<Bytes>{""});
}

// Reading a TLV sets both the kind, which selects the title, and the count of 4. The groups are
// expected as income, income return, expense, expense return.
TEST(FsCountersPrint, TotalsTitleOrderAndRule) {
    FsTotalsCounters t;
    Tlv shift;
    shift.setStlv(tag::kShiftCounters, {count(tag::kReceiptCount, 4)});
    ASSERT_TRUE(t.fromTlv(shift));
    const auto blocks = renderTotals(t, true);
    const std::string text = utf8Lines(blocks);
    EXPECT_EQ(text.substr(0, text.find('\n')), "Счетчики итогов смены");
    EXPECT_NE(text.find("ВСЕГО БСО\t4\n"), std::string::npos);
    const auto inc = text.find("КОЛ. БСО ПРИХ.\t");
    const auto incRet = text.find("КОЛ. БСО ВОЗВР. ПРИХ.\t");
    const auto exp = text.find("КОЛ. БСО РАСХ.\t");
    const auto expRet = text.find("КОЛ. БСО ВОЗВР. РАСХ.\t");
    // A missing line gives npos, the largest value, so it breaks the chain at the next comparison;
    // the last position has nothing after it and needs its own check.
    EXPECT_TRUE(inc < incRet && incRet < exp && exp < expRet && expRet != std::string::npos);
    EXPECT_EQ(blocks.back().lines, std::vector<Bytes>{"------------------------"});
    t.kind = FsTotalsCounters::Storage;
    EXPECT_EQ(cp866::toUtf8(renderTotals(t, false)[0].lines[0]), "Счетчики итогов ФН");
}
