// Receipts end to end through fiscal-sim: the printed receipt as its layouts
// say, its QR string, the storage's counters, the other operation types,
// corrections, strict-reporting forms, progressive printing with a cancel,
// marking codes and the cash-drawer refusal.

#include "receipt_sim_fixture.h"

#include <chrono>
#include <thread>

#include "fs/fs_counters.h"

using namespace receiptsim;

namespace {

// The answer to a finish is ten bytes, little endian: the receipt number in two bytes at 0, the
// number printed after ФД in four bytes at 2, and the sign printed after ФП in four bytes at 6.
// fdOf and signOf read at fixed offsets, so the size of the answer has to be checked before they
// are used.
std::string fdOf(const hostclient::Answer& a) { return std::to_string(le::get32(a.data, 2)); }
std::uint32_t signOf(const hostclient::Answer& a) { return le::get32(a.data, 6); }

// "05.03.2024 14:07" -> "20240305T1407"
std::string qrTime(const std::string& headerTime) {
    // The pieces below are cut at fixed positions, and substr throws when its start lies past the
    // end. Text of another length gives "?" instead, so the test fails on the comparison of the QR
    // line and shows the paper.
    if (headerTime.size() != 16) return "?";
    return headerTime.substr(6, 4) + headerTime.substr(3, 2) + headerTime.substr(0, 2) + "T" +
           headerTime.substr(11, 2) + headerTime.substr(14, 2);
}

// The paper shows the sign as ten digits with leading zeros, while the QR string carries the same
// number without them: 12345 is "0000012345" after ФП and "12345" after fp=. The largest 32-bit
// value has ten digits, so it fits the buffer with its terminator.
std::string signText(std::uint32_t sign) {
    char b[16];
    std::snprintf(b, sizeof b, "%010u", sign);
    return b;
}

// Builds the data of one 0x07 command in a fixed order: operation type, tax system, the extra
// tags, the items, then the payment and VAT sums. Items and payments may both be empty, which
// gives just the opening tags; the marking test relies on that to send its item by another
// command. The operation type here has to agree with the one passed to finishData.
Bytes receiptData(std::uint8_t op, const std::vector<SimpleReceiptOperation>& items, TlvList payments,
                  TlvList extra = {}) {
    TlvList l{Tlv().setByte(tag::kOperationType, op), Tlv().setByte(tag::kTaxSystem, 1)};
    for (const Tlv& t : extra) l.push_back(t);
    for (const auto& i : items) l.push_back(i.toTlv());
    for (const Tlv& t : payments) l.push_back(t);
    return serialize(l);
}

Tlv money(std::uint16_t t, std::int64_t kopecks) { return Tlv().setMoney(t, Amount::money(kopecks)); }

// Each test runs on a fixture object of its own, with its own simulator, so the first receipt
// after prepare is number 1 in shift 1. The expected ЧЕК 1 and СМЕНА 1 lines depend on that.
TEST_F(ReceiptSim, PlainReceiptPrintsItsLayoutQrAndCounters) {
    prepare();
    ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
    // Quantities are in hundred-thousandths, so 200000 is 2.00000. Milk comes to 89.50 x 2 =
    // 179.00 with VAT of 17900 x 20 / 120 = 2983 kopecks, bread to 45.00 with 4500 x 10 / 110 =
    // 409. Together that is 224.00, which the cash of 100.00 and the electronic 124.00 cover
    // exactly.
    const auto milk = goods("Молоко", 8950, 200000, vat::k20);
    const auto bread = goods("Хлеб", 4500, 100000, vat::k10);
    ASSERT_EQ(exec(0x07, receiptData(1, {milk, bread},
                                     {money(tag::kCashSum, 10000), money(tag::kElectronicSum, 12400),
                                      money(tag::kVat20Sum, 2983), money(tag::kVat10Sum, 409)},
                                     {Tlv().setString(tag::kCustomerContact, "+79001234567")}))
                  .code,
              rc::Ok);
    const auto fin = exec(0x16, finishData(1, 22400));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
    ASSERT_EQ(fin.data.size(), 10u);
    EXPECT_EQ(le::get16(fin.data, 0), 1);

    const auto lines = newPaper();
    const std::string* head = lineStarting(lines, "ЧЕК 1 ");
    ASSERT_NE(head, nullptr);
    // The time comes from the register's clock, so the test can't know it beforehand. It is taken
    // from the printed receipt heading and then required in the QR string, which shows that both
    // carry the same minute.
    const std::string time = head->substr(std::string("ЧЕК 1 ").size());
    const std::string fn = fsNumber();
    const std::string qr = "[qr t=" + qrTime(time) + "&s=224.00&fn=" + fn + "&i=" + fdOf(fin) +
                           "&fp=" + std::to_string(signOf(fin)) + "&n=1]";
    // expectInOrder skips lines that are not listed, so this fixes the order of the named lines
    // but allows others between them. An exact match of the whole roll would also depend on lines
    // the test does not care about.
    expectInOrder(lines, {"ООО Ромашка", "ИНН 7707083893", "Москва, ул. Ленина, 1", "МЕСТО РАСЧЕТОВ Магазин",
                          "Кассовый чек", "КАССИР СИС. АДМИНИСТРАТОР", "ЧЕК 1 " + time, "ПРИХОД СМЕНА 1",
                          "ТЕЛ. ПОКУПАТЕЛЯ +79001234567", "СНО ОСН", "САЙТ ФНС www.nalog.gov.ru",
                          "Т ПОЛНЫЙ РАСЧЕТ", "Молоко", "89.50x2.00000 шт. =179.00", "НДС 20% 29.83",
                          "Т ПОЛНЫЙ РАСЧЕТ", "Хлеб", "45.00x1.00000 шт. =45.00", "НДС 10% 4.09",
                          "ИТОГ 224.00", "НАЛ. 100.00", "БЕЗНАЛ. 124.00", "СУММА НДС 20% 29.83",
                          "СУММА НДС 10% 4.09", qr, "РН ККТ " + regNumber(), "ФД " + fdOf(fin) + " ФН " + fn,
                          "ФП " + signText(signOf(fin))});
    // Each item once, although the read-back brings the lines again.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Молоко"), 1);
    EXPECT_EQ(openDocument(), 0);

    // The shift's counters agree with what was sold.
    const auto c = exec(0x36, Bytes(1, '\0'));
    ASSERT_EQ(c.code, rc::Ok);
    FsCountersAnswer counters;
    ASSERT_TRUE(decodeCountersAnswer(0, c.data, counters));
    EXPECT_EQ(counters.income.count, 1u);
    EXPECT_EQ(counters.income.total, Amount::money(22400));
    EXPECT_EQ(counters.income.cash, Amount::money(10000));
    EXPECT_EQ(counters.income.electronic, Amount::money(12400));
    EXPECT_EQ(counters.income.vat20, Amount::money(2983));
    EXPECT_EQ(counters.income.vat10, Amount::money(409));

    // The other operation types, each paid in cash (the drawer now holds 100.00).
    const char* names[] = {"", "ПРИХОД", "ВОЗВРАТ ПРИХОДА", "РАСХОД", "ВОЗВРАТ РАСХОДА"};
    // Starts at 2 because income was sold above; the index into names is the operation type
    // itself, hence the empty entry at 0. The order suits the drawer: the income return takes
    // 10.00 out of 100.00, the expense another 10.00, and the expense return puts 10.00 back.
    for (std::uint8_t op = 2; op <= 4; ++op) {
        SCOPED_TRACE(static_cast<int>(op));
        ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
        const auto tea = goods("Чай", 1000, 100000, vat::k20);
        // The VAT sum is 1000 x 20 / 120 = 166.67 kopecks, sent rounded as 167.
        ASSERT_EQ(exec(0x07, receiptData(op, {tea}, {money(tag::kCashSum, 1000), money(tag::kVat20Sum, 167)})).code,
                  rc::Ok);
        const auto f = exec(0x16, finishData(op, 1000));
        ASSERT_EQ(f.code, rc::Ok) << rc::describe(f.code);
        const auto l = newPaper();
        expectInOrder(l, {"Кассовый чек", std::string(names[op]) + " СМЕНА 1", "Чай", "ИТОГ 10.00", "НАЛ. 10.00"});
        EXPECT_NE(lineStarting(l, "[qr t="), nullptr);
        EXPECT_NE(std::find_if(l.begin(), l.end(),
                               [&](const std::string& s) { return s.find("&n=" + std::to_string(op) + "]") != s.npos; }),
                  l.end());
    }
    // The same counters object is filled again, now with the three later receipts included. Each
    // operation type has its own group of counters, so each of them must show just its own 10.00
    // receipt.
    const auto c2 = exec(0x36, Bytes(1, '\0'));
    ASSERT_TRUE(decodeCountersAnswer(0, c2.data, counters));
    EXPECT_EQ(counters.incomeReturn.count, 1u);
    EXPECT_EQ(counters.expense.total, Amount::money(1000));
    EXPECT_EQ(counters.expenseReturn.cash, Amount::money(1000));
}

TEST_F(ReceiptSim, ZeroTotalPrintsTheSumOfItsLines) {
    prepare();
    ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {goods("Вода", 2550, 200000, vat::k20)}, {money(tag::kCashSum, 5100)})).code,
              rc::Ok);
    // A total of zero in the finish leaves the sum to the register: 25.50 x 2 = 51.00. The figure
    // has to reach both the ИТОГ line and the s= field of the QR string, since a zero left in
    // either would contradict the other.
    const auto fin = exec(0x16, finishData(1, 0));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
    const auto lines = newPaper();
    expectInOrder(lines, {"25.50x2.00000 шт. =51.00", "ИТОГ 51.00"});
    const std::string* qr = lineStarting(lines, "[qr ");
    ASSERT_NE(qr, nullptr);
    EXPECT_NE(qr->find("&s=51.00&"), std::string::npos) << *qr;
}

TEST_F(ReceiptSim, CorrectionReceiptWithBasis) {
    prepare();
    // 0x17 opens a correction where 0x15 opens an ordinary receipt. From there the two share the
    // same data and finish commands; what differs is the correction type and basis among the extra
    // tags.
    ASSERT_EQ(exec(0x17, admin(beginPayload(1))).code, rc::Ok);
    // 2024-03-05 12:00 UTC: a date in every time zone the register may use.
    const Tlv basis = Tlv().setStlv(tag::kCorrectionBasis, {Tlv().setUnixTime(tag::kCorrectionDate, 1709640000),
                                                            Tlv().setString(tag::kCorrectionOrder, "15")});
    ASSERT_EQ(exec(0x07, receiptData(1, {goods("Услуга", 50000, 100000, vat::kWithout)},
                                     {money(tag::kCashSum, 50000), money(tag::kNoVatSum, 50000)},
                                     {Tlv().setByte(tag::kCorrectionType, 1), basis}))
                  .code,
              rc::Ok);
    const auto fin = exec(0x16, finishData(1, 50000));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
    expectInOrder(newPaper(), {"Чек коррекции", "ПРИХОД СМЕНА 1", "СНО ОСН", "САЙТ ФНС www.nalog.gov.ru",
                               "ОСН. ДЛЯ КОРР. 05.03.2024", "Услуга", "БЕЗ НДС", "ИТОГ 500.00", "НАЛ. 500.00",
                               "СУММА БЕЗ НДС 500.00"});
    // Corrections are counted in a group of their own, apart from the ordinary income this one
    // otherwise looks like.
    const auto c = exec(0x36, Bytes(1, '\0'));
    FsCountersAnswer counters;
    ASSERT_TRUE(decodeCountersAnswer(0, c.data, counters));
    EXPECT_EQ(counters.corrections.count, 1u);
}

TEST_F(ReceiptSim, StrictReportingForm) {
    // The strict-forms bit is set at registration, not in the receipt: the commands below are the
    // same as for an ordinary sale, and only the printed title changes to БСО.
    prepare(kModesStrictForms);
    ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {goods("Билет", 30000, 100000, vat::k20)},
                                     {money(tag::kElectronicSum, 30000), money(tag::kVat20Sum, 5000)}))
                  .code,
              rc::Ok);
    const auto fin = exec(0x16, finishData(1, 30000));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
    const auto lines = newPaper();
    expectInOrder(lines, {"БСО", "ПРИХОД СМЕНА 1", "Билет", "ИТОГ 300.00", "БЕЗНАЛ. 300.00"});
    // expectInOrder passes over unlisted lines, so a second title would go unnoticed there. The
    // absence of the ordinary title needs this separate count.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Кассовый чек"), 0);

    ASSERT_EQ(exec(0x17, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {goods("Билет", 30000, 100000, vat::k20)},
                                     {money(tag::kElectronicSum, 30000)},
                                     {Tlv().setByte(tag::kCorrectionType, 0),
                                      Tlv().setStlv(tag::kCorrectionBasis, {Tlv().setUnixTime(tag::kCorrectionDate, 1709640000),
                                                                            Tlv().setString(tag::kCorrectionOrder, "1")})}))
                  .code,
              rc::Ok);
    ASSERT_EQ(exec(0x16, finishData(1, 30000)).code, rc::Ok);
    expectInOrder(newPaper(), {"БСО коррекции", "ОСН. ДЛЯ КОРР. 05.03.2024", "Билет"});
}

TEST_F(ReceiptSim, ProgressiveReceiptCancelled) {
    prepare();
    // Print byte 3 prints the receipt as it grows: the title at once, each item when its data
    // arrives. With 1 the other tests look for the title and items after the finish. The title is
    // compared as the whole new paper, so nothing else may print at this point.
    ASSERT_EQ(exec(0x15, admin(beginPayload(3))).code, rc::Ok);
    EXPECT_EQ(newPaper(), (std::vector<std::string>{"Кассовый чек"}));
    // Half a unit checks a fractional quantity: 440.00 x 0.50000 = 220.00, with VAT of 22000 x 10
    // / 110 = 2000 kopecks. No payments are sent, so the receipt is cancelled while still
    // incomplete.
    ASSERT_EQ(exec(0x07, receiptData(1, {goods("Сыр", 44000, 50000, vat::k10)}, {})).code, rc::Ok);
    expectInOrder(newPaper(), {"Т ПОЛНЫЙ РАСЧЕТ", "Сыр", "440.00x0.50000 шт. =220.00", "НДС 10% 20.00"});
    ASSERT_EQ(exec(0x06).code, rc::Ok);
    expectInOrder(newPaper(), {"ДОКУМЕНТ ОТМЕНЕН"});
    EXPECT_EQ(openDocument(), 0);

    // A progressive receipt that is finished prints only body and footer at the end.
    ASSERT_EQ(exec(0x15, admin(beginPayload(3))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {goods("Сыр", 44000, 50000, vat::k10)},
                                     {money(tag::kCashSum, 22000), money(tag::kVat10Sum, 2000)}))
                  .code,
              rc::Ok);
    // Drops the title and the item that have printed already. Without this the count of Сыр below
    // would find the line from the body and could not tell whether the finish printed it again.
    skipPaper();
    const auto fin = exec(0x16, finishData(1, 22000));
    ASSERT_EQ(fin.code, rc::Ok);
    const auto lines = newPaper();
    expectInOrder(lines, {"ИТОГ 220.00", "НАЛ. 220.00", "СУММА НДС 10% 20.00"});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Сыр"), 0);
    EXPECT_NE(lineStarting(lines, "ЗН ККТ " + std::string(kSerial)), nullptr);
}

TEST_F(ReceiptSim, MarkedGoodsGoAsTwoStorageCommandsAndCancelResetsMarking) {
    prepare(0, kExtMarkedGoods);
    ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
    // The opening tags go before the journal is switched on, so its first entries are those of the
    // marked item and can be compared as a whole list.
    ASSERT_EQ(exec(0x07, receiptData(1, {}, {})).code, rc::Ok);
    journalOn();

    // The literals are split around \x1d on purpose: a hex escape takes in every hex digit that
    // follows, so "\x1d91EE06" would be read as one oversized character instead of the separator
    // and the text 91EE06.
    const std::string code = std::string("0104601234567893215abcDEF") + "\x1d" + "91EE06" + "\x1d" + "92dGVzdA==";
    const Tlv marking = Tlv().setStlv(tag::kMarkedGoodsData,
                                      {Tlv().setString(tag::kMarkingCode, code), Tlv().setByte(tag::kMeasureUnit, 0)});
    SimpleReceiptOperation shoes = goods("Ботинки", 500000, 100000, vat::k20);
    // goods sets payment object 1, so the change has to come before toTlv, which turns the fields
    // into the bytes sent. The line is then printed with ТМ in place of Т and followed by [M].
    shoes.paymentObject = 33;
    const Tlv item = shoes.toTlv();
    // One 0x1B7 command carries the marking data and the item together, and the register passes
    // them on as two B7 requests, the first byte 01 or 02 telling the part. The journal must hold
    // exactly these two, with the host's bytes unchanged.
    const auto a = exec(0x1B7, serialize({marking, item}));
    ASSERT_EQ(a.code, rc::Ok) << rc::describe(a.code);
    EXPECT_EQ(journal(), (std::vector<std::string>{"B7 01" + toHex(marking.serialize()), "B7 02" + toHex(item.serialize())}));

    ASSERT_EQ(exec(0x06).code, rc::Ok);
    // Unlike newPaper, journal returns everything since it was switched on, so entries 0 and 1 are
    // still the two B7 requests and the cancel starts at 2. A7 and B3 must come before 06, which
    // ends the document. A request without data is written as its code and a space.
    const auto j = journal();
    ASSERT_GE(j.size(), 5u);
    EXPECT_EQ(j[2], "A7 ");
    EXPECT_EQ(j[3], "B3 ");
    EXPECT_EQ(j[4], "06 ");
    EXPECT_EQ(openDocument(), 0);

    // The same goods in two parts by 183, progressively printed and finished.
    ASSERT_EQ(exec(0x15, admin(beginPayload(3))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {}, {})).code, rc::Ok);
    skipPaper();
    // The same exchange with the host doing the split: it puts the part byte, 1 for the marking
    // data and 2 for the item, in front of each piece and sends two 0xB7 commands.
    const Bytes part1 = Bytes(1, '\1') + marking.serialize();
    const Bytes part2 = Bytes(1, '\2') + item.serialize();
    ASSERT_EQ(exec(0xB7, part1).code, rc::Ok);
    EXPECT_TRUE(newPaper().empty());  // the line prints when its 1059 comes
    ASSERT_EQ(exec(0xB7, part2).code, rc::Ok);
    expectInOrder(newPaper(), {"ТМ ПОЛНЫЙ РАСЧЕТ", "Ботинки", "5000.00x1.00000 шт. =5000.00", "[M]"});
    auto j2 = journal();
    ASSERT_GE(j2.size(), 2u);
    EXPECT_NE(std::find(j2.begin(), j2.end(), "B7 " + toHex(part1)), j2.end());
    EXPECT_NE(std::find(j2.begin(), j2.end(), "B7 " + toHex(part2)), j2.end());
    ASSERT_EQ(exec(0x07, serialize({money(tag::kCashSum, 500000), money(tag::kVat20Sum, 83333)})).code, rc::Ok);
    const auto fin = exec(0x16, finishData(1, 500000));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
    expectInOrder(newPaper(), {"ИТОГ 5000.00", "НАЛ. 5000.00"});

    // A line the check refuses cancels the receipt: nothing reaches the storage.
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    SimpleReceiptOperation noVat = shoes;
    noVat.vatRate = 0;
    // Marks where the new entries start, because the journal still holds the B7 requests of the
    // earlier receipts. In the loop below, rfind with position 0 gives 0 just when the entry
    // begins with B7.
    const std::size_t before = journal().size();
    EXPECT_EQ(exec(0x1B7, serialize({marking, noVat.toTlv()})).code, rc::LineBadVatRate);
    const auto after = journal();
    for (std::size_t i = before; i < after.size(); ++i) EXPECT_NE(after[i].rfind("B7", 0), 0u) << after[i];
    EXPECT_EQ(openDocument(), 0);
}

TEST_F(ReceiptSim, ExpenseWithMoreCashThanTheDrawerIsRefused) {
    prepare();
    struct Case {
        const char* name;
        std::uint8_t op;
        std::uint16_t payment;
        std::int64_t kopecks;
        rc::Code expected;
    };
    // The cases share one drawer, so their order matters. It stays at 0 through the first three,
    // as an electronic payment moves no cash; the income brings it to 500.00, and the expense of
    // 500.00 empties it again. That is why one kopeck is then too much, while the expense return
    // needs no cash in the drawer.
    const Case cases[] = {
        {"expense, empty drawer", 3, tag::kCashSum, 100000, rc::NotEnoughCash},
        {"income return, empty drawer", 2, tag::kCashSum, 100000, rc::NotEnoughCash},
        {"expense paid electronically", 3, tag::kElectronicSum, 100000, rc::Ok},
        {"income in cash fills the drawer", 1, tag::kCashSum, 50000, rc::Ok},
        {"expense of exactly the drawer", 3, tag::kCashSum, 50000, rc::Ok},
        {"income return of one kopeck more than the drawer", 2, tag::kCashSum, 1, rc::NotEnoughCash},
        {"expense return brings cash in", 4, tag::kCashSum, 100000, rc::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
        ASSERT_EQ(exec(0x07, receiptData(c.op, {goods("Закупка", c.kopecks, 100000, vat::kWithout)},
                                         {money(c.payment, c.kopecks)}))
                      .code,
                  rc::Ok);
        EXPECT_EQ(exec(0x16, finishData(c.op, c.kopecks)).code, c.expected);
        // Refused or not, nothing stays open in the register or the storage.
        EXPECT_EQ(openDocument(), 0);
        // openDocument asks the storage; a second finish asks the register. It must answer that no
        // document is open, even where the first one succeeded.
        EXPECT_EQ(exec(0x16, finishData(c.op, c.kopecks)).code, rc::NoOpenDocument);
    }
}

}  // namespace

namespace {

// Commands that do not fit the open document are refused, and the document
// is gone afterwards in the register and in the storage.
TEST_F(ReceiptSim, Refusals) {
    prepare();
    struct Case {
        const char* name;
        std::uint16_t begin;  // 0: none
        std::uint16_t code;
        Bytes data;
        rc::Code expected;
    };
    // A tag and a length of 5 with just one byte of value after them. The size is passed
    // explicitly because the bytes contain a zero, at which a plain C string would end.
    const Bytes cut = Bytes("\x06\x04\x05\x00\x41", 5);
    // A case with begin 0 needs nothing open beforehand. It can follow any other, because each
    // refusal also closes the document, and the loop checks that before going on.
    const std::vector<Case> cases{
        {"finish without a document", 0, 0x16, finishData(1, 0), rc::NoOpenDocument},
        {"item data without a document", 0, 0xB7, Bytes(1, '\3'), rc::NoOpenDocument},
        {"item data for a report", 0x18, 0xB7, Bytes(1, '\3'), rc::NotAReceipt},
        {"finish of a report", 0x18, 0x16, finishData(1, 0), rc::NoOpenDocument},
        {"line data before any line", 0x15, 0xB7, Bytes(1, '\2') + serialize({goods("X", 100, 100000, 1).toTlv()}),
         rc::NoLastLine},
        {"unknown item data kind", 0x15, 0xB7, Bytes(1, '\4'), rc::BadPayload},
        {"cut-short receipt data", 0x15, 0x07, cut, rc::BadData},
        {"split item without its line", 0x15, 0x1B7, serialize({Tlv().setStlv(tag::kMarkedGoodsData, {})}),
         rc::BadPayload},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.begin != 0) {
            ASSERT_EQ(exec(k.begin, admin(beginPayload(0))).code, rc::Ok);
        }
        EXPECT_EQ(exec(k.code, k.data).code, k.expected);
        EXPECT_EQ(openDocument(), 0);
    }
    // The receipt right: a cashier without it is refused.
    config::Cashier c;
    // Cashier 2 has the reports right alone. The number and password are valid and match the login
    // calls below, so the refusal must come from the missing right and not from the login.
    c.number = 2;
    c.rights = config::rights::Reports;
    c.password = 22;
    c.passwordText = "22";
    c.name = "Petrova";
    c.login = "petrova";
    ASSERT_EQ(exec(config::cmd::WriteCashier,
                   admin(Bytes(1, char(config::kRecordKindCashier)) + config::encodeCashier(c)))
                  .code,
              rc::Ok);
    EXPECT_EQ(exec(0x15, login(2, 22, beginPayload(0))).code, rc::NoRight);
    EXPECT_EQ(exec(0x17, login(2, 22, beginPayload(0))).code, rc::NoRight);
}

TEST_F(ReceiptSim, FiscalctlSellsAJsonReceipt) {
    prepare(0, kExtMarkedGoods);
    const std::string file = sim.dir() + "/receipt.json";
    // Prices come in two forms: text is in roubles, so "89.50" is 8950 kopecks, and a whole number
    // is in kopecks, so 4500 is 45.00. A missing quantity counts as 1. The total is 179.00 + 45.00
    // + 3000.00 = 3224.00, matching the 224.00 in cash and 3000.00 electronic.
    writeFile(file, R"({
      "operation": "income",
      "tax_system": "osn",
      "customer_contact": "buyer@example.com",
      "items": [
        {"name": "Молоко", "price": "89.50", "quantity": "2", "vat": "20%"},
        {"name": "Хлеб", "price": 4500, "vat": "10%", "payment_method": 4},
        {"name": "Туфли", "price": "3000.00", "vat": "20%",
         "marking_code": "0104601234567893215abcDEF\u001d91EE06\u001d92dGVzdA=="}
      ],
      "payments": {"cash": "224.00", "electronic": "3000"}
    })");
    journalOn();
    const auto run = fiscalctl(sim.dir(), "receipt --json " + file);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto lines = newPaper();
    const std::string* qr = lineStarting(lines, "[qr ");
    ASSERT_NE(qr, nullptr);
    // Takes the QR text out of its printed frame: 4 characters of "[qr " in front and the closing
    // bracket make the 5 that are subtracted. "[qr t=1]" has 8 characters, so 3 are taken from
    // position 4, giving t=1. The program must report the same string that was printed.
    EXPECT_NE(run.out.find("\"qr\":\"" + qr->substr(4, qr->size() - 5) + "\""), std::string::npos)
        << run.out << "\n" << *qr;
    EXPECT_NE(qr->find("&s=3224.00&"), std::string::npos);
    // Too long for one line on narrow paper: the two columns go on two lines.
    expectInOrder(lines, {"ЭЛ. АДР. ПОКУПАТЕЛЯ", "buyer@example.com", "Молоко", "89.50x2.00000 шт. =179.00", "Хлеб",
                          "ТМ ПОЛНЫЙ РАСЧЕТ", "Туфли", "3000.00x1.00000 шт. =3000.00", "[M]", "ИТОГ 3224.00",
                          "НАЛ. 224.00", "БЕЗНАЛ. 3000.00"});
    // The marked item went by 439: two 0xB7 exchanges.
    int b7 = 0;
    // Milk and bread carry no marking code and must not add to the count.
    for (const auto& l : journal()) b7 += l.rfind("B7 ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(b7, 2);

    // Progressive, then cancelled: title, the lines so far, the notice, and
    // the storage's marking exchange is reset on the way out.
    const auto cancelled = fiscalctl(sim.dir(), "receipt --progressive --cancel-before-finish " + file);
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.out;
    const auto paper = newPaper();
    expectInOrder(paper, {"Кассовый чек", "Молоко", "Хлеб", "Туфли", "[M]", "ДОКУМЕНТ ОТМЕНЕН"});
    EXPECT_EQ(lineStarting(paper, "ИТОГ"), nullptr);
    const auto j = journal();
    const std::vector<std::string> cancel{"A7 ", "B3 ", "06 "};
    // std::search looks for the three requests as one unbroken run, so another storage request
    // between them would fail the test. Their place in the journal is left open, as it also holds
    // the first sale.
    EXPECT_NE(std::search(j.begin(), j.end(), cancel.begin(), cancel.end()), j.end());
    EXPECT_EQ(openDocument(), 0);
}

TEST_F(ReceiptSim, FiscalctlRefusesBadJsonAndSendsNothing) {
    prepare();
    journalOn();
    const std::string file = sim.dir() + "/bad.json";
    // Each case pairs a faulty receipt with text the error output must contain, mostly the path of
    // the field at fault. The first price is a fractional number, which is refused although text
    // and whole numbers are accepted. In the payments case 0.50 does not cover the 1.00 receipt.
    struct {
        const char* json;
        const char* names;
    } cases[] = {
        {R"({"operation":"income","tax_system":"osn","items":[{"name":"A","price":89.5,"vat":"20%"}]})",
         "items[0].price"},
        {R"({"operation":"income","tax_system":"osn","items":[{"name":"A","price":"1.00","vat":"21%"}]})",
         "items[0].vat"},
        {R"({"operation":"sale","tax_system":"osn","items":[{"name":"A","price":"1.00","vat":"20%"}]})", "operation"},
        {R"({"operation":"income","tax_system":"osn","items":[{"name":"A","price":"1.00","vat":"20%"}],
            "payments":{"cash":"0.50"}})",
         "payments"},
        {R"({"operation":"income","tax_system":"osn","items":[{"name":"","price":"1.00","vat":"20%"}]})", "items[0]"},
        {R"({"operation":"income","tax_system":"osn","items":[]})", "items"},
        {R"({"operation":"income",)", "not JSON"},
    };
    for (const auto& c : cases) {
        writeFile(file, c.json);
        const auto run = fiscalctl(sim.dir(), "receipt " + file);
        EXPECT_EQ(run.exitCode, 64) << c.json;
        EXPECT_NE(run.out.find(c.names), std::string::npos) << run.out;
    }
    // The journal was switched on before the first run, so this covers all the cases together: a
    // bad receipt is turned down before any request gets as far as the storage.
    EXPECT_TRUE(journal().empty());
}

}  // namespace

namespace {

// The storage has made the receipt; a printer out of paper is what the host hears.
TEST_F(ReceiptSim, PrintFailureAfterTheStorageFinishedBecomesTheAnswer) {
    prepare();
    ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {goods("Чай", 1000, 100000, vat::k20)},
                                     {money(tag::kCashSum, 1000), money(tag::kVat20Sum, 167)}))
                  .code,
              rc::Ok);
    // The paper runs out only after the receipt data was accepted, so the commands before it
    // succeed and the printer's error can surface in the finish alone.
    ASSERT_TRUE(sim.setPrinter("paper-end"));
    const auto fin = exec(0x16, finishData(1, 1000));
    // The code tells of the printer while the data still comes from the storage, so a host that
    // gets this error must not take the sale as undone and send it again.
    EXPECT_EQ(fin.code, rc::PaperEnd);
    EXPECT_EQ(fin.data.size(), 10u);  // the storage's reply all the same
    EXPECT_EQ(openDocument(), 0);
    ASSERT_TRUE(sim.setPrinter("ready"));
}

}  // namespace
