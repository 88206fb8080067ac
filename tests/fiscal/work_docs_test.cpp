// Printed layouts and TLV intake of the work documents: the common header
// and footer, the shift reports, the calculation report and the storage
// close report. Expected lines are written from the documents' layouts.

#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "fiscal/report_docs.h"
#include "fiscal/shift_docs.h"
#include "codec/tlv_tags.h"

using namespace doctest;

namespace {

// Weight is part of the compared value: a centred block that turns bold changes from 0x04000000 to
// 0x0C000000 and no longer matches.
constexpr std::uint32_t kLeft = 0x01000000, kRight = 0x02000000, kCentre = 0x04000000, kCentreBold = 0x0C000000;

// Sets the fields shared by the work documents directly, without TLVs or setRegData. The
// settlement place and document time stay unset, so tests that need them add them. The short
// fiscal sign, 1234, makes the footer's zero padding visible.
template <class Doc>
void fillOwner(Doc& d) {
    d.userName = cp("ООО Ромашка");
    d.userInn = "7707083893";
    d.settlementAddress = cp("Москва, ул. Ленина, 1");
    d.regNumber = "0000000001012345";
    d.fsNumber = "9999078900001234";
    d.docNumber = 42;
    d.fiscalSign = 1234;
    d.kktSerial = "00000000381000012345";
}

// Tests that compare kTimeText or a printed date use this fixture. The suites declared with plain
// TEST print neither.
class WorkDocTest : public MoscowTime {};

// The type numbers have gaps, and a number without a title gives the fallback text. For type 99
// the copy flag is ignored: the fallback carries no copy mark, unlike types 5 and 11.
TEST(DocTitle, KnownTypesCopiesAndUnknownTypes) {
    struct Case {
        std::int32_t type;
        bool copy;
        const char* title;
    } cases[] = {
        {1, false, "Отчет о рег."},          {2, false, "Отчет об откр. см."},
        {3, false, "Кассовый чек"},          {4, false, "БСО"},
        {5, true, "Отч. о закр. см.\n(КОПИЯ)"}, {6, false, "Отч. о закр. ФН"},
        {7, false, "Подтверждение"},         {11, true, "Отчет о перерег.\n(КОПИЯ)"},
        {21, false, "Отчет о расч."},        {31, false, "Чек коррекции"},
        {41, false, "БСО коррекции"},        {99, true, "НЕ ДОКУМЕНТ"},
        {0, false, "НЕ ДОКУМЕНТ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp866::toUtf8(doctext::title(c.type, c.copy)), c.title) << c.type;
}

// Codes are not consecutive: 2 has no text although 1 and 3 do. An unknown code gives an empty
// string, not an error.
TEST(DocTitle, FormatVersionTexts) {
    EXPECT_EQ(doctext::formatVersion(1), "1.05");
    EXPECT_EQ(doctext::formatVersion(2), "");
    EXPECT_EQ(doctext::formatVersion(3), "1.1");
    EXPECT_EQ(doctext::formatVersion(4), "1.2");
    EXPECT_EQ(doctext::formatVersion(5), "");
}

TEST_F(WorkDocTest, HeaderNamesTheUserAndThePlaceOnlyWhenSet) {
    CycleOpenDoc d;
    fillOwner(d);
    // Mode 1 asks for the full header; mode 3, in the next test, reduces it to the title.
    d.setPrintMode(1);
    EXPECT_EQ(blocks(d.headerBlocks()),
              (std::vector<Block>{{2, kCentre,
                                   {"ООО Ромашка", "ИНН 7707083893", "Москва, ул. Ленина, 1", "Отчет об откр. см."}}}));
    d.settlementPlace = cp("Касса 3");
    // The place line goes in after the address, at index 3, and pushes the title down to index 4.
    EXPECT_EQ(blocks(d.headerBlocks())[0].lines[3], "МЕСТО РАСЧЕТОВ Касса 3");
}

// The owner's data is filled in and still left out, so the print mode decides. The title also
// changes from centred to centred bold.
TEST_F(WorkDocTest, ProgressiveHeaderIsTheTitleAlone) {
    CycleCloseDoc d;
    fillOwner(d);
    d.setPrintMode(3);
    EXPECT_EQ(blocks(d.headerBlocks()), (std::vector<Block>{{2, kCentreBold, {"Отч. о закр. см."}}}));
}

TEST_F(WorkDocTest, FooterCarriesSerialAndDateOnlyWhenProgressive) {
    CalcReportDoc d;
    fillOwner(d);
    // The time is set before the plain footer is compared, which shows that the plain footer omits
    // it even when it is known.
    d.docTime = kTime;
    d.setPrintMode(1);
    const std::vector<Block> plain{
        {2, kLeft, {"РН ККТ\t0000000001012345", "ФД 42\tФН 9999078900001234"}},
        {3, kCentreBold, {"ФП 0000001234"}},
    };
    EXPECT_EQ(blocks(d.footerBlocks()), plain);
    // The progressive flag is separate from the print mode, which stays 1 here. It appends one
    // line to the first block, with the serial number and time split by a tab, and the block count
    // stays at two.
    d.setProgressive(true);
    const auto progressive = blocks(d.footerBlocks());
    ASSERT_EQ(progressive.size(), 2u);
    EXPECT_EQ(progressive[0].lines.back(), std::string("ЗН ККТ 00000000381000012345\t") + kTimeText);
}

// With false as the second argument, setRegData fills the empty user name but leaves the place
// already set. The INN, registration number and format version are replaced either way. With true,
// the place is overwritten too.
TEST_F(WorkDocTest, SetRegDataKeepsTheDocumentsOwnTextsButAlwaysTakesNumbers) {
    RegData reg;
    reg.userInn = "7707083893";
    reg.regNumber = "0000000001012345";
    reg.userName = cp("ООО Ромашка");
    reg.settlementAddress = cp("Москва");
    reg.settlementPlace = cp("Склад");
    reg.formatVersion = 3;

    CycleOpenDoc d;
    // The document's own values must be in place before setRegData runs, otherwise there would be
    // nothing to keep or replace. The INN and registration number differ from the registration's,
    // so the replacement shows.
    d.fillFromTlvs({text(tag::kSettlementPlace, "Касса 3"), text(tag::kUserInn, "500100732259"),
                    text(tag::kRegNumber, "1")},
                   false);
    d.setRegData(&reg, false);
    EXPECT_EQ(cp866::toUtf8(d.settlementPlace), "Касса 3");
    EXPECT_EQ(d.userInn, "7707083893");
    EXPECT_EQ(d.regNumber, "0000000001012345");
    EXPECT_EQ(cp866::toUtf8(d.userName), "ООО Ромашка");
    EXPECT_EQ(d.formatVersion, 3);
    d.setRegData(&reg, true);
    EXPECT_EQ(cp866::toUtf8(d.settlementPlace), "Склад");

    // A null registration is accepted even with overwriting requested, and the format version
    // keeps its initial value of 4.
    CycleOpenDoc untouched;
    untouched.setRegData(nullptr, true);
    EXPECT_EQ(untouched.formatVersion, 4);
}

// Intake is all or nothing. Dropping the last byte damages just the second TLV, yet the complete
// cashier name before it is not stored either, so the whole block has to be parsed before any
// field changes.
TEST(HostTlvs, ACutShortBlockStoresNothingAndUnknownTagsAreIgnored) {
    CycleOpenDoc d;
    Bytes block = serialize(TlvList{text(tag::kCashierName, "Иванов"), text(tag::kCashierInn, "7707083893")});
    Bytes printNow;
    EXPECT_EQ(d.acceptHostTlvs(block.substr(0, block.size() - 1), printNow), rc::BadData);
    EXPECT_TRUE(d.cashierName.empty());
    EXPECT_TRUE(d.cashierInn.empty());
    // An empty block is rejected like a damaged one, whereas a well-formed block holding only a
    // tag this document does not use returns Ok and changes nothing here.
    EXPECT_EQ(d.acceptHostTlvs({}, printNow), rc::BadData);

    EXPECT_EQ(d.acceptHostTlvs(serialize(TlvList{text(tag::kItemName, "Хлеб")}), printNow), rc::Ok);
    EXPECT_TRUE(d.cashierName.empty());

    EXPECT_EQ(d.acceptHostTlvs(block, printNow), rc::Ok);
    EXPECT_EQ(cp866::toUtf8(d.cashierName), "Иванов");
    EXPECT_TRUE(printNow.empty());
}

TEST(ShiftTexts, OperatorMessagesAndWarnings) {
    // Each bit with a text adds one, lowest bit first, joined by commas. 0x06 is bits 1 and 2,
    // giving two texts; 0xD8 is bits 3, 4, 6 and 7, giving four. Bits 0 and 5, which make up 0x21,
    // have no text, so the result is empty.
    EXPECT_EQ(cp866::toUtf8(shiftdoc::operatorMessageText(0x06)), "ОШИБКА ФЛК, ПРОВЕРЬ КАБИНЕТ ККТ");
    EXPECT_EQ(shiftdoc::operatorMessageText(0x21), "");
    EXPECT_EQ(cp866::toUtf8(shiftdoc::operatorMessageText(0xD8)),
              "ТРЕБ. ОБНОВ. ФФД ККТ, ККТ ВКЛ. В ПЛАН НО, ТРЕБ. НАСТР. ККТ, ОФД АННУЛИРОВАН");

    CycleOpenDoc d;
    d.fillFromTlvs({flag(tag::kFsReplaceSoon, true), flag(tag::kFsMemoryFull, true), flag(tag::kFsExhausted, false)},
                   false);
    // Each flag tag owns one bit: kFsReplaceSoon 0x01, kFsExhausted 0x02, kFsMemoryFull 0x04. The
    // false flag adds nothing, so the sum is 0x05.
    EXPECT_EQ(d.fsWarnings, 0x05);
    std::vector<std::string> lines;
    for (const Bytes& l : shiftdoc::warningLines(d.fsWarnings)) lines.push_back(cp866::toUtf8(l));
    EXPECT_EQ(lines, (std::vector<std::string>{"РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ", "ПАМЯТЬ ФН ЗАПОЛНЕНА"}));
    // A false flag clears its bit and an absent tag leaves its bit alone. From 0x05, bit 0 is
    // cleared, bit 1 is set and bit 2 stays, giving 0x06.
    d.fillFromTlvs({flag(tag::kFsReplaceSoon, false), flag(tag::kFsExhausted, true)}, false);
    EXPECT_EQ(d.fsWarnings, 0x06);
    // Tag 1053 (bit 3) has a line of its own, not a second three-day warning.
    d.fillFromTlvs({flag(tag::kOfdTimeout, true), flag(tag::kFsExhausted, false), flag(tag::kFsMemoryFull, false)}, false);
    EXPECT_EQ(d.fsWarnings, 0x08);
    const auto bit3 = shiftdoc::warningLines(d.fsWarnings);
    ASSERT_EQ(bit3.size(), 1u);
    EXPECT_EQ(cp866::toUtf8(bit3[0]), "ПРЕВЫШЕНО ВРЕМЯ ОТВЕТА ОФД");
}

// The word is found in either letter case and anywhere in the name, and the name is then printed
// as it stands, without the tab. An empty name gives an empty line, which lets the bodies leave
// the cashier block out.
TEST(ShiftTexts, CashierLineDropsTheLabelWhenTheNameHoldsIt) {
    EXPECT_EQ(cp866::toUtf8(doctext::cashierLine(cp("Иванов И.И."))), "КАССИР\tИванов И.И.");
    EXPECT_EQ(cp866::toUtf8(doctext::cashierLine(cp("Старший кассир Петрова"))), "Старший кассир Петрова");
    EXPECT_EQ(cp866::toUtf8(doctext::cashierLine(cp("КАССИР 1"))), "КАССИР 1");
    EXPECT_EQ(doctext::cashierLine(""), "");
}

// Fixes the block order: cashier, shift and time, storage warnings, then the operator's message
// together with the register's version. The spaces around the cashier's name are trimmed on
// intake, and notice 0x02 is bit 1.
TEST_F(WorkDocTest, ShiftOpenBody) {
    CycleOpenDoc d;
    d.fillFromTlvs({text(tag::kCashierName, " Иванов "), u32(tag::kShiftNumber, 7), Tlv().setUnixTime(tag::kDateTime, kTime),
                    flag(tag::kFsExhausted, true), byte(tag::kOfdNotice, 0x02), text(tag::kKktVersion, "012"),
                    byte(tag::kKktFormatVersion, 4)},
                   false);
    EXPECT_EQ(blocks(d.bodyBlocks()), (std::vector<Block>{
                                          {2, kLeft, {"КАССИР\tИванов"}},
                                          {2, kLeft, {std::string("СМЕНА 7\t") + kTimeText}},
                                          {2, kRight, {"РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ"}},
                                          {2, kLeft, {"ОШИБКА ФЛК", "ВЕР.ККТ 012\tФФД ККТ 1.2"}},
                                      }));
}

// Parts with no data must disappear as whole blocks, not stay behind as empty ones. The version
// line remains because it shares its block with the optional message.
TEST_F(WorkDocTest, ShiftOpenBodyWithoutCashierWarningsOrMessages) {
    CycleOpenDoc d;
    d.shiftNumber = 1;
    d.docTime = kTime;
    d.kktVersion = "012";
    d.kktFormatVersion = 3;
    EXPECT_EQ(blocks(d.bodyBlocks()), (std::vector<Block>{
                                          {2, kLeft, {std::string("СМЕНА 1\t") + kTimeText}},
                                          {2, kLeft, {"ВЕР.ККТ 012\tФФД ККТ 1.1"}},
                                      }));
}

TEST_F(WorkDocTest, ShiftOpenTakesTheRegistersVersionFromTheRegistration) {
    RegData reg;
    reg.kktVersion = "015";
    reg.kktFormatVersion = 1;
    CycleOpenDoc d;
    d.setRegData(&reg, false);
    EXPECT_EQ(d.kktVersion, "015");
    EXPECT_EQ(d.kktFormatVersion, 1);
    // Once the document has a version of its own, a second setRegData call without overwriting
    // must keep it. The first call could fill the field because it was still empty.
    d.kktVersion = "020";
    d.setRegData(&reg, false);
    EXPECT_EQ(d.kktVersion, "020");
}

// Fills every optional part at once to fix the order of lines and blocks. The mark bytes have two
// bits set each, 0x06 and 0x03, which gives four lines after the memory warning. The first unsent
// document's time is printed as a date without the hour.
TEST_F(WorkDocTest, ShiftCloseBody) {
    CycleCloseDoc d;
    d.fillFromTlvs({text(tag::kCashierName, "кассир Петрова"), u32(tag::kShiftNumber, 12),
                    Tlv().setUnixTime(tag::kDateTime, kTime), u32(tag::kShiftDocCount, 5),
                    u32(tag::kShiftReceiptCount, 3), Tlv(tag::kKeyResource, Bytes("\x2C\x01", 2)),
                    u32(tag::kUnsentDocCount, 2), Tlv().setUnixTime(tag::kFirstUnsentDocTime, kTime),
                    u32(tag::kUncheckedMarkCount, 4), flag(tag::kFsMemoryFull, true), byte(tag::kInvalidMarkSign, 0x06),
                    byte(tag::kInvalidMarkRequest, 0x03), byte(tag::kOfdNotice, 0x80)},
                   false);
    // Cash figures are not among the TLVs above and are set directly. Sums are whole numbers of
    // hundredths: 150000 prints as 1500.00 and 5050 as 50.50.
    d.cashStatus.shiftCashInCount = 2;
    d.cashStatus.shiftCashInSum = 150000;
    d.cashStatus.shiftCashOutCount = 1;
    d.cashStatus.shiftCashOutSum = 5050;
    d.cashStatus.cashInDrawer = 13550;
    EXPECT_EQ(blocks(d.bodyBlocks()),
              (std::vector<Block>{
                  {2, kLeft, {"кассир Петрова"}},
                  {2, kLeft,
                   {std::string("СМЕНА 12\t") + kTimeText, "ВНЕСЕНИЙ 2\tНА СУММУ 1500.00", "ВЫПЛАТ 1\tНА СУММУ 50.50",
                    "НАЛИЧНОСТЬ В КАССЕ\t135.50"}},
                  {2, kLeft,
                   {"ФД ЗА СМЕНУ\t5", "ЧЕКОВ ЗА СМЕНУ\t3", "РЕСУРС КЛЮЧЕЙ\t300", "НЕПЕРЕДАННЫХ ФД\t2",
                    "ФД НЕ ПЕРЕДАНЫ С\t14.03.2026", "НЕПЕРЕДАНО УВЕДОМЛЕНИЙ\t4"}},
                  {2, kRight,
                   {"ПАМЯТЬ ФН ЗАПОЛНЕНА", "ПОЛУЧЕН ОТВЕТ О НЕКОРРЕКТНОМ КМ", "ПОЛУЧЕНА КВИТАНЦИЯ О НЕКОРРЕКТНОМ КМ",
                    "НЕКОРРЕКТНЫЙ ЗАПРОС", "НЕКОРРЕКТНОЕ УВЕДОМЛЕНИЕ"}},
                  {2, kLeft, {"ОФД АННУЛИРОВАН"}},
              }));
}

// Zero counts still print for documents, receipts, key resource and unsent documents, while the
// date of the first unsent document and the count of unsent notifications are left out. Usage flag
// 0x4, passed on by setRegData, changes the receipt label to БСО.
TEST_F(WorkDocTest, ShiftCloseWithNothingUnsentCountsStrictFormsWhenRegisteredSo) {
    RegData reg;
    reg.usageFlags = 0x4;
    CycleCloseDoc d;
    d.setRegData(&reg, false);
    d.shiftNumber = 3;
    d.docTime = kTime;
    const auto b = blocks(d.bodyBlocks());
    // With no cashier, warnings or operator message, two blocks remain: the shift line and the
    // counts.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].lines, (std::vector<std::string>{"ФД ЗА СМЕНУ\t0", "БСО ЗА СМЕНУ\t0", "РЕСУРС КЛЮЧЕЙ\t0",
                                                    "НЕПЕРЕДАННЫХ ФД\t0"}));
}

// Both records carry the same inner tag, kReceiptCount, so the outer tag alone decides which one
// is filled. Different values, 9 and 2, would expose a mix-up.
TEST_F(WorkDocTest, ShiftCloseFillsBothCounterRecordsAndResetsThem) {
    const Tlv fsTotals = Tlv().setStlv(tag::kFsCounters, {u32(tag::kReceiptCount, 9)});
    const Tlv shiftTotals = Tlv().setStlv(tag::kShiftCounters, {u32(tag::kReceiptCount, 2)});
    CycleCloseDoc d;
    d.fillFromTlvs({fsTotals, shiftTotals, text(tag::kExtraShiftCloseRequisite, "X")}, false);
    EXPECT_EQ(d.fsTotals.receiptsCount, 9u);
    EXPECT_EQ(d.fsTotals.kind, FsTotalsCounters::Storage);
    EXPECT_EQ(d.shiftTotals.receiptsCount, 2u);
    EXPECT_EQ(d.shiftTotals.kind, FsTotalsCounters::Shift);
    const auto counters = blocks(d.counterBlocks(false));
    ASSERT_FALSE(counters.empty());
    EXPECT_EQ(counters.front().lines, (std::vector<std::string>{"Счетчики итогов ФН"}));
    // The storage counters come first, and how many blocks they take is not fixed here, so the
    // shift title is searched for instead of indexed.
    bool shiftTitle = false;
    for (const Block& b : counters) shiftTitle |= b.lines == std::vector<std::string>{"Счетчики итогов смены"};
    EXPECT_TRUE(shiftTitle);

    d.cashStatus.cashInDrawer = 5;
    // An empty list with true acts as a plain reset. It must also clear the cash figures, which
    // were set outside TLV intake, and it returns the print mode to 2.
    d.fillFromTlvs({}, true);
    EXPECT_EQ(d.fsTotals.receiptsCount, 0u);
    EXPECT_EQ(d.shiftTotals.receiptsCount, 0u);
    EXPECT_TRUE(d.extraRequisite.empty());
    EXPECT_EQ(d.cashStatus, CashStatusData());
    EXPECT_EQ(d.printMode, 2);
}

// Without a shift number the time stands alone in a right-aligned block; with one it joins the
// shift line on the left. The unsent and key resource lines print even at zero, but the date and
// notification lines wait for data.
TEST_F(WorkDocTest, CalcReportBodyWithAndWithoutAShift) {
    CalcReportDoc d;
    d.docTime = kTime;
    EXPECT_EQ(blocks(d.bodyBlocks()), (std::vector<Block>{
                                          {2, kRight, {kTimeText}},
                                          {2, kLeft, {"НЕПЕРЕДАННЫХ ФД\t0"}},
                                          {2, kLeft, {"РЕСУРС КЛЮЧЕЙ\t0"}},
                                      }));
    d.fillFromTlvs({u32(tag::kShiftNumber, 4), flag(tag::kAutonomousMode, true), u32(tag::kUnsentDocCount, 3),
                    Tlv().setUnixTime(tag::kFirstUnsentDocTime, kTime), u32(tag::kUncheckedMarkCount, 1),
                    Tlv(tag::kKeyResource, Bytes("\x10\x00", 2))},
                   false);
    EXPECT_EQ(blocks(d.bodyBlocks()), (std::vector<Block>{
                                          {2, kLeft, {std::string("СМЕНА 4\t") + kTimeText}},
                                          {2, kRight, {"АВТОНОМНО"}},
                                          {2, kLeft, {"НЕПЕРЕДАННЫХ ФД\t3", "ФД НЕ ПЕРЕДАНЫ С\t14.03.2026"}},
                                          {2, kLeft, {"РЕСУРС КЛЮЧЕЙ\t16", "НЕПЕРЕДАНО УВЕДОМЛЕНИЙ\t1"}},
                                      }));
}

// Only the unsent record is supplied, yet the storage title still opens the list, so that section
// does not depend on its record having arrived. The closing row of dashes must be the last block.
TEST_F(WorkDocTest, CalcReportCountersEndWithTheUnsentBlockAndItsSeparator) {
    CalcReportDoc d;
    d.fillFromTlvs({Tlv().setStlv(tag::kUnsentCounters, {u32(tag::kReceiptCount, 2)})}, false);
    const auto b = blocks(d.counterBlocks(false));
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b.front().lines, (std::vector<std::string>{"Счетчики итогов ФН"}));
    EXPECT_EQ(b.back().lines, (std::vector<std::string>{"------------------------"}));
    bool unsent = false;
    for (const Block& x : b) unsent |= x.lines == std::vector<std::string>{"НЕПЕРЕДАНО"};
    EXPECT_TRUE(unsent);
}

TEST_F(WorkDocTest, StorageCloseBody) {
    FsCloseDoc d;
    d.docTime = kTime;
    // No shift number is printed in this report, so the line starts with the tab and holds just
    // the time after it.
    EXPECT_EQ(blocks(d.bodyBlocks()), (std::vector<Block>{{2, kLeft, {std::string("\t") + kTimeText}}}));
    // The cashier's INN is passed along with the name but does not appear in the body.
    d.setCashier(cp("Сидоров"), "7707083893");
    EXPECT_EQ(blocks(d.bodyBlocks()), (std::vector<Block>{{2, kLeft, {"КАССИР\tСидоров"}},
                                                          {2, kLeft, {std::string("\t") + kTimeText}}}));
}

TEST(DocIdentity, FiscalSignOfSixBytesAndResetKeepsTypeAndCopyMark) {
    FsCloseDoc d;
    // The sign is read high byte first from the last four of the six bytes, giving 0x12345678. The
    // explicit length is needed because the literal begins with zero bytes and would otherwise be
    // taken as empty.
    d.fillFromTlvs({Tlv(tag::kFiscalSign, Bytes("\x00\x00\x12\x34\x56\x78", 6)), u32(tag::kDocNumber, 77),
                    text(tag::kFsNumber, " 9999078900001234 "), u32(tag::kShiftNumber, 0x10005)},
                   false);
    EXPECT_EQ(d.fiscalSign, 0x12345678u);
    EXPECT_EQ(d.docNumber, 77u);
    EXPECT_EQ(d.fsNumber, "9999078900001234");
    // The shift number keeps the low 16 bits: 0x10005 is 65541, and 65541 - 65536 = 5.
    EXPECT_EQ(d.shiftNumber, 5);
    d.markCopy();
    d.setPrintMode(1);
    // Reset clears the identity and puts the print mode back to 2, but the copy mark and document
    // type stay, so a copy that is refilled after a reset is still a copy.
    d.reset();
    EXPECT_EQ(d.docNumber, 0u);
    EXPECT_EQ(d.fiscalSign, 0u);
    EXPECT_TRUE(d.fsNumber.empty());
    EXPECT_EQ(d.printMode, 2);
    EXPECT_EQ(d.isCopy, 1);
    EXPECT_EQ(d.docType, 6);
}

}  // namespace
