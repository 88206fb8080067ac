// The virtual printer's fonts against the register's layout: the columns the
// register lays out fill a line of either paper without a break, and the
// documents of a fiscal day on the default 58 mm paper have no broken line.
#include "receipts_sim/receipt_sim_fixture.h"

#include <fstream>

#include "picture_util.h"
#include "print/print_style.h"

using namespace receiptsim;

namespace {

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ReceiptLayout, TheRegistersColumnsFitBothPapers) {
    struct Case {
        const char* name;
        std::uint32_t paperMm;
        std::uint32_t font;  // style font field: 2 large (font A), 0 small (font B)
        char escMode;        // ESC ! for that font
        int lineDots;
    } cases[] = {
        {"58 mm, font A", 58, 2, 0x00, vprinter::kNarrowLineDots},
        {"58 mm, font A bold", 58, 2, 0x08, vprinter::kNarrowLineDots},
        {"58 mm, font B", 58, 0, 0x01, vprinter::kNarrowLineDots},
        {"80 mm, font A", 80, 2, 0x00, vprinter::kWideLineDots},
        {"80 mm, font B", 80, 0, 0x01, vprinter::kWideLineDots},
    };
    for (const auto& c : cases) {
        PrintStyle style;
        style.setPaperWidth(c.paperMm);
        style.setFont(c.font);
        const int columns = style.charsPerLine();
        Bytes stream{'\x1B', '!', c.escMode};
        stream += Bytes(static_cast<std::size_t>(columns), '\xDB');  // full blocks
        stream += "\n\x1Bi";
        const auto r = pngtest::render(stream, c.lineDots);
        ASSERT_EQ(r.pages.size(), 1u) << c.name;
        EXPECT_EQ(r.wrappedLines, 0) << c.name << ": " << columns << " columns";
        EXPECT_LE(pngtest::inkBox(r.pages[0]).width(), c.lineDots) << c.name;
    }
    // One more than a line holds does break: the counter sees breaks.
    const auto over = pngtest::render(Bytes(35, '\xDB') + "\n\x1Bi", vprinter::kNarrowLineDots);
    EXPECT_EQ(over.wrappedLines, 1);
}

class DayOnNarrowPaper : public ReceiptSim {
protected:
    // Everything the printer received, drawn on 58 mm paper.
    pngtest::Rendered drawn() {
        (void)printed();  // the printer has taken everything sent so far
        return pngtest::render(readFile(sim.dir() + "/printer.bin"), vprinter::kNarrowLineDots);
    }
};

TEST_F(DayOnNarrowPaper, NoLineOfTheDaysDocumentsBreaks) {
    ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 1})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    ASSERT_EQ(exec(0xA3, regBlock(0, 0)).code, rc::Ok);
    ASSERT_EQ(exec(0x11, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x12).code, rc::Ok);

    ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
    const auto milk = goods("Молоко пастеризованное 3,2% 930 мл", 8950, 200000, vat::k20);
    const auto apples = goods("Яблоки", 24000, 50000, vat::k10);
    TlvList l{Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 1), milk.toTlv(),
              apples.toTlv(), Tlv().setMoney(tag::kElectronicSum, Amount::money(29900)),
              Tlv().setMoney(tag::kVat20Sum, Amount::money(2983)), Tlv().setMoney(tag::kVat10Sum, Amount::money(1091))};
    ASSERT_EQ(exec(0x07, serialize(l)).code, rc::Ok);
    const auto fin = exec(0x16, finishData(1, 29900));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);

    ASSERT_EQ(exec(0x18, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x19).code, rc::Ok);
    ASSERT_EQ(exec(0x13, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x14).code, rc::Ok);

    const auto r = drawn();
    EXPECT_GE(r.pages.size(), 5u);  // banner, registration, shift open, receipt, report, shift close
    EXPECT_EQ(r.wrappedLines, 0);
}

// A refused registration prints its four lines plainly, whatever style the
// document before it left in the printer.
TEST_F(DayOnNarrowPaper, ARefusedRegistrationPrintsPlainAndClose) {
    ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 1})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    ASSERT_EQ(exec(0xA3, regBlock(0, 0)).code, rc::Ok);
    const std::size_t pagesBefore = drawn().pages.size();

    Bytes block = regBlock(0, 0);
    block.replace(5, 12, pad("1234567890", 12));  // fails the taxpayer-number check
    ASSERT_EQ(exec(0xA2, admin(Bytes{2, 4, 1})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    block += Bytes{4, 0, 0, 0};                   // change reason 3
    ASSERT_EQ(exec(0xA3, block).code, rc::RegBadUserInn);

    const auto r = drawn();
    ASSERT_EQ(r.pages.size(), pagesBefore + 1);
    const auto box = pngtest::inkBox(r.pages.back());
    constexpr int kMargin = (vprinter::kNarrowPaperDots - vprinter::kNarrowLineDots) / 2;
    EXPECT_LT(box.left, kMargin + 8) << "left aligned: the ink starts in the first cell";
    EXPECT_LT(box.height(), 4 * 40) << "four lines at the normal spacing";
    EXPECT_EQ(r.wrappedLines, 0);
}

}  // namespace
