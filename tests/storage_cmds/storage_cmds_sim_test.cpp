// Storage commands through the virtual register: archive reads forwarded or
// printed, copies of documents compared with their originals, and cash in
// and out with the drawer record. Printed lines are compared with runs of
// blanks made one space.

#include "receipts_sim/receipt_sim_fixture.h"

#include <nlohmann/json.hpp>

#include "base/text_utils.h"
#include "base/command_codes.h"
#include "core/cash_status.h"
#include "fs/fs_archive.h"

using namespace receiptsim;

namespace {

constexpr std::uint16_t kArchiveDocument = 0x40;
constexpr std::uint16_t kOfdTicket = 0x41;
constexpr std::uint16_t kRegistrationResult = 0x43;
constexpr std::uint16_t kShiftTimes = 0x100;
constexpr std::uint16_t kCopy = 0x105;
constexpr std::uint16_t kCopyRegistration = 0x106;
constexpr std::uint16_t kCashStatus = 0x1A2;
constexpr std::uint16_t kCashIn = 0x1A3;
constexpr std::uint16_t kCashOut = 0x1A4;

Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}
// Packs kopecks as eight little-endian bytes, so 100.00 goes out as 10000. The cast keeps the bit
// pattern of a negative sum, which lets a test send -100 and see it refused.
Bytes amount(std::int64_t kopecks) {
    Bytes b;
    le::put64(b, static_cast<std::uint64_t>(kopecks));
    return b;
}
// The print byte follows the four-byte document number, five bytes in all. Its two low bits ask
// for printing: 1 prints, while 0x04 leaves both clear and only reads.
Bytes withPrint(std::uint32_t fd, int printByte) { return le32(fd) + Bytes(1, static_cast<char>(printByte)); }

// Operation type and tax system come first, then the items, then `payments` as given. That last
// list is appended unchecked, so the correction receipt also passes its correction tags through
// it. Here `op` 1 is income and 2 a return of income.
Bytes receiptData(std::uint8_t op, const std::vector<SimpleReceiptOperation>& items, TlvList payments) {
    TlvList l{Tlv().setByte(tag::kOperationType, op), Tlv().setByte(tag::kTaxSystem, 1)};
    for (const auto& i : items) l.push_back(i.toTlv());
    for (const Tlv& t : payments) l.push_back(t);
    return serialize(l);
}
Tlv money(std::uint16_t t, std::int64_t kopecks) { return Tlv().setMoney(t, Amount::money(kopecks)); }

// Lines of `a` that `b` lacks, as text.
std::string missingFrom(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // A line counts as present wherever it stands in `b`, so a difference in order or in repeats
    // gives empty text. This only explains a failure; comparing the vectors themselves is what
    // detects one.
    std::string out;
    for (const auto& l : a)
        if (std::find(b.begin(), b.end(), l) == b.end()) out += "  " + l + "\n";
    return out;
}

// Joins the lines with no separator at all, so a long value that the printer wrapped over two
// lines can still be found as one piece of text.
std::string withoutBlanks(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines)
        for (char c : l)
            if (c != ' ') all.push_back(c);
    return all;
}

// The lines a copy cannot repeat: what the register printed from its own
// records at the time and the storage does not keep (the cashier of the
// command, the register's version, the drawer's cash lines of a shift close).
std::vector<std::string> withoutRegisterOnlyLines(std::vector<std::string> lines) {
    const std::vector<std::string> prefixes = {"КАССИР", "ВЕР.ККТ", "ВНЕСЕНИЙ", "ВЫПЛАТ", "НАЛИЧНОСТЬ В КАССЕ"};
    // Drops a line only when it begins with one of the prefixes; the same words further along a
    // line do not count. The remaining lines keep their order, which the vector comparison of copy
    // and original depends on.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& l) {
                                   for (const auto& p : prefixes)
                                       if (l.rfind(p, 0) == 0) return true;
                                   return false;
                               }),
                lines.end());
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// Adds the steps these tests share: a whole cash receipt in one call, the decoded drawer record,
// and the number of the last document. The helpers return values, so they use EXPECT and fall back
// to 0 or a default record on a short answer; gtest's ASSERT would need a void function.
class StorageCommandsSim : public ReceiptSim {
protected:
    // A cash receipt of `kopecks`, paid in cash; its FD number.
    std::uint32_t cashReceipt(std::int64_t kopecks, std::uint8_t op = 1, int printByte = 0) {
        // The three commands must run in this order: begin opens the document, 0x07 adds its data,
        // and 0x16 finishes it with the operation and total. The cash payment equals the price of
        // the single item, so the total and the money paid agree.
        EXPECT_EQ(exec(0x15, admin(beginPayload(printByte))).code, rc::Ok);
        EXPECT_EQ(exec(0x07, receiptData(op, {goods("Чай", kopecks, 100000, vat::k20)},
                                         {money(tag::kCashSum, kopecks)}))
                      .code,
                  rc::Ok);
        const auto fin = exec(0x16, finishData(op, kopecks));
        EXPECT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
        // The document number takes bytes 2 to 5 of the finish answer, hence the check for six
        // bytes before reading. A shorter answer gives 0, which is no valid document number.
        return fin.data.size() >= 6 ? le::get32(fin.data, 2) : 0;
    }
    CashStatusData cash() {
        const auto a = exec(kCashStatus);
        EXPECT_EQ(a.code, rc::Ok);
        return CashStatusData::fromBytes(a.data).value_or(CashStatusData{});
    }
    std::uint32_t lastFd() {
        const auto a = exec(0x30);
        // The last document's number lies at offset 26 and takes four bytes, so the answer to 0x30
        // must hold at least 30.
        return a.data.size() >= 30 ? le::get32(a.data, 26) : 0;
    }
};

}  // namespace

TEST_F(StorageCommandsSim, ArchiveReadsWithoutThePrintByteForwardTheStoragesBytes) {
    prepare();
    const std::uint32_t fd = cashReceipt(13550);
    (void)printed();

    // Both forms without printing: 4 bytes, or a print byte without its two low bits.
    for (const Bytes& payload : {le32(fd), withPrint(fd, 0x04)}) {
        const auto a = exec(kArchiveDocument, admin(payload));
        ASSERT_EQ(a.code, rc::Ok);
        const FsArchiveDocument doc = makeArchiveDocument(a.data, {});
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->docType, 3);
        EXPECT_EQ(doc->documentNumber, fd);
        EXPECT_EQ(doc->total(), Amount::money(13550));
    }
    // The storage's own answers pass unchanged, refusals included.
    EXPECT_EQ(exec(kArchiveDocument, admin(le32(fd + 1))).code, rc::FsAnswerBase + 0x08);
    // The receipt exists but has no ticket yet, so the same request is refused here and succeeds
    // once the acknowledgement below has been delivered.
    EXPECT_EQ(exec(kOfdTicket, admin(le32(fd))).code, rc::FsAnswerBase + 0x08);
    control("ack " + std::to_string(fd));
    const auto ticket = exec(kOfdTicket, admin(le32(fd)));
    ASSERT_EQ(ticket.code, rc::Ok);
    // The last four of the 27 bytes, at offset 23, repeat the document number. The OFD's sign
    // stands just before it, in the 18 bytes from offset 5.
    ASSERT_EQ(ticket.data.size(), 27u);
    EXPECT_EQ(le::get32(ticket.data, 23), fd);

    // Registration result by number; 0 and none are the latest.
    for (const Bytes& payload : {Bytes{0, 1}, Bytes{0}, Bytes{0, 0}}) {
        // The first byte is the print byte and the optional second one the registration number.
        // Only one registration has been made, so number 1, no number and 0 must all lead to
        // document 1.
        const auto r = exec(kRegistrationResult, admin(payload));
        ASSERT_EQ(r.code, rc::Ok);
        const FsArchiveDocument reg = makeRegistrationDocument(r.data, {});
        ASSERT_TRUE(reg);
        EXPECT_EQ(reg->documentNumber, 1u);
    }
    EXPECT_EQ(exec(kRegistrationResult, admin(Bytes{0, 2})).code, rc::FsAnswerBase + 0x08);
    // The print byte is required here even when the number is left out, so a login with nothing
    // after it is refused.
    EXPECT_EQ(exec(kRegistrationResult, admin()).code, rc::BadPayload);
    // Three bytes cannot hold the four-byte document number. The next request fails earlier, at
    // the login, because it lacks the part that admin() puts in front.
    EXPECT_EQ(exec(kArchiveDocument, admin(Bytes(3, '\1'))).code, rc::BadPayload);
    EXPECT_EQ(exec(kArchiveDocument, le32(fd)).code, rc::AuthTooShort);
    // The printed forms carry a heading with this word, so its absence shows that none of the
    // reads above reached the paper.
    EXPECT_EQ(joinLines(printed()).find("ЗАПРОС"), std::string::npos);
}

TEST_F(StorageCommandsSim, PrintedArchiveDocumentTicketAndRegistrationResult) {
    prepare();
    const std::uint32_t fd = cashReceipt(13550);
    // The acknowledgement has to arrive before the document is printed, because the printout is
    // expected to include the ticket as well as the receipt.
    control("ack " + std::to_string(fd));
    (void)printed();

    const auto a = exec(kArchiveDocument, admin(withPrint(fd, 1)));
    ASSERT_EQ(a.code, rc::Ok);
    ASSERT_TRUE(makeArchiveDocument(a.data, {}));  // the storage's reply comes back too
    auto lines = printed();
    expectInOrder(lines, {"ООО Ромашка", "Москва, ул. Ленина, 1", "МЕСТО РАСЧЕТОВ Магазин", "ЗН ККТ " + std::string(kSerial),
                          "РН ККТ " + regNumber(), "ФН " + fsNumber(), "ИНН " + std::string(kInn),
                          "ЗАПРОС ФД ПО НОМЕРУ", "Кассовый чек", "КВИТАНЦИЯ ОФД ПОЛУЧЕНА", "ИТОГ 135.50",
                          "ФД " + std::to_string(fd)});
    ASSERT_NE(lineStarting(lines, "ФП "), nullptr);
    // The sign's value differs from run to run, so only its width is checked: ten digits. Both
    // sizes count UTF-8 bytes, so the Cyrillic prefix weighs the same on each side.
    EXPECT_EQ(lineStarting(lines, "ФП ")->size(), std::string("ФП 0123456789").size());
    expectInOrder(lines, {"КВИТАНЦИЯ"});
    // The OFD's sign in hexadecimal; the large font may wrap it.
    const auto ticket = exec(kOfdTicket, admin(le32(fd)));
    ASSERT_EQ(ticket.code, rc::Ok);
    // Eighteen bytes become 36 hexadecimal digits. The label is joined to them without a space
    // because the text searched below has had its blanks removed.
    const std::string ofdSign = "ФПО" + textutil::hexUpper(BytesView(ticket.data).substr(5, 18));
    EXPECT_NE(withoutBlanks(lines).find(ofdSign), std::string::npos) << joinLines(lines);

    ASSERT_EQ(exec(kOfdTicket, admin(withPrint(fd, 1))).code, rc::Ok);
    lines = printed();
    expectInOrder(lines, {"ООО Ромашка", "ИНН " + std::string(kInn), "ФП " + std::to_string(fd)});
    EXPECT_NE(withoutBlanks(lines).find(ofdSign), std::string::npos) << joinLines(lines);

    ASSERT_EQ(exec(kRegistrationResult, admin(Bytes{1, 1})).code, rc::Ok);
    lines = printed();
    expectInOrder(lines, {"ЗАПРОС ИТОГОВ ФИСКАЛИЗАЦИИ", "Отчет о рег.", "ИНН " + std::string(kInn),
                          "РН ККТ " + regNumber(), "ФД 1", "СНО ОСН", "ИНН ОФД " + std::string(kOfdInn)});
    // Only the receipt was acknowledged, not document 1, so the registration result must print
    // without a ticket line.
    EXPECT_EQ(lineStarting(lines, "КВИТАНЦИЯ ОФД"), nullptr);

    // Refusals of the printed forms.
    struct Refusal {
        const char* what;
        std::uint16_t code;
        Bytes payload;
        rc::Code expected;
    };
    // Document number 0 gets the register's own code, while a number the storage does not hold
    // comes back as the storage's answer 0x08 added to FsAnswerBase. Document fd - 1 does exist,
    // but nobody acknowledged it, so just its ticket is missing. Copies take no print byte, since
    // printing is all they do.
    const Refusal refusals[] = {
        {"document 0", kArchiveDocument, withPrint(0, 1), rc::BadDocumentNumber},
        {"past the last document", kArchiveDocument, withPrint(fd + 5, 1), rc::FsAnswerBase + 0x08},
        {"ticket of document 0", kOfdTicket, withPrint(0, 1), rc::BadDocumentNumber},
        {"missing ticket", kOfdTicket, withPrint(fd - 1, 1), rc::FsAnswerBase + 0x08},
        {"copy of document 0", kCopy, le32(0), rc::BadDocumentNumber},
        {"copy past the last document", kCopy, le32(fd + 5), rc::FsAnswerBase + 0x08},
        {"copy without a number", kCopy, Bytes(3, '\0'), rc::BadPayload},
        {"copy of a registration never made", kCopyRegistration, Bytes{3}, rc::FsAnswerBase + 0x08},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(exec(r.code, admin(r.payload)).code, r.expected);
    }
    // Checked once after the whole table: the earlier printouts were already collected, so a
    // heading found here could only come from a refused request.
    EXPECT_EQ(joinLines(printed()).find("ЗАПРОС"), std::string::npos);
}

TEST_F(StorageCommandsSim, ShiftTimesAndPassthrough) {
    prepare();
    const auto open = exec(kShiftTimes);
    ASSERT_EQ(open.code, rc::Ok);
    ASSERT_EQ(open.data.size(), 8u);
    EXPECT_GT(le::get32(open.data, 0), 0u);
    // The answer holds two 32-bit times, the opening and then the closing. A closing time of 0
    // means the shift is still open.
    EXPECT_EQ(le::get32(open.data, 4), 0u);
    ASSERT_EQ(exec(0x13, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x14).code, rc::Ok);
    const auto closed = exec(kShiftTimes);
    ASSERT_EQ(closed.code, rc::Ok);
    EXPECT_EQ(le::get32(closed.data, 0), le::get32(open.data, 0));
    // Equality is allowed because the times count whole seconds and a test can open and close a
    // shift within one of them.
    EXPECT_GE(le::get32(closed.data, 4), le::get32(open.data, 0));

    // Any other storage code goes through with the host's data, no cashier.
    const auto number = exec(0x31);
    ASSERT_EQ(number.code, rc::Ok);
    EXPECT_EQ(number.data.size(), 16u);
}

// Copies of every kind of document, printed at the time and again as copies:
// the same lines, but for the copy mark under the title.
TEST_F(StorageCommandsSim, CopiesAgreeWithTheOriginals) {
    // Writes only the identity instead of calling prepare(), because this test must make the
    // registration itself to keep its printout as an original.
    ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
    (void)printed();
    struct Original {
        std::string kind;
        std::uint32_t fd;
        std::vector<std::string> lines;
    };
    std::vector<Original> originals;
    // printed() takes whatever reached the paper since the previous call, so keep() has to follow
    // each document at once. Otherwise the lines of two documents would be stored under one
    // number.
    auto keep = [&](const std::string& kind, std::uint32_t fd) { originals.push_back({kind, fd, printed()}); };

    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 1})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    ASSERT_EQ(exec(0xA3, regBlock(0, 0)).code, rc::Ok);
    keep("registration", lastFd());

    // The first byte chooses the kind: 0 registered above, 2 registers again. The finish of this
    // kind carries four more bytes after the common block.
    ASSERT_EQ(exec(0xA2, admin(Bytes{2, 4, 1})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    ASSERT_EQ(exec(0xA3, regBlock(0, 0) + le32(0x4)).code, rc::Ok);
    keep("re-registration", lastFd());

    ASSERT_EQ(exec(0x11, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x12).code, rc::Ok);
    keep("shift open", lastFd());

    // The argument is evaluated before keep() runs, so the receipt is already finished and printed
    // when its lines are collected.
    keep("receipt", cashReceipt(13550, 1, 1));

    // A correction is begun with 0x17, not 0x15; its type and basis travel in the same data
    // command as the goods, behind the cash payment.
    ASSERT_EQ(exec(0x17, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {goods("Услуга", 5000, 100000, vat::kWithout)},
                                     {money(tag::kCashSum, 5000), Tlv().setByte(1173, 0),
                                      Tlv().setStlv(tag::kCorrectionBasis, {Tlv().setUnixTime(tag::kCorrectionDate, 1709640000),
                                                                            Tlv().setString(tag::kCorrectionOrder, "1")})}))
                  .code,
              rc::Ok);
    ASSERT_EQ(exec(0x16, finishData(1, 5000)).code, rc::Ok);
    keep("correction receipt", lastFd());

    ASSERT_EQ(exec(0x13, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x14).code, rc::Ok);
    keep("shift close", lastFd());

    ASSERT_EQ(exec(0x18, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x19).code, rc::Ok);
    keep("calculation report", lastFd());

    // Closing the storage comes last because it accepts no further fiscal documents afterwards,
    // while reading the archive for the copies still works.
    ASSERT_EQ(exec(0x04, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x05, Bytes(5, '\0') + pad(regNumber(), 20)).code, rc::Ok);
    keep("storage close", lastFd());
    // Guards the fixed indexes used further down, where 0 is the first registration and 1 the
    // re-registration.
    ASSERT_EQ(originals.size(), 8u);

    for (const Original& o : originals) {
        SCOPED_TRACE(o.kind + ", FD " + std::to_string(o.fd));
        const auto a = exec(kCopy, admin(le32(o.fd)));
        ASSERT_EQ(a.code, rc::Ok) << rc::describe(a.code);
        std::vector<std::string> copy = printed();
        // The copy mark is the one line the original lacks.
        const auto mark = std::find(copy.begin(), copy.end(), "(КОПИЯ)");
        // Must stop the test when the mark is absent, since erasing the end iterator is undefined.
        // Only one mark is removed, so a second one would show up as a difference.
        ASSERT_NE(mark, copy.end()) << joinLines(copy);
        copy.erase(mark);
        // This has to look at the copy before the filter below, which removes these very lines and
        // would hide a copy that printed them.
        if (o.kind == "shift close") {
            for (const char* cashLine : {"ВНЕСЕНИЙ", "ВЫПЛАТ", "НАЛИЧНОСТЬ В КАССЕ"}) {
                EXPECT_EQ(joinLines(copy).find(cashLine), std::string::npos)
                    << "a copy cannot know the drawer's figures:\n" << joinLines(copy);
            }
        }
        // The same filter runs over both sides, so what remains must match line for line and in
        // the same order.
        copy = withoutRegisterOnlyLines(copy);
        const std::vector<std::string> original = withoutRegisterOnlyLines(o.lines);
        EXPECT_EQ(copy, original) << "only in the copy:\n"
                                 << missingFrom(copy, original) << "only in the original:\n"
                                 << missingFrom(original, copy);
    }

    // The latest registration's copy is the re-registration's.
    ASSERT_EQ(exec(kCopyRegistration, admin()).code, rc::Ok);
    std::vector<std::string> copy = printed();
    const auto mark = std::find(copy.begin(), copy.end(), "(КОПИЯ)");
    ASSERT_NE(mark, copy.end());
    copy.erase(mark);
    // Two registrations exist by now. Without a number the copy must be of the second, and number
    // 1 must still reach the first.
    EXPECT_EQ(withoutRegisterOnlyLines(copy), withoutRegisterOnlyLines(originals[1].lines));
    ASSERT_EQ(exec(kCopyRegistration, admin(Bytes{1})).code, rc::Ok);
    copy = printed();
    // Unlike the erase of a single iterator, this form does nothing when the mark is absent, so no
    // check is needed before it.
    copy.erase(std::remove(copy.begin(), copy.end(), "(КОПИЯ)"), copy.end());
    EXPECT_EQ(withoutRegisterOnlyLines(copy), withoutRegisterOnlyLines(originals[0].lines));
}

TEST_F(StorageCommandsSim, CashInAndOutKeepTheDrawerRecord) {
    prepare();
    // Refusals change nothing.
    EXPECT_EQ(exec(kCashIn, admin(amount(0))).code, rc::BadPayload);
    // The sum must be above zero and exactly eight bytes long: zero, a negative sum, seven bytes
    // and nine bytes are each refused.
    EXPECT_EQ(exec(kCashIn, admin(amount(-100))).code, rc::BadPayload);
    EXPECT_EQ(exec(kCashIn, admin(amount(100).substr(0, 7))).code, rc::BadPayload);
    EXPECT_EQ(exec(kCashIn, admin(amount(100) + "x")).code, rc::BadPayload);
    // Well formed, but the drawer is empty, so even one kopeck is too much. That is a different
    // refusal from a bad payload.
    EXPECT_EQ(exec(kCashOut, admin(amount(1))).code, rc::NotEnoughCash);
    EXPECT_EQ(cash(), CashStatusData{});
    EXPECT_TRUE(printed().empty());

    ASSERT_EQ(exec(kCashIn, admin(amount(10000))).code, rc::Ok);
    CashStatusData c = cash();
    EXPECT_EQ(c.shiftCashInCount, 1);
    EXPECT_EQ(c.shiftCashInSum, 10000);
    EXPECT_EQ(c.totalCashInSum, 10000);
    EXPECT_EQ(c.cashInDrawer, 10000);
    auto lines = printed();
    expectInOrder(lines, {"ООО Ромашка", "ИНН " + std::string(kInn), "ВНЕСЕНИЕ"});
    ASSERT_NE(lineStarting(lines, "СМЕНА 1 "), nullptr);
    expectInOrder(lines, {"СУММА 100.00", "НАЛИЧНОСТЬ В КАССЕ 100.00"});

    // A cash receipt of 135.50: the drawer holds it once, during the shift and after.
    cashReceipt(13550);
    // 10000 put in and 13550 from the receipt make 23550. Counting the receipt twice would give
    // 37100.
    EXPECT_EQ(cash().cashInDrawer, 23550);
    // One kopeck more than the drawer holds is refused. The exact balance may be taken, as the
    // last payout of this test shows with 18000 of 18000.
    EXPECT_EQ(exec(kCashOut, admin(amount(23551))).code, rc::NotEnoughCash);
    ASSERT_EQ(exec(kCashOut, admin(amount(3550))).code, rc::Ok);
    lines = printed();
    expectInOrder(lines, {"ВЫПЛАТА", "СУММА 35.50", "НАЛИЧНОСТЬ В КАССЕ 200.00"});
    c = cash();
    // 23550 less the 3550 paid out. The refused attempt before it left no trace, so the payout
    // count is 1.
    EXPECT_EQ(c.cashInDrawer, 20000);
    EXPECT_EQ(c.shiftCashOutCount, 1);
    EXPECT_EQ(c.totalCashOutSum, 3550);

    // A return of income takes cash out of the drawer.
    cashReceipt(2000, 2);
    EXPECT_EQ(cash().cashInDrawer, 18000);

    ASSERT_EQ(exec(0x13, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x14).code, rc::Ok);
    EXPECT_EQ(cash().cashInDrawer, 18000);
    // Cash can be moved only during an open shift; the drawer's balance itself outlives the close.
    EXPECT_EQ(exec(kCashIn, admin(amount(100))).code, rc::ShiftClosed);

    // Across a restart and the next shift's opening (which zeroes the shift's part).
    sim.restart();
    EXPECT_EQ(cash().cashInDrawer, 18000);
    ASSERT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x12).code, rc::Ok);
    c = cash();
    EXPECT_EQ(c.cashInDrawer, 18000);
    // Opening a shift clears the shift's counts and sums, but the running totals and the balance
    // carry on: 10000 in, 3550 out and 18000 in the drawer.
    EXPECT_EQ(c.shiftCashInCount, 0);
    EXPECT_EQ(c.shiftCashInSum, 0);
    EXPECT_EQ(c.shiftCashOutSum, 0);
    EXPECT_EQ(c.totalCashInSum, 10000);
    EXPECT_EQ(c.totalCashOutSum, 3550);
    ASSERT_EQ(exec(kCashOut, admin(amount(18000))).code, rc::Ok);
    EXPECT_EQ(cash().cashInDrawer, 0);
}

// A registration more than 30 days old is read back tag by tag and not
// reprinted; the register answers 1535.
TEST_F(StorageCommandsSim, OldRegistrationIsReadBackNotPrinted) {
    prepare();
    ASSERT_EQ(exec(0x13, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x14).code, rc::Ok);
    (void)printed();
    // The registration cannot be made in the past, so the register's clock is moved 40 days ahead
    // instead, well beyond the 30-day limit.
    const auto later = static_cast<std::uint32_t>(std::time(nullptr) + 40 * 24 * 3600);
    ASSERT_EQ(exec(0x104, admin(le32(later))).code, rc::Ok);
    // Switched on only after the clock is set, so that the journal covers the copy request rather
    // than the preparation.
    journalOn();
    EXPECT_EQ(exec(kCopyRegistration, admin()).code, rc::FsUnknownAnswer);
    EXPECT_TRUE(printed().empty());
    std::size_t tagReads = 0;
    // A journal line begins with the storage command in hexadecimal. 44 is the read of one
    // registration tag, so counting these lines counts the tags asked for.
    for (const auto& l : journal()) tagReads += l.rfind("44", 0) == 0 ? 1 : 0;
    EXPECT_EQ(tagReads, 31u);
}

// The fiscalctl commands of the archive and the drawer, human and JSON.
TEST_F(StorageCommandsSim, FiscalctlArchiveAndCashCommands) {
    prepare();
    const std::uint32_t fd = cashReceipt(13550);
    control("ack " + std::to_string(fd));
    const std::string password = std::to_string(config::initialAdminPassword());
    // Puts the connection and login options, and --json if wanted, in front of the command's own
    // words. The program is started directly with an argument list, so nothing needs shell
    // quoting.
    auto ctl = [&](std::vector<std::string> args, bool json = false) {
        std::vector<std::string> all{"--port", sim.hostPort(), "--cashier", "20", "--password", password};
        if (json) all.push_back("--json");
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::runProgram(testsupport::builtProgram("fiscalctl"), all);
    };

    auto r = ctl({"doc", std::to_string(fd)}, true);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["type"], 3);
    EXPECT_EQ(j["documentNumber"], fd);
    // JSON sums are in roubles: 13550 kopecks become 135.5. Sums ending in .0 or .5 are exact in
    // binary, so plain equality works here.
    EXPECT_EQ(j["total"], 135.5);
    EXPECT_EQ(j["ticketReceived"], true);
    r = ctl({"doc", std::to_string(fd)});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Кассовый чек"), std::string::npos) << r.out;
    // Two spaces stand here because this is the program's own output, which does not go through
    // the squeezing of blanks applied to printed lines.
    EXPECT_NE(r.out.find("ИТОГ  135.50"), std::string::npos) << r.out;
    // Exit code 1 reports a refusal by the register, whose code is then in the JSON. Input that
    // fiscalctl rejects itself ends with 64, as the malformed sums below do.
    r = ctl({"doc", std::to_string(fd + 9)}, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(r.out)["code"], rc::FsAnswerBase + 0x08);

    r = ctl({"ticket", std::to_string(fd)}, true);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["documentNumber"], fd);
    EXPECT_EQ(j["ofdSign"].get<std::string>().size(), 36u);
    EXPECT_EQ(ctl({"ticket", std::to_string(fd - 1)}).exitCode, 1);

    r = ctl({"reg-report"}, true);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["type"], 1);
    EXPECT_EQ(j["inn"], kInn);
    EXPECT_EQ(j["ofdInn"], kOfdInn);
    EXPECT_EQ(ctl({"reg-report", "1"}).exitCode, 0);

    (void)printed();
    r = ctl({"copy", std::to_string(fd)});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(joinLines(printed()).find("(КОПИЯ)"), std::string::npos);
    EXPECT_EQ(ctl({"copy", "0"}).exitCode, 1);
    EXPECT_EQ(ctl({"copy-reg"}).exitCode, 0);
    EXPECT_EQ(ctl({"doc", std::to_string(fd), "--print"}).exitCode, 0);
    EXPECT_NE(joinLines(printed()).find("ЗАПРОС ФД ПО НОМЕРУ"), std::string::npos);

    r = ctl({"cash", "in", "100.5"}, true);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    j = nlohmann::json::parse(r.out);
    // 135.50 from the receipt plus 100.50 put in gives 236.00, while the shift's cash-in sum
    // counts only the 100.50.
    EXPECT_EQ(j["cashInDrawer"], 236.0);
    EXPECT_EQ(j["shiftCashIn"]["sum"], 100.5);
    EXPECT_EQ(j["shiftCashIn"]["count"], 1);
    r = ctl({"cash", "out", "1000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("296"), std::string::npos) << r.out;
    // Three decimals are finer than a kopeck and a negative sum makes no sense, so both are
    // rejected. The balance printed afterwards is still 236.00.
    EXPECT_EQ(ctl({"cash", "out", "1.234"}).exitCode, 64);
    EXPECT_EQ(ctl({"cash", "in", "-5"}).exitCode, 64);
    r = ctl({"cash"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("cash in the drawer: 236.00"), std::string::npos) << r.out;

    r = ctl({"shift", "times"}, true);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    j = nlohmann::json::parse(r.out);
    EXPECT_GT(j["openedUnix"].get<std::int64_t>(), 0);
    EXPECT_EQ(j["closedUnix"], 0);
}

// Register codes above the storage's range never reach the storage by their
// low byte: 0x106 is no storage cancel (0x06), whatever it answers.
TEST_F(StorageCommandsSim, OnlyStorageCodesAreForwarded) {
    prepare();
    // An open receipt makes a wrongly forwarded code visible: a storage cancel would close it, and
    // the check of the open document below would fail.
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    journalOn();
    // Tried without a login, with a good one and, for the other copy command, with a wrong
    // password, since a code could slip through on a refused path as well as on the accepted one.
    EXPECT_EQ(exec(kCopyRegistration).code, rc::AuthTooShort);
    EXPECT_EQ(exec(kCopyRegistration, admin(Bytes{1})).code, rc::Ok);
    EXPECT_EQ(exec(kCopy, login(20, 1, le32(1))).code, rc::BadCashier);
    for (const auto& l : journal()) EXPECT_NE(l.substr(0, 2), "06") << l;
    EXPECT_EQ(openDocument(), 3) << "the receipt begun before is still open";

    // A storage code goes through with the host's data unchanged.
    const auto days = exec(0x3B, Bytes("\x1a\x03\x0c\x0e\x05", 5));
    EXPECT_EQ(days.code, rc::Ok);
    EXPECT_EQ(days.data.size(), 2u);
    ASSERT_FALSE(journal().empty());
    // The journal shows the command and then its data in hexadecimal: the five bytes sent above,
    // with nothing added or removed.
    EXPECT_EQ(journal().back(), "3B 1A030C0E05");
    ASSERT_EQ(exec(0x06).code, rc::Ok);
}
