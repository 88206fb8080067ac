// Receipt documents: the factory, the host data commands (7, 183, 439), the
// finish data, the printed header and body, the QR string, and the
// correction kinds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "codec/reg_data.h"
#include "codec/tlv_tags.h"
#include "print/print_buffer.h"
#include "receipts/receipt_doc.h"

namespace {

// The source strings are UTF-8 while the documents hold and print CP866, so Cyrillic expectations
// go through here; plain ASCII ones are the same in both and are written directly.
Bytes cp(const char* utf8) { return cp866::fromUtf8(utf8); }

// The font goes in by its own setter and the alignment and bold bits by set(), so one call
// describes a whole style for comparing with a rendered block.
PrintStyle style(std::uint32_t font, std::uint32_t bits) {
    PrintStyle s;
    s.setFont(font);
    s.set(bits);
    return s;
}
PrintBuffer block(std::vector<Bytes> lines, const PrintStyle& s) { return PrintBuffer(std::move(lines), s); }
// Style bits for style(): they can be or-ed together, as in kCentre | kBold for the progressive
// title.
constexpr std::uint32_t kLeft = 1u << 24;
constexpr std::uint32_t kCentre = 1u << 26;
constexpr std::uint32_t kBold = 1u << 27;

// 2024-03-05 14:07:00 UTC.
constexpr std::time_t kDocTime = 1709647620;

// Pins the time zone to UTC for each test, because the header and the QR string print the document
// time as local time: kDocTime must come out as 14:07 on any machine. The old zone is put back
// afterwards so that other tests in the same process are not affected.
class ReceiptDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // Copied into a string before setenv, since the pointer getenv gave may no longer be valid
        // once the variable changes. An empty optional means TZ was not set at all, which is
        // different from set to "".
        savedTz_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ at once; localtime_r, for one, need not read the
        // variable again by itself.
        tzset();
    }
    void TearDown() override {
        // A variable that did not exist is removed again, not set to an empty string, which the C
        // library would take as UTC instead of the system's zone.
        if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> savedTz_;
};

// The price is in kopecks and the quantity in 1/100000 of a unit: item("B", 333, 150000, ...) is
// 3.33 x 1.5. The payment object is 1 here; tests that need a marked line change it to 33
// afterwards.
SimpleReceiptOperation item(const char* name, std::int64_t priceKopecks, std::int64_t qty, std::uint8_t rate) {
    SimpleReceiptOperation op;
    op.name = name;
    op.price = Amount::money(priceKopecks);
    op.quantity = Amount::quantity(qty);
    op.vatRate = rate;
    op.paymentObject = 1;
    op.measureUnit = 0;
    return op;
}

Bytes wire(const TlvList& list) { return serialize(list); }

// A well-formed EAN-13: the check digit 8 brings 4 + 3 x 6 = 22 up to 30. It serves both as a
// product code and as the text of a marking code.
const std::string kEan13 = "4600000000008";

// The marking data of one item (2007): a nested list with the code and the measure unit. The code
// is a parameter so that a test can pass an empty one and see the line refused.
Tlv markedGoods(const std::string& code) {
    return Tlv().setStlv(tag::kMarkedGoodsData,
                         {Tlv().setString(tag::kMarkingCode, code), Tlv().setByte(tag::kMeasureUnit, 0)});
}

// The receipt line (1059) that goes with markedGoods(): one unit at 5000.00 with payment object
// 33. The marking code is not in it, so a valid marked line needs both structures.
Tlv markedItem() {
    SimpleReceiptOperation op = item("Shoes", 500000, 100000, vat::k20);
    op.paymentObject = 33;
    return op.toTlv();
}

// The two flags are independent and give four document types. The strict correction must also be a
// CorrectionDoc, since the cast is checked against the correction flag alone.
TEST_F(ReceiptDocTest, FactoryPicksTheKind) {
    struct {
        bool strict, correction;
        std::int32_t type;
    } cases[] = {{false, false, 3}, {true, false, 4}, {false, true, 31}, {true, true, 41}};
    for (const auto& c : cases) {
        const auto doc = makeReceipt(c.strict, c.correction);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->docType, c.type);
        EXPECT_TRUE(doc->isReceipt());
        EXPECT_EQ(dynamic_cast<CorrectionDoc*>(doc.get()) != nullptr, c.correction);
        EXPECT_EQ(doc->strictForm(), c.strict);
    }
}

// One list with every sort of outcome: values stored trimmed or as they are, a zero sum kept as
// present, a tag the host may not set, lines of both kinds and a tag left to the base class. The
// call still answers Ok as a whole.
TEST_F(ReceiptDocTest, HostTlvsFillTheReceipt) {
    ReceiptDoc doc;
    doc.setPrintMode(printmode::Print);
    SimpleReceiptOperation coded = item("Cola", 9950, 200000, vat::k10);
    // The product code is what turns this line into a ReceiptOperation; the line without one stays
    // a SimpleReceiptOperation.
    coded.productCode = ProductCode{tag::kCodeEan13, kEan13};
    const TlvList list = {
        Tlv().setString(tag::kCustomerContact, "  buyer@example.com "),
        Tlv().setByte(tag::kOperationType, 2),
        Tlv().setByte(tag::kTaxSystem, 4),
        Tlv().setMoney(tag::kCashSum, Amount::money(1000)),
        Tlv().setMoney(tag::kVat10Sum, Amount::money(0)),
        Tlv().setVln(tag::kReceiptNumber, 7),  // the storage's to give, not the host's
        item("Bread", 4550, 100000, vat::k20).toTlv(),
        coded.toTlv(),
        Tlv().setStlv(tag::kExtraUserRequisite, {Tlv().setString(tag::kExtraRequisiteName, " Name "),
                                                 Tlv().setString(tag::kExtraRequisiteValue, "v ")}),
        Tlv().setString(tag::kRegNumber, "0000000001"),  // base handler
    };
    // Starts with old content to show that the call empties the buffer itself when there is
    // nothing to print, so a caller may reuse it.
    Bytes printNow = "stale";
    EXPECT_EQ(doc.acceptHostTlvs(wire(list), printNow), rc::Ok);
    EXPECT_TRUE(printNow.empty());
    EXPECT_EQ(doc.customerContact, "buyer@example.com");
    EXPECT_EQ(doc.operationType, 2);
    EXPECT_EQ(doc.taxSystem, 4);
    EXPECT_EQ(doc.cashPayment, Amount::money(1000));
    // The sums are optional: a zero from the host is a value, while the electronic payment, which
    // was not sent, stays unset.
    EXPECT_EQ(doc.vatSum10, Amount::money(0));
    EXPECT_FALSE(doc.electronicPayment);
    // The receipt number is skipped without an error; the 7 from the list must not show up here.
    EXPECT_EQ(doc.receiptNumber, 0);
    ASSERT_EQ(doc.lines.size(), 2u);
    EXPECT_EQ(dynamic_cast<ReceiptOperation*>(doc.lines[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<ReceiptOperation*>(doc.lines[1].get()), nullptr);
    ASSERT_TRUE(doc.userAttribute);
    // Unlike the customer contact, the requisite's name keeps its outer spaces.
    EXPECT_EQ(doc.userAttribute->attributeName, " Name ");
    EXPECT_EQ(doc.regNumber, "0000000001");
    EXPECT_FALSE(doc.correctionBasis);
}

// In progressive mode the accepted lines come back rendered, in the order of the list, for
// printing at once. The tax system between the two lines adds nothing to the output, and a later
// call gives only its own lines, not those printed before.
TEST_F(ReceiptDocTest, ProgressiveReceiptPrintsLinesOfItsDataAtOnce) {
    ReceiptDoc doc;
    doc.setPrintMode(printmode::Print | printmode::Progressive);
    const SimpleReceiptOperation a = item("A", 100, 100000, vat::k20);
    const SimpleReceiptOperation b = item("B", 200, 100000, vat::k10);
    Bytes printNow;
    ASSERT_EQ(doc.acceptHostTlvs(wire({a.toTlv(), Tlv().setByte(tag::kTaxSystem, 1), b.toTlv()}), printNow), rc::Ok);
    EXPECT_EQ(printNow, a.renderLine() + b.renderLine());
    ASSERT_EQ(doc.acceptHostTlvs(wire({Tlv().setByte(tag::kTaxSystem, 2)}), printNow), rc::Ok);
    EXPECT_TRUE(printNow.empty());
}

// The list is checked as a whole before anything is stored, so a cut list leaves the receipt
// unchanged. An empty list is refused as well, but an unknown tag in a well-formed list is not an
// error.
TEST_F(ReceiptDocTest, HostTlvsMustBeACompleteList) {
    ReceiptDoc doc;
    Bytes printNow;
    Bytes cut = wire({Tlv().setByte(tag::kOperationType, 1), Tlv().setString(tag::kCustomerContact, "x")});
    // The cut falls in the second element while the operation type before it is complete, so
    // storing element by element would show in the next check but one.
    cut.pop_back();
    EXPECT_EQ(doc.acceptHostTlvs(cut, printNow), rc::BadData);
    EXPECT_EQ(doc.operationType, BaseReceiptDoc::kOperationNotSet);  // nothing stored
    EXPECT_EQ(doc.acceptHostTlvs("", printNow), rc::BadData);
    EXPECT_EQ(doc.acceptHostTlvs(wire({Tlv().setString(9999, "x")}), printNow), rc::Ok);
}

// One payload for itemData with the answer and the number of lines it must leave. The payload is a
// function, so a case can build and cut its bytes in place.
struct ItemCase {
    const char* what;
    std::function<Bytes()> data;
    rc::Code expected;
    std::size_t linesAfter;
};

// The first byte chooses the form: 1 adds a marked line from 2007 and 1059, 2 brings the 1059 of a
// line already there, 3 carries ordinary receipt data. Malformed forms 1 and 2 answer BadPayload,
// while an empty form 3 answers BadData, the same code acceptHostTlvs gives for an empty list.
TEST_F(ReceiptDocTest, ItemDataCodes) {
    // Puts the form byte in front of the serialized list. The cases hold this lambda by reference,
    // so they can be run only while this test function is active.
    const auto withFirst = [](std::uint8_t b, const TlvList& l) { return Bytes(1, static_cast<char>(b)) + wire(l); };
    const std::vector<ItemCase> cases = {
        {"empty payload", [] { return Bytes(); }, rc::BadPayload, 0},
        {"unknown first byte", [&] { return withFirst(4, {markedGoods(kEan13)}); }, rc::BadPayload, 0},
        {"byte 1 with a marked line", [&] { return withFirst(1, {markedGoods(kEan13), markedItem()}); }, rc::Ok, 1},
        {"byte 1 not starting with 2007", [&] { return withFirst(1, {markedItem(), markedGoods(kEan13)}); },
         rc::BadPayload, 0},
        {"byte 1 with a cut list",
         [&] {
             Bytes b = withFirst(1, {markedGoods(kEan13)});
             b.pop_back();
             return b;
         },
         rc::BadPayload, 0},
        {"byte 2 without a line", [&] { return withFirst(2, {markedItem()}); }, rc::NoLastLine, 0},
        {"byte 2 not starting with 1059", [&] { return withFirst(2, {markedGoods(kEan13)}); }, rc::BadPayload, 0},
        {"byte 3 receipt data", [&] { return withFirst(3, {Tlv().setByte(tag::kTaxSystem, 1)}); }, rc::Ok, 0},
        {"byte 3 with nothing", [&] { return withFirst(3, {}); }, rc::BadData, 0},
    };
    // Each case gets a fresh receipt, so linesAfter counts only what that payload added. A null
    // print buffer is allowed.
    for (const auto& c : cases) {
        ReceiptDoc doc;
        EXPECT_EQ(doc.itemData(c.data(), nullptr), c.expected) << c.what;
        EXPECT_EQ(doc.lines.size(), c.linesAfter) << c.what;
    }
}

// Form 2 needs the last line to be a marked one: a plain last line gives NoLastLine just as an
// empty receipt does. After form 1 has added a marked line, the same bytes are accepted.
TEST_F(ReceiptDocTest, ItemDataByteTwoNeedsAMarkedLastLine) {
    ReceiptDoc doc;
    doc.setPrintMode(printmode::Print);
    Bytes printNow;
    ASSERT_EQ(doc.acceptHostTlvs(wire({item("Plain", 100, 100000, vat::k20).toTlv()}), printNow), rc::Ok);
    const Bytes byte2 = Bytes(1, '\2') + wire({markedItem()});
    EXPECT_EQ(doc.itemData(byte2, &printNow), rc::NoLastLine);

    ASSERT_EQ(doc.itemData(Bytes(1, '\1') + wire({markedGoods(kEan13), markedItem()}), nullptr), rc::Ok);
    ASSERT_EQ(doc.lines.size(), 2u);
    auto* first = dynamic_cast<ReceiptOperation*>(doc.lines.back().get());
    // The marking code from 2007 must have reached the line and be valid; a null pointer at any
    // step stops the test before it is used below.
    ASSERT_TRUE(first && first->markingCode && first->markingCode->isValid());
    EXPECT_TRUE(first->isValid());
    // Not progressive: nothing to print now.
    EXPECT_EQ(doc.itemData(byte2, &printNow), rc::Ok);
    EXPECT_TRUE(printNow.empty());
    EXPECT_EQ(doc.lines.back()->name, "Shoes");
    // Only the mode changes and the same bytes are sent again, so the rendered line in the buffer
    // is the work of the progressive bit alone.
    doc.setPrintMode(printmode::Print | printmode::Progressive);
    EXPECT_EQ(doc.itemData(byte2, &printNow), rc::Ok);
    EXPECT_EQ(printNow, doc.lines.back()->renderLine());
    EXPECT_FALSE(printNow.empty());
}

// splitItem takes the marking data and the line out of one list, hands both back through goods and
// line, and adds the resulting line to the receipt. Both parts are required, their order is free,
// and a list that lacks one or is cut adds no line.
TEST_F(ReceiptDocTest, SplitItem) {
    ReceiptDoc doc;
    doc.setPrintMode(printmode::Print | printmode::Progressive);
    Tlv goods, line;
    Bytes printNow;
    EXPECT_EQ(doc.splitItem(wire({markedGoods(kEan13)}), goods, line, &printNow), rc::BadPayload);
    EXPECT_EQ(doc.splitItem(wire({markedItem()}), goods, line, &printNow), rc::BadPayload);
    Bytes cut = wire({markedGoods(kEan13), markedItem()});
    cut.pop_back();
    EXPECT_EQ(doc.splitItem(cut, goods, line, &printNow), rc::BadPayload);
    EXPECT_TRUE(doc.lines.empty());

    const Tlv extra = Tlv().setString(tag::kMarkControlCode, "ctl");
    // The reverse of the usual order, with the control code between the two structures: that code
    // must end up in the line's checkText, and the extra element must not disturb goods or line.
    EXPECT_EQ(doc.splitItem(wire({markedItem(), extra, markedGoods(kEan13)}), goods, line, &printNow), rc::Ok);
    EXPECT_EQ(goods, markedGoods(kEan13));
    EXPECT_EQ(line, markedItem());
    ASSERT_EQ(doc.lines.size(), 1u);
    EXPECT_EQ(printNow, doc.lines[0]->renderLine());
    auto* op = dynamic_cast<ReceiptOperation*>(doc.lines[0].get());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->checkText, "ctl");

    // In the usual order, marking data first: the line's 1059 does not wipe them.
    EXPECT_EQ(doc.splitItem(wire({markedGoods(kEan13), markedItem()}), goods, line, nullptr), rc::Ok);
    // Taken anew, because the call above added a line and the old pointer refers to the one before
    // it.
    op = dynamic_cast<ReceiptOperation*>(doc.lines.back().get());
    ASSERT_TRUE(op && op->markingCode && op->markingCode->isValid());
    EXPECT_EQ(op->name, "Shoes");
    // Back to one line, so that the two failing calls below must give 2 and then 3.
    doc.lines.pop_back();

    // A line that fails its check answers the check's code and still stays.
    SimpleReceiptOperation noVat = item("Shoes", 500000, 100000, 0);
    noVat.paymentObject = 33;
    EXPECT_EQ(doc.splitItem(wire({markedGoods(kEan13), noVat.toTlv()}), goods, line, nullptr), rc::LineBadVatRate);
    EXPECT_EQ(doc.lines.size(), 2u);
    EXPECT_EQ(doc.splitItem(wire({markedGoods(""), markedItem()}), goods, line, nullptr), rc::LineBadMarkingCode);
    EXPECT_EQ(doc.lines.size(), 3u);
}

// Six bytes are the normal form: the operation type, then the total in five bytes, low byte first.
// Shorter data change nothing. With more than five bytes of total the type is still taken and the
// total becomes -1.
TEST_F(ReceiptDocTest, FinishData) {
    ReceiptDoc doc;
    doc.setFinishData(Bytes("\1\2\3\4\5", 5));
    EXPECT_EQ(doc.operationType, BaseReceiptDoc::kOperationNotSet);
    EXPECT_EQ(doc.total, Amount::money(0));
    // 0x10 0x27 is 0x2710 = 10000 kopecks, or 100.00. The length is given explicitly because the
    // literal holds zero bytes and would otherwise end at the first one.
    doc.setFinishData(Bytes("\3\x10\x27\0\0\0", 6));
    EXPECT_EQ(doc.operationType, 3);
    EXPECT_EQ(doc.total, Amount::money(10000));
    doc.setFinishData(Bytes("\1\x10\x27\0\0\0\0", 7));
    EXPECT_EQ(doc.operationType, 1);
    EXPECT_EQ(doc.total, Amount::money(-1));
    // A total of -1 counts as set: receiptTotal returns it and does not fall back to the sum of
    // the lines, as it does for zero.
    EXPECT_EQ(formatAmount(doc.receiptTotal()), "-0.01");
}

// With no total set, the sum of the lines stands in for it both in receiptTotal and in the QR
// string; a total that is set wins even when the lines add up to something else.
TEST_F(ReceiptDocTest, QrStringAndZeroTotal) {
    ReceiptDoc doc;
    doc.docTime = kDocTime;
    // The spaces around the number must not get into the QR string.
    doc.fsNumber = " 9999078900001234 ";
    doc.docNumber = 42;
    // Above the largest signed 32-bit value (2147483647), so formatting it as signed would print a
    // negative number.
    doc.fiscalSign = 3000000000u;
    doc.operationType = 1;
    doc.lines.push_back(std::make_shared<SimpleReceiptOperation>(item("A", 1050, 200000, vat::k20)));
    doc.lines.push_back(std::make_shared<SimpleReceiptOperation>(item("B", 333, 150000, vat::k10)));
    // 10.50 x 2 + 3.33 x 1.5 (5.00 after rounding half up) = 26.00
    EXPECT_EQ(doc.receiptTotal(), Amount::money(2600));
    EXPECT_EQ(doc.qrText(), "t=20240305T1407&s=26.00&fn=9999078900001234&i=42&fp=3000000000&n=1");
    doc.total = Amount::money(2500);
    EXPECT_EQ(doc.qrText(), "t=20240305T1407&s=25.00&fn=9999078900001234&i=42&fp=3000000000&n=1");
}

// A receipt with everything the header and body can show.
ReceiptDoc fullReceipt() {
    // Returned by value, so each test can change its own copy. There are no lines, no total and no
    // payments; the body tests set those themselves.
    ReceiptDoc doc;
    doc.setPrintMode(printmode::Print);
    doc.userName = "OOO Romashka";
    doc.userInn = "1234567894";
    doc.settlementAddress = "Moscow, Lenina 1";
    doc.receiptNumber = 12;
    doc.docTime = kDocTime;
    doc.operationType = 1;
    doc.shiftNumber = 3;
    doc.taxSystem = 1;
    doc.taxAuthoritySite = "www.nalog.gov.ru";
    doc.cashierName = cp("Иванова И.И.");
    return doc;
}

// The header has three blocks: the centred organisation data with the title, the cashier, and the
// list of details. The tab in a line separates its left and right parts. The first two blocks are
// shared by both halves of the test; only the details change.
TEST_F(ReceiptDocTest, Header) {
    ReceiptDoc doc = fullReceipt();
    const std::vector<PrintBuffer> common = {
        block({"OOO Romashka", cp("ИНН 1234567894"), "Moscow, Lenina 1", cp("Кассовый чек")},
                    style(2, kCentre)),
        block({cp("КАССИР\tИванова И.И.")}, style(2, kLeft)),
    };
    auto expected = common;
    expected.push_back(block({cp("ЧЕК 12\t05.03.2024 14:07"), cp("ПРИХОД\tСМЕНА 3"), cp("СНО\tОСН"),
                                    cp("САЙТ ФНС\twww.nalog.gov.ru")},
                                   style(2, kLeft)));
    EXPECT_EQ(doc.headerBlocks(), expected);
    // The printed header is exactly the rendered blocks one after another, with nothing between
    // them.
    EXPECT_EQ(doc.header(), expected[0].render() + expected[1].render() + expected[2].render());

    doc.customerContact = "+79001234567";
    doc.customerInfo = CustomerInfo{};
    doc.customerInfo->customerName = "Petrov";
    doc.customerInfo->customerAddress = "Tver";
    doc.automatNumber = "A-7";
    // A tax system of 3 and an operation type of 0x80 have no text here: the lines are still
    // printed, with that half left empty, so the shift number keeps its place.
    doc.taxSystem = 3;
    doc.operationType = 0x80;
    expected = common;
    expected.push_back(block({cp("ЧЕК 12\t05.03.2024 14:07"), cp("\tСМЕНА 3"), cp("ТЕЛ. ПОКУПАТЕЛЯ\t+79001234567"),
                                    cp("ПОКУПАТЕЛЬ\tPetrov"), cp("АДРЕС КЛИЕНТА\tTver"), cp("АВТОМАТ\tA-7"),
                                    cp("СНО\t"), cp("САЙТ ФНС\twww.nalog.gov.ru")},
                                   style(2, kLeft)));
    EXPECT_EQ(doc.headerBlocks(), expected);

    doc.customerContact = "a@b.ru";
    // Index 2 is the contact line, after the receipt number and the operation. An e-mail address
    // gets another label than the telephone number did above.
    EXPECT_EQ(doc.headerBlocks()[2].lines[2], cp("ЭЛ. АДР. ПОКУПАТЕЛЯ\ta@b.ru"));
}

// This name already holds the word for cashier, so it is printed alone, without the label and the
// tab. With no name the whole block is left out, and the header has two blocks instead of three.
TEST_F(ReceiptDocTest, HeaderCashierLine) {
    ReceiptDoc doc = fullReceipt();
    doc.cashierName = cp("старший кассир Петрова");
    EXPECT_EQ(doc.headerBlocks()[1], block({cp("старший кассир Петрова")}, style(2, kLeft)));
    doc.cashierName.clear();
    EXPECT_EQ(doc.headerBlocks().size(), 2u);  // no cashier block
}

// Although every header field is filled, only the title is printed in progressive mode, and it is
// bold, unlike in the ordinary header.
TEST_F(ReceiptDocTest, ProgressiveHeaderIsTheTitle) {
    ReceiptDoc doc = fullReceipt();
    doc.setProgressive(true);
    EXPECT_EQ(doc.headerBlocks(), (std::vector<PrintBuffer>{block({cp("Кассовый чек")}, style(2, kCentre | kBold))}));
}

// The total stands alone in a larger, bold style; payments, VAT sums, the marking note and the
// user attribute share one block; the QR code comes last. Amounts are given in kopecks, so 15050
// is printed as 150.50, which here is 50.50 in cash plus 100.00 electronic.
TEST_F(ReceiptDocTest, Body) {
    ReceiptDoc doc = fullReceipt();
    doc.docNumber = 7;
    doc.fiscalSign = 1234;
    doc.fsNumber = "9999078900001234";
    doc.total = Amount::money(15050);
    doc.cashPayment = Amount::money(5050);
    doc.electronicPayment = Amount::money(10000);
    doc.advancePayment = Amount::money(0);  // zero payments are not printed
    doc.vatSum20 = Amount::money(1675);
    doc.vatSum10 = Amount::money(0);  // nor zero VAT sums
    doc.turnoverNoVat = Amount::money(100);
    doc.markCheckSummary = 1;
    doc.userAttribute = UserAttribute{"Bonus", "15"};
    PrintBuffer qr;
    qr.style = style(2, kCentre);
    // The same text qrText gives for this receipt: the total that was set, and n=1 for the
    // operation type from fullReceipt.
    qr.setQr("t=20240305T1407&s=150.50&fn=9999078900001234&i=7&fp=1234&n=1");
    const std::vector<PrintBuffer> expected = {
        block({cp("ИТОГ\t150.50")}, style(3, kLeft | kBold)),
        block({cp("НАЛ.\t50.50"), cp("БЕЗНАЛ.\t100.00"), cp("СУММА НДС 20%\t16.75"), cp("СУММА БЕЗ НДС\t1.00"),
                     cp("\tКМ?"), "Bonus\t15"},
                    style(2, kLeft)),
        qr,
    };
    EXPECT_EQ(doc.bodyBlocks(), expected);
    EXPECT_EQ(doc.body(), expected[0].render() + expected[1].render() + expected[2].render());
}

// Covers the payments and sums that the test above leaves out. Each has its own amount from 1 to 6
// kopecks, so swapped labels and a wrong order both show. The total and the QR code are printed
// even with no total set, hence three blocks.
TEST_F(ReceiptDocTest, BodyOrderOfPaymentsAndSums) {
    ReceiptDoc doc = fullReceipt();
    doc.advancePayment = Amount::money(1);
    doc.creditPayment = Amount::money(2);
    doc.otherPayment = Amount::money(3);
    doc.vatSum20of120 = Amount::money(4);
    doc.vatSum10of110 = Amount::money(5);
    doc.turnover0 = Amount::money(6);
    const auto blocks = doc.bodyBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].lines,
              (std::vector<Bytes>{cp("ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)\t0.01"), cp("ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)\t0.02"),
                                  cp("ИНАЯ ФОРМА ОПЛАТЫ\t0.03"), cp("СУММА НДС 20/120\t0.04"),
                                  cp("СУММА НДС 10/110\t0.05"), cp("СУММА НДС 0%\t0.06")}));
}

// Registration data fill in the receipt, but an automat number the document already has is kept.
// The usage flags are turned into the receipt's own bits: the three known ones give 0x7 together,
// and the added 0x40 leaves nothing there.
TEST_F(ReceiptDocTest, RegistrationDataAndCashier) {
    RegData reg;
    reg.userInn = "1234567894";
    reg.senderEmail = "kkt@shop.ru";
    reg.taxAuthoritySite = "www.nalog.gov.ru";
    reg.automatNumber = "AUTO1";
    reg.usageFlags = usage::InternetOnly | usage::MarkedGoods | 0x40 | usage::StrictForms;
    ReceiptDoc doc;
    doc.automatNumber = "OWN";
    doc.setRegData(&reg, false);
    EXPECT_EQ(doc.senderEmail, "kkt@shop.ru");
    EXPECT_EQ(doc.taxAuthoritySite, "www.nalog.gov.ru");
    EXPECT_EQ(doc.automatNumber, "OWN");
    EXPECT_EQ(doc.regFlags, 0x7);
    EXPECT_EQ(doc.userInn, "1234567894");
    ReceiptDoc fresh;
    fresh.setRegData(&reg, false);
    EXPECT_EQ(fresh.automatNumber, "AUTO1");
    reg.usageFlags = usage::MarkedGoods;
    fresh.setRegData(&reg, false);
    // The flags are replaced and not added to the old ones: 0x7 from the previous call becomes
    // 0x2.
    EXPECT_EQ(fresh.regFlags, 0x2);
    // A null pointer is allowed and leaves the values from the last call as they were.
    fresh.setRegData(nullptr, false);
    EXPECT_EQ(fresh.regFlags, 0x2);

    fresh.setCashier(" Ivanov ", "123456789047");
    EXPECT_EQ(fresh.cashierName, "Ivanov");
    EXPECT_EQ(fresh.cashierInn, "123456789047");
}

// Marking applies when three things hold together: the registration has bit 0x2, the form is not
// strict, and the operation type is 1 or 2. Being a correction makes no difference. The row with
// 0x5 has both neighbouring bits but not 0x2, so it must be false.
TEST_F(ReceiptDocTest, MarkingApplies) {
    struct {
        bool strict;
        bool correction;
        std::uint8_t op;
        std::uint8_t regFlags;
        bool applies;
    } cases[] = {
        {false, false, 1, 0x2, true},  {false, false, 2, 0x2, true},  {false, false, 3, 0x2, false},
        {false, false, 4, 0x2, false}, {false, false, 1, 0x5, false}, {false, true, 1, 0x2, true},
        {true, false, 1, 0x2, false},  {true, true, 2, 0x2, false},   {false, false, 0x80, 0x2, false},
    };
    for (const auto& c : cases) {
        auto doc = makeReceipt(c.strict, c.correction);
        doc->operationType = c.op;
        doc->regFlags = c.regFlags;
        // The operation is cast to int because a uint8_t would be written to the message as a
        // character.
        EXPECT_EQ(doc->markingApplies(), c.applies) << doc->docType << " op " << int(c.op);
    }
}

// Lines read back take the place of those from the host: two plus two must remain two, or the
// receipt would hold each item twice.
TEST_F(ReceiptDocTest, ReadBackReplacesTheHostLines) {
    ReceiptDoc doc;
    Bytes printNow;
    const Tlv line = item("Bread", 4550, 100000, vat::k20).toTlv();
    ASSERT_EQ(doc.acceptHostTlvs(wire({line, line}), printNow), rc::Ok);
    ASSERT_EQ(doc.lines.size(), 2u);
    doc.fillFromTlvs({Tlv().setUint32(tag::kDocNumber, 5), line, line}, false);
    EXPECT_EQ(doc.lines.size(), 2u);
    EXPECT_EQ(doc.docNumber, 5u);
    // A list without lines changes the other fields but leaves the lines alone.
    doc.fillFromTlvs({Tlv().setUint32(tag::kDocNumber, 6)}, false);
    EXPECT_EQ(doc.lines.size(), 2u);
}

// After a reset the fields hold their "not set" values, which are not all zero: 255 for the
// marking summary and 0x80 for the operation type. The document type belongs to the kind of
// receipt and stays 3.
TEST_F(ReceiptDocTest, ResetClearsEverything) {
    ReceiptDoc doc = fullReceipt();
    doc.lines.push_back(std::make_shared<SimpleReceiptOperation>());
    doc.cashPayment = Amount::money(5);
    doc.markCheckSummary = 1;
    doc.correctionBasis = CorrectionBasis{};
    doc.reset();
    EXPECT_TRUE(doc.lines.empty());
    EXPECT_FALSE(doc.cashPayment);
    EXPECT_EQ(doc.markCheckSummary, 255);
    EXPECT_EQ(doc.operationType, 0x80);
    EXPECT_TRUE(doc.cashierName.empty());
    EXPECT_FALSE(doc.correctionBasis);
    EXPECT_EQ(doc.docType, 3);
}

// ---- corrections ----

Tlv basisTlv(std::uint32_t date, const char* order) {
    return Tlv().setStlv(tag::kCorrectionBasis, {Tlv().setUnixTime(tag::kCorrectionDate, date),
                                                 Tlv().setString(tag::kCorrectionOrder, order)});
}

// Tags 1173 and 1174 fill one shared basis and may come in either order, so each must change only
// its own part. A value of 1 in 1173 means not self-initiated and 0 means self-initiated.
TEST_F(ReceiptDocTest, CorrectionBasis) {
    CorrectionDoc doc;
    doc.setPrintMode(printmode::Print);
    Bytes printNow;
    ASSERT_EQ(doc.acceptHostTlvs(wire({Tlv().setByte(tag::kCorrectionType, 1)}), printNow), rc::Ok);
    ASSERT_TRUE(doc.correctionBasis);
    EXPECT_FALSE(doc.correctionBasis->selfInitiated);
    EXPECT_EQ(doc.correctionBasis->basisDate, 0);
    // With only 1173 received the date is still 0, and it is printed as the first day of the epoch
    // instead of being left out.
    EXPECT_EQ(doc.headerBlocks().back().lines.back(), cp("ОСН. ДЛЯ КОРР.\t01.01.1970"));

    // 1174 after 1173 keeps who initiated it.
    doc.setFromTlv(basisTlv(static_cast<std::uint32_t>(kDocTime), " 12-34 "));
    EXPECT_FALSE(doc.correctionBasis->selfInitiated);
    EXPECT_EQ(doc.correctionBasis->orderNumber, "12-34");
    EXPECT_EQ(doc.headerBlocks().back().lines.back(), cp("ОСН. ДЛЯ КОРР.\t05.03.2024"));

    // 1173 after 1174 changes only that.
    doc.setFromTlv(Tlv().setByte(tag::kCorrectionType, 0));
    EXPECT_TRUE(doc.correctionBasis->selfInitiated);
    EXPECT_EQ(doc.correctionBasis->orderNumber, "12-34");
    EXPECT_EQ(doc.correctionBasis->basisDate, kDocTime);

    // A new basis starts as not self-initiated.
    CorrectionFosaDoc fosa;
    // An empty 1174 still creates a basis, with a blank order number.
    fosa.setFromTlv(Tlv().setStlv(tag::kCorrectionBasis, {}));
    ASSERT_TRUE(fosa.correctionBasis);
    EXPECT_FALSE(fosa.correctionBasis->selfInitiated);
    EXPECT_TRUE(fosa.correctionBasis->orderNumber.empty());
    EXPECT_EQ(fosa.title(), cp("БСО коррекции"));

    doc.reset();
    EXPECT_FALSE(doc.correctionBasis);
}

// Setting a tag directly drops the correction tags silently, and no basis line appears in the
// header. Only the host command, tested next, answers them with an error.
TEST_F(ReceiptDocTest, OrdinaryReceiptIgnoresTheBasis) {
    ReceiptDoc doc = fullReceipt();
    doc.setFromTlv(Tlv().setByte(tag::kCorrectionType, 1));
    doc.setFromTlv(basisTlv(5, "x"));
    EXPECT_FALSE(doc.correctionBasis);
    const auto blocks = doc.headerBlocks();
    for (const Bytes& l : blocks.back().lines)
        EXPECT_EQ(l.find(cp("ОСН. ДЛЯ КОРР.")), Bytes::npos);
}

// 1173/1174 make the storage sign a correction receipt; a receipt begun
// without the correction right must refuse them, whatever else comes along.
TEST_F(ReceiptDocTest, OrdinaryReceiptRefusesCorrectionTags) {
    // Here the correction tag comes after a valid one and in the second list before it, so the
    // operation type and tax system checks below show that the list is refused as a whole,
    // wherever the tag stands.
    const TlvList withType = {Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kCorrectionType, 0)};
    const TlvList withBasis = {basisTlv(5, "x"), Tlv().setByte(tag::kTaxSystem, 1)};
    for (const TlvList* list : {&withType, &withBasis}) {
        for (const bool strict : {false, true}) {
            auto doc = makeReceipt(strict, false);
            Bytes printNow;
            EXPECT_EQ(doc->acceptHostTlvs(wire(*list), printNow), rc::BadData) << strict;
            EXPECT_EQ(doc->operationType, BaseReceiptDoc::kOperationNotSet);  // nothing taken
            EXPECT_EQ(doc->taxSystem, 0);
            // The same bytes must be accepted by a correction of the same form; this shows that
            // the refusal comes from the kind of receipt and not from a malformed list.
            auto correction = makeReceipt(strict, true);
            EXPECT_EQ(correction->acceptHostTlvs(wire(*list), printNow), rc::Ok) << strict;
            EXPECT_TRUE(correction->correctionBasis);
        }
    }
    // The marked-item command's receipt-data form goes the same way.
    ReceiptDoc doc;
    EXPECT_EQ(doc.itemData(Bytes(1, '\x03') + wire(withType), nullptr), rc::BadData);
}

TEST_F(ReceiptDocTest, StrictFormTitles) {
    FosaDoc fosa;
    EXPECT_EQ(fosa.title(), cp("БСО"));
    CorrectionDoc corr;
    EXPECT_EQ(corr.title(), cp("Чек коррекции"));
}

}  // namespace
