// Printed layout and TLV intake of the registration and re-registration
// reports. Expected lines are written from the reports' layout.

#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "fiscal/reg_docs.h"
#include "codec/tlv_tags.h"

using namespace doctest;

namespace {

// These flags are compared whole with the ones each block reports. kCentreBold is kCentre plus
// 0x08000000, so 0x04000000 becomes 0x0C000000.
constexpr std::uint32_t kLeft = 0x01000000, kRight = 0x02000000, kCentre = 0x04000000, kCentreBold = 0x0C000000;

class RegDocTest : public MoscowTime {
protected:
    // A template because both RegDoc and ReRegDoc need it. It writes the fields directly,
    // bypassing TLV intake, and leaves the cashier, work modes, tax systems, usage flags and
    // change reasons untouched, so a test sets just those whose lines it checks.
    template <class Doc>
    static void fill(Doc& d) {
        CoreRegData& r = d.regData;
        r.userName = cp("ООО Ромашка");
        r.userInn = "7707083893";
        r.settlementAddress = cp("Москва, ул. Ленина, 1");
        r.settlementPlace = cp("Магазин");
        r.ofdInn = "7704211201";
        r.ofdName = cp("ООО ОФД");
        r.taxAuthoritySite = "www.nalog.gov.ru";
        r.senderEmail = "kkt@example.ru";
        r.regNumber = "0000000001012345";
        r.serialNumber = "00000000381000012345";
        r.kktVersion = "012";
        r.kktFormatVersion = 4;
        r.fsFormatVersion = 4;
        r.formatVersion = 4;
        r.keyResource = 365;
        d.docNumber = 1;
        // Above 2147483647, so printing it as a signed 32-bit number would give a negative value
        // and fail the footer test.
        d.fiscalSign = 3021546301u;
        d.fsNumber = "9999078900001234";
        d.docTime = kTime;
    }
};

// The label rule differs from doctext::cashierLine. A name that begins with the word gets a
// leading space instead of the label, while "Ёжиков кассир", with the word at the end, still gets
// КАССИР in front.
TEST_F(RegDocTest, HeaderWithCashierLabelRules) {
    RegDoc d;
    fill(d);
    const std::vector<std::string> base{"ООО Ромашка", "ИНН 7707083893", "Москва, ул. Ленина, 1", "МЕСТО РАСЧЕТОВ Магазин"};
    struct Case {
        const char* name;
        const char* line;  // nullptr: no cashier line
    } cases[] = {
        {"Иванов", "КАССИР Иванов"},
        {"кассир Петрова", " кассир Петрова"},
        {"Ёжиков кассир", "КАССИР Ёжиков кассир"},
        {"", nullptr},
    };
    // One document serves every row: headerBlocks must build its lines from the current fields,
    // with nothing left over from the previous cashier.
    for (const Case& c : cases) {
        d.regData.cashierName = cp(c.name);
        std::vector<std::string> lines = base;
        if (c.line) lines.push_back(c.line);
        lines.push_back("Отчет о рег.");
        EXPECT_EQ(blocks(d.headerBlocks()), (std::vector<Block>{{2, kCentre, lines}})) << c.name;
    }
}

// The copy mark belongs to the title's own line, after an embedded newline, so it is not a
// separate entry. An empty settlement place drops its whole line, label included.
TEST_F(RegDocTest, CopyOfAReRegistrationHasTheCopyMark) {
    ReRegDoc d;
    fill(d);
    d.regData.settlementPlace.clear();
    d.markCopy();
    EXPECT_EQ(blocks(d.headerBlocks()),
              (std::vector<Block>{{2, kCentre,
                                   {"ООО Ромашка", "ИНН 7707083893", "Москва, ул. Ленина, 1", "Отчет о перерег.\n(КОПИЯ)"}}}));
}

TEST_F(RegDocTest, BodyOfAnOnlineRegistration) {
    RegDoc d;
    fill(d);
    d.regData.workModes = workmode::Automatic | workmode::Encryption;
    d.regData.automatNumber = "A-17";
    // Bits 0 and 1 select two tax systems, which share one line joined by a comma.
    d.regData.taxSystems = 0x03;
    d.regData.usageFlags = 0x4 | 0x20;
    EXPECT_EQ(blocks(d.bodyBlocks()),
              (std::vector<Block>{
                  {2, kRight, {kTimeText, "АВТ.РЕЖ", "ШФД"}},
                  {2, kLeft,
                   {"ИНН ОФД\t7704211201", "ОФД\tООО ОФД", "САЙТ ФНС\twww.nalog.gov.ru",
                    "ЭЛ.АДР.ОТПРАВИТЕЛЯ\tkkt@example.ru", "АВТОМАТ\tA-17", "СНО\tОСН, УСН доход"}},
                  {2, kRight, {"АС БСО", "ККТ ДЛЯ ИНТЕРНЕТ"}},
              }));
}

// The operator, site and sender fields are still filled by fill(), so it is the mode bit, not
// missing data, that removes the whole left block.
TEST_F(RegDocTest, AutonomousRegistrationPrintsNoOperatorLines) {
    RegDoc d;
    fill(d);
    d.regData.workModes = workmode::Autonomous;
    EXPECT_EQ(blocks(d.bodyBlocks()), (std::vector<Block>{{2, kRight, {kTimeText, "АВТОНОМНО"}}}));
}

TEST_F(RegDocTest, ReRegistrationBodyNamesTheReasons) {
    ReRegDoc d;
    fill(d);
    // 0x0B is binary 1011, bits 0, 1 and 3. A reason is printed as its bit index plus one, hence
    // 1, 2, 4.
    d.regData.changeReasons = 0x0B;
    const auto b = blocks(d.bodyBlocks());
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b.back(), (Block{2, kRight, {"ИЗМ. СВЕД. О ККТ\t1, 2, 4"}}));
}

TEST_F(RegDocTest, FooterPrintsTheThreeFormatVersionsAndTheIdentity) {
    RegDoc d;
    fill(d);
    EXPECT_EQ(blocks(d.footerBlocks()),
              (std::vector<Block>{
                  {2, kCentreBold,
                   {"ФФД ККТ\t1.2", "ФФД ФН\t1.2", "Номер версии формата ФД\t1.2", "ВЕР.ККТ\t012", "РН ККТ\t0000000001012345",
                    "ЗН ККТ\t00000000381000012345", "РЕСУРС КЛЮЧЕЙ\t365", "ФД 1\tФН 9999078900001234"}},
                  {3, kCentreBold, {"ФП 3021546301"}},
              }));
}

// Two conditions must hold before counters print: the document is a re-registration and it has a
// change reason. The plain registration gets a reason and still prints none.
TEST_F(RegDocTest, CountersOnlyForAReRegistrationWithAReason) {
    const Tlv counters = Tlv().setStlv(tag::kFsCounters, {u32(tag::kReceiptCount, 6)});
    RegDoc reg;
    reg.fillFromTlvs({counters, u32(tag::kChangeReasons, 1)}, false);
    EXPECT_TRUE(reg.counterBlocks(false).empty());

    ReRegDoc rereg;
    rereg.fillFromTlvs({counters}, false);
    EXPECT_EQ(rereg.counters.receiptsCount, 6u);
    EXPECT_TRUE(rereg.counterBlocks(false).empty());
    // Passing false adds to what the document already holds. The receipt count from the previous
    // call must survive for the 6 to be printed below.
    rereg.fillFromTlvs({u32(tag::kChangeReasons, 0x4)}, false);
    const auto b = blocks(rereg.counterBlocks(false));
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(b[0].lines, (std::vector<std::string>{"Счетчики итогов ФН"}));
    EXPECT_EQ(b[1].lines, (std::vector<std::string>{"ВСЕГО ЧЕКОВ\t6"}));

    // The receipt label is chosen when the blocks are built, so changing the flag renames the line
    // without refilling the counters.
    rereg.regData.usageFlags = usage::StrictForms;
    EXPECT_EQ(blocks(rereg.counterBlocks(false))[1].lines, (std::vector<std::string>{"ВСЕГО БСО\t6"}));

    rereg.reset();
    EXPECT_EQ(rereg.counters.receiptsCount, 0u);
    EXPECT_EQ(rereg.regData.changeReasons, 0u);
}

TEST_F(RegDocTest, TlvsFillTheRegistrationDataAndTheIdentity) {
    // The padded user name and storage number check that text values are trimmed on intake.
    ReRegDoc d;
    Bytes printNow;
    const Bytes block = serialize(TlvList{text(tag::kUserName, " ООО Лютик "), text(tag::kOfdName, "ОФД"),
                                          flag(tag::kAutonomousMode, true), u32(tag::kDocNumber, 9),
                                          Tlv().setUnixTime(tag::kDateTime, kTime), text(tag::kFsNumber, "9999 ")});
    EXPECT_EQ(d.acceptHostTlvs(block, printNow), rc::Ok);
    EXPECT_EQ(cp866::toUtf8(d.regData.userName), "ООО Лютик");
    EXPECT_TRUE(d.regData.autonomous());
    EXPECT_EQ(d.docNumber, 9u);

    // The block has no fiscal sign, so it is set by hand to show that makeRegData takes the
    // identity from the document as well as the registration fields.
    d.fiscalSign = 55;
    const RegData r = d.makeRegData();
    EXPECT_EQ(cp866::toUtf8(r.userName), "ООО Лютик");
    EXPECT_EQ(r.docNumber, 9u);
    EXPECT_EQ(r.docTime, kTime);
    EXPECT_EQ(r.fsNumber, "9999");
    EXPECT_EQ(r.fiscalSign, 55u);

    // Three bytes end inside the first TLV, so the block cannot be parsed.
    EXPECT_EQ(d.acceptHostTlvs(block.substr(0, 3), printNow), rc::BadData);
}

}  // namespace
