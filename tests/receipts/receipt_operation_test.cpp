// Receipt lines: reading the item TLVs, the field checks with their result
// codes, and the printed form of plain and marked lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "base/cp866.h"
#include "codec/tlv_tags.h"
#include "print/print_buffer.h"
#include "receipts/receipt_operation.h"

namespace {

// The tenth digit is a check digit: the weighted sum of the first nine is 279, and 279 mod 11 is
// 4, so this number holds. The cases with a bad INN use 1234567890, the same nine digits with a
// wrong last one.
const std::string kOrgInn = "1234567894";  // valid 10-digit taxpayer number
// Kept as a string of its own because a hex escape swallows the hex digits after it: in one
// literal, \x1d91EE06 would be read as a single escape. Joining the parts with + ends the escape
// after 1d.
const std::string kGs = "\x1d";

// Rendered lines are compared in CP866, while the literals here are UTF-8. Pure ASCII expectations
// such as "Milk" go without this call because both encodings agree there.
Bytes cp(const char* utf8) { return cp866::fromUtf8(utf8); }

// The block every line renders into: large font, left.
Bytes expectedRender(const std::vector<Bytes>& lines) {
    // The expected bytes are built with PrintBuffer too, so the tests compare texts, line order,
    // font and alignment without spelling out printer bytes. A change of the style that
    // renderLine() uses has to be repeated here.
    PrintStyle s;
    s.setFont(2);
    s.set(PrintStyle::kLeftBit);
    return PrintBuffer(lines, s).render(false);
}

// A line that passes every check: 10.00 x 3, VAT 20%, goods, full settlement.
SimpleReceiptOperation plainLine() {
    // Amounts are integers with a scale: money(1000) is 1000 kopecks and quantity(300000) is
    // 3.00000. The line comes to 3000 kopecks, and the 20% VAT held in it is 3000 * 20 / 120 =
    // 500. sum, vatSum and measureUnit are not set here, so a test that needs them sets them
    // itself.
    SimpleReceiptOperation op;
    op.name = "Milk";
    op.price = Amount::money(1000);
    op.quantity = Amount::quantity(300000);
    op.vatRate = vat::k20;
    op.paymentObject = 1;
    op.paymentMethod = 4;
    return op;
}

// Sets just the two phone lists, which is enough for agent sign 4. The second number is written
// with brackets and hyphens, so the "payment agent" case covers a formatted phone as well.
AgentData paymentAgentData() {
    AgentData d;
    d.agentPhones = {"+79001234567"};
    d.operatorPhones = {"+7(495)123-45-67"};
    return d;
}

// Agent lines are also checked for their supplier, so the agent cases call this to keep the
// supplier from being the cause of a refusal. A bad INN gives LineBadSupplierInn and missing data
// give LineNoSupplierData.
void withSupplier(SimpleReceiptOperation& op) {
    op.supplierInn = kOrgInn;
    op.supplierData = SupplierData{"Supplier LLC", {"+74951234567"}};
}

// Builds a complete line for sign 1. The bank agent cases start from it and spoil one field, so
// the code they expect can be traced to that field.
void withBankAgent(SimpleReceiptOperation& op) {
    op.agentSign = 1;
    AgentData d;
    d.agentPhones = {"+79001234567"};
    d.transferOperatorPhones = {"+79007654321"};
    d.operatorAddress = "Moscow";
    d.operatorInn = kOrgInn;
    d.operatorName = "Operator";
    d.agentOperation = "Transfer";
    op.agentData = d;
    withSupplier(op);
}

// The industry cases push this attribute and then break one field; a documentDate of 0 counts as
// no date. The reading test compares a parsed attribute with a fresh one from here, so repeated
// calls have to return equal values.
IndustryAttribute goodAttribute() {
    IndustryAttribute a;
    a.authorityId = "030";
    a.documentDate = textutil::parseLocalTime("14.11.2023", "%d.%m.%Y");  // a local midnight
    a.documentNumber = "123";
    a.attributeValue = "value";
    return a;
}

// One deviation from plainLine() and the code it must lead to. An expected rc::Ok also means that
// validate() and isValid() return true; other codes mean false.
struct LineCase {
    const char* what;
    std::function<void(SimpleReceiptOperation&)> change;
    rc::Code expected;
};

// Each case spoils a fresh valid line, so one fault accounts for one code. Where two faults are
// combined the case fixes the order of the checks: quantity 0 with an empty name must answer
// LineBadQuantity, not LineNotAllowed.
TEST(SimpleReceiptOperation, ValidationCodes) {
    // Several cases come in pairs around a limit. The line comes to 10.00 x 3 = 3000 kopecks, so
    // sums of 2999 and 3001 pass and 3002 is refused; names pass at 128 characters and fail at
    // 129. Amount(1000, 3000) is also three units, yet it is refused because its scale is 1000 and
    // not 100000.
    const std::vector<LineCase> cases = {
        {"valid", [](auto&) {}, rc::Ok},
        {"payment object 0", [](auto& o) { o.paymentObject = 0; }, rc::LineNotAllowed},
        {"payment object 28", [](auto& o) { o.paymentObject = 28; }, rc::LineNotAllowed},
        {"payment object 27", [](auto& o) { o.paymentObject = 27; }, rc::Ok},
        {"payment object 30", [](auto& o) { o.paymentObject = 30; }, rc::Ok},
        {"payment object 33", [](auto& o) { o.paymentObject = 33; }, rc::Ok},
        {"payment object 34", [](auto& o) { o.paymentObject = 34; }, rc::LineNotAllowed},
        {"payment method 0", [](auto& o) { o.paymentMethod = 0; }, rc::LineNotAllowed},
        {"payment method 8", [](auto& o) { o.paymentMethod = 8; }, rc::LineNotAllowed},
        {"quantity with three decimals", [](auto& o) { o.quantity = Amount(1000, 3000); }, rc::LineBadQuantity},
        {"quantity 0", [](auto& o) { o.quantity = Amount::quantity(0); }, rc::LineBadQuantity},
        {"quantity negative", [](auto& o) { o.quantity = Amount::quantity(-100000); }, rc::LineBadQuantity},
        {"no price", [](auto& o) { o.price.reset(); }, rc::LineNoPrice},
        {"negative price", [](auto& o) { o.price = Amount::money(-1); }, rc::LineBadPrice},
        {"sum one kopeck above", [](auto& o) { o.sum = Amount::money(3001); }, rc::Ok},
        {"sum one kopeck below", [](auto& o) { o.sum = Amount::money(2999); }, rc::Ok},
        {"sum two kopecks above", [](auto& o) { o.sum = Amount::money(3002); }, rc::LineBadPrice},
        {"quantity checked before the name", [](auto& o) { o.quantity = Amount::quantity(0); o.name.clear(); },
         rc::LineBadQuantity},
        {"empty name", [](auto& o) { o.name.clear(); }, rc::LineNotAllowed},
        {"empty name for an advance", [](auto& o) { o.name.clear(); o.paymentMethod = 3; }, rc::Ok},
        {"name of 128", [](auto& o) { o.name.assign(128, 'a'); }, rc::Ok},
        {"name of 129", [](auto& o) { o.name.assign(129, 'a'); }, rc::LineNotAllowed},
        {"VAT rate unset", [](auto& o) { o.vatRate = 0; }, rc::LineBadVatRate},
        {"VAT rate 13", [](auto& o) { o.vatRate = 13; }, rc::LineBadVatRate},
        {"VAT rate 22%", [](auto& o) { o.vatRate = vat::k22; }, rc::Ok},
        {"VAT rate 6", [](auto& o) { o.vatRate = 6; }, rc::Ok},
        {"agent sign 3 is no agent", [](auto& o) { o.agentSign = 3; }, rc::Ok},
        {"agent sign 16 with data", [](auto& o) { o.agentSign = 16; o.agentData = paymentAgentData(); withSupplier(o); },
         rc::LineAgentMismatch},
        {"agent sign 16 without data", [](auto& o) { o.agentSign = 16; withSupplier(o); }, rc::Ok},
        {"agent sign 4 without data", [](auto& o) { o.agentSign = 4; withSupplier(o); }, rc::LineAgentMismatch},
        {"payment agent", [](auto& o) { o.agentSign = 4; o.agentData = paymentAgentData(); withSupplier(o); }, rc::Ok},
        {"payment agent without phones",
         [](auto& o) { o.agentSign = 8; o.agentData = AgentData{}; withSupplier(o); }, rc::LinePhonesEmpty},
        {"payment agent with empty phone entries only",
         [](auto& o) {
             o.agentSign = 4;
             o.agentData = paymentAgentData();
             // A list that holds nothing but empty strings counts as empty: the answer is
             // LinePhonesEmpty and not the LineFieldRule of a malformed number.
             o.agentData->operatorPhones = {"", ""};
             withSupplier(o);
         },
         rc::LinePhonesEmpty},
        {"phone without plus",
         [](auto& o) {
             o.agentSign = 4;
             o.agentData = paymentAgentData();
             // The first number is good, so the refusal can come only from the second one. It
             // shows that the check goes beyond the first entry of the list.
             o.agentData->agentPhones = {"+79001234567", "89001234567"};
             withSupplier(o);
         },
         rc::LineFieldRule},
        {"bank agent", [](auto& o) { withBankAgent(o); }, rc::Ok},
        {"bank agent without transfer operator phones",
         [](auto& o) { withBankAgent(o); o.agentData->transferOperatorPhones.clear(); }, rc::LinePhonesEmpty},
        {"bank agent with a bad operator INN",
         [](auto& o) { withBankAgent(o); o.agentData->operatorInn = "1234567890"; }, rc::LineFieldRule},
        {"bank agent without an operator INN",
         [](auto& o) { withBankAgent(o); o.agentData->operatorInn.clear(); }, rc::LineFieldRule},
        {"bank agent with an operator name of 65",
         [](auto& o) { withBankAgent(o); o.agentData->operatorName.assign(65, 'n'); }, rc::LineFieldRule},
        {"bank agent with an operation of 25",
         [](auto& o) { withBankAgent(o); o.agentData->agentOperation.assign(25, 'n'); }, rc::LineFieldRule},
        {"bank agent without address", [](auto& o) { withBankAgent(o); o.agentData->operatorAddress.clear(); },
         rc::LineFieldRule},
        {"agent with a bad supplier INN", [](auto& o) { withBankAgent(o); o.supplierInn = "1234567890"; },
         rc::LineBadSupplierInn},
        {"agent without supplier data", [](auto& o) { withBankAgent(o); o.supplierData.reset(); },
         rc::LineNoSupplierData},
        {"agent with an empty supplier name", [](auto& o) { withBankAgent(o); o.supplierData->supplierName.clear(); },
         rc::LineFieldRule},
        {"agent with no supplier phone", [](auto& o) { withBankAgent(o); o.supplierData->supplierPhones.clear(); },
         rc::LinePhonesEmpty},
        {"country code without declaration", [](auto& o) { o.countryCode = "643"; }, rc::LineFieldRule},
        {"declaration without country code", [](auto& o) { o.declaration = "10702010/011020/0012345"; },
         rc::LineFieldRule},
        {"country code of 4", [](auto& o) { o.countryCode = "6430"; o.declaration = "1"; }, rc::LineFieldRule},
        {"origin complete", [](auto& o) { o.countryCode = "643"; o.declaration = "10702010/011020/0012345"; },
         rc::Ok},
        {"industry attribute", [](auto& o) { o.industryAttributes.push_back(goodAttribute()); }, rc::Ok},
        {"industry authority 73",
         [](auto& o) { o.industryAttributes.push_back(goodAttribute()); o.industryAttributes[0].authorityId = "73"; },
         rc::LineFieldRule},
        {"industry authority 0",
         [](auto& o) { o.industryAttributes.push_back(goodAttribute()); o.industryAttributes[0].authorityId = "0"; },
         rc::LineFieldRule},
        {"industry attribute without date",
         [](auto& o) { o.industryAttributes.push_back(goodAttribute()); o.industryAttributes[0].documentDate = 0; },
         rc::LineFieldRule},
        {"industry attribute value of 257",
         [](auto& o) {
             o.industryAttributes.push_back(goodAttribute());
             o.industryAttributes[0].attributeValue.assign(257, 'v');
         },
         rc::LineFieldRule},
    };
    for (const auto& c : cases) {
        SimpleReceiptOperation op = plainLine();
        c.change(op);
        // A start value that no case expects. If validate() left the code untouched on success,
        // the rc::Ok cases would fail on it.
        rc::Code code = 999;
        EXPECT_EQ(op.validate(code), c.expected == rc::Ok) << c.what;
        EXPECT_EQ(code, c.expected) << c.what;
        // isValid() has to give the same verdict as validate(), so a check added to one path alone
        // shows up here.
        EXPECT_EQ(op.isValid(), c.expected == rc::Ok) << c.what;
    }
}

// A valid phone starts with a plus and may hold brackets and hyphens. The length limit lies
// between the two long samples: 19 characters with the plus pass, 20 do not.
TEST(SimpleReceiptOperation, Phones) {
    struct {
        const char* phone;
        bool valid;
    } cases[] = {
        {"+79001234567", true},   {"+7(900)123-45-67", true}, {"79001234567", false},
        {"+", false},             {"+0", false},              {"+1234567890123456789", false},  // 20
        {"+123456789012345678", true},                         // 19
        {"+7 900", true},  // the number ends at the space
        {"+abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidPhone(c.phone), c.valid) << c.phone;
}

// A step is one whole unit, 100000 in the quantity's scale, and a fractional part survives it:
// 2.50000 goes down to 1.50000, and two steps up give 3.50000.
TEST(SimpleReceiptOperation, QuantitySteps) {
    SimpleReceiptOperation op;
    op.decrementQuantity();
    EXPECT_EQ(op.quantity.value(), 100000);
    op.quantity = Amount::quantity(250000);
    op.decrementQuantity();
    EXPECT_EQ(op.quantity.value(), 150000);
    op.incrementQuantity();
    op.incrementQuantity();
    EXPECT_EQ(op.quantity.value(), 350000);
}

TEST(SimpleReceiptOperation, PriceSetters) {
    SimpleReceiptOperation op;
    op.setPrice(Amount::money(500));
    // The price must be present at this point, otherwise the next check would pass without showing
    // that setPrice() clears an earlier price.
    ASSERT_TRUE(op.hasPrice());
    // An amount with the wrong scale does not leave the old price standing: 5.000 in thousandths
    // is no money amount, and the line ends up without a price.
    op.setPrice(Amount(1000, 5000));
    EXPECT_FALSE(op.hasPrice());
    op.setPrice(Amount::money(-5));
    EXPECT_FALSE(op.hasPrice());
    // unitPrice() answers zero for a line without a price, so hasPrice() is what tells a missing
    // price from a price of 0.00.
    EXPECT_EQ(op.unitPrice(), Amount::money(0));
    op.setPriceOptional(Amount::money(7));
    EXPECT_EQ(op.unitPrice(), Amount::money(7));
}

// Feeds the records of one item, including an unknown tag and a malformed VAT rate, and checks
// which texts are trimmed: the supplier INN and the country code lose their blanks while the name
// keeps them.
TEST(SimpleReceiptOperation, ReadsTheItemRecords) {
    AgentData agent;
    agent.operatorName = "Op";
    agent.agentPhones = {"+7900", "+7901"};
    // The figures agree with each other: 45.50 x 1.500 = 68.25. The VAT rate is given an explicit
    // length of 2 because its second byte is zero and would otherwise end the literal.
    TlvList list = {
        Tlv().setByte(tag::kPaymentObject, 1),
        Tlv().setByte(tag::kPaymentMethod, 2),
        Tlv().setString(tag::kItemName, " Bread "),
        Tlv().setMoney(tag::kPrice, Amount::money(4550)),
        Tlv().setFvln(tag::kQuantity, Amount(1000, 1500)),
        Tlv().setByte(tag::kMeasureUnit, 11),
        Tlv(tag::kVatRate, Bytes("\x02\x00", 2)),  // two bytes read as 0
        Tlv().setMoney(tag::kItemSum, Amount::money(6825)),
        Tlv().setString(tag::kSupplierInn, " 1234567894 "),
        Tlv().setString(tag::kCountryCode, "643 "),
        Tlv().setByte(tag::kAgentSign, 4),
        agent.toStlv(),
        goodAttribute().toStlv(tag::kIndustryAttribute),
        goodAttribute().toStlv(tag::kIndustryAttribute),
        Tlv().setString(9999, "ignored"),
    };
    SimpleReceiptOperation op;
    // A value from before the call, to show that a record in the list overwrites it.
    op.name = "old";
    op.applyTlvList(list);
    EXPECT_EQ(op.paymentObject, 1);
    EXPECT_EQ(op.paymentMethod, 2);
    EXPECT_EQ(op.name, " Bread ");  // names are kept as sent
    EXPECT_EQ(op.price, Amount::money(4550));
    // The quantity keeps the scale it arrived with, 1500 in thousandths, and is not converted to
    // the 100000 scale. Turning that scale down is left to validate().
    EXPECT_EQ(op.quantity.scale(), 1000u);
    EXPECT_EQ(op.quantity.value(), 1500);
    EXPECT_EQ(op.measureUnit, std::optional<std::uint8_t>(11));
    EXPECT_EQ(op.vatRate, 0);
    EXPECT_EQ(op.sum, Amount::money(6825));
    EXPECT_EQ(op.supplierInn, "1234567894");
    EXPECT_EQ(op.countryCode, "643");
    ASSERT_TRUE(op.agentData);
    EXPECT_EQ(op.agentData->agentPhones, (PhoneList{"+7900", "+7901"}));
    EXPECT_EQ(op.agentData->operatorName, "Op");
    // A repeated industry attribute is appended, unlike the scalar records, which fill one field.
    EXPECT_EQ(op.industryAttributes.size(), 2u);
    EXPECT_EQ(op.industryAttributes[0], goodAttribute());
}

// Fills the optional fields too, so that a record lost or altered by toTlv() or applyTlvList()
// shows as a difference between the two items.
TEST(SimpleReceiptOperation, ToTlvReadsBackToTheSameLine) {
    SimpleReceiptOperation op = plainLine();
    withBankAgent(op);
    op.sum = Amount::money(3000);
    op.vatSum = Amount::money(500);
    op.measureUnit = 0;
    op.excise = Amount::money(12);
    // The country code and the declaration are set together because validate(), called at the end,
    // refuses one without the other.
    op.countryCode = "643";
    op.declaration = "D1";
    op.industryAttributes.push_back(goodAttribute());
    const Tlv item = op.toTlv();
    ASSERT_EQ(item.tag, tag::kItem);
    SimpleReceiptOperation back;
    back.applyTlvList(parseStlv(item));
    back.supplierInn = trimTlvText(back.supplierInn);
    // Comparing the written records covers what toTlv() writes, in its order, without a check per
    // field.
    EXPECT_EQ(back.toTlv(), item);
    rc::Code code = 999;
    EXPECT_TRUE(back.validate(code)) << code;
}

// ---- marked goods ----

Tlv markedGoods(const std::string& code, std::optional<std::uint8_t> unit = 0) {
    // The unit is optional, so the test below asks whether it is given and not whether it is
    // nonzero: the default 0 is a real unit, pieces, and is written.
    TlvList c = {Tlv().setString(tag::kMarkingCode, code)};
    if (unit) c.push_back(Tlv().setByte(tag::kMeasureUnit, *unit));
    return Tlv().setStlv(tag::kMarkedGoodsData, c);
}

// A valid marked line, 10.00 x 1 with payment object 33. The default code is an EAN-13 with a
// correct check digit: 4 + 6 * 3 = 22, and 8 more make 30.
ReceiptOperation markedLine(const std::string& code = "4600000000008") {
    ReceiptOperation op(plainLine());
    // plainLine() sells three, but a line with a fraction is accepted for a quantity of exactly
    // one, so the fraction cases need this value.
    op.quantity = Amount::quantity(100000);
    op.paymentObject = 33;
    op.applyTlv(markedGoods(code));
    return op;
}

// Takes numerators that do not make a proper fraction as well: 3/3 built here is treated by
// validate() as no fraction at all, which is why a quantity of 2 passes with it.
Tlv fractionTlv(std::int64_t n, std::int64_t d) {
    Fraction f;
    f.numerator = n;
    f.denominator = d;
    return f.toStlv();
}

// Has the shape of LineCase but takes a ReceiptOperation, because the changes here touch the
// marking code and the product code and go through applyTlv().
struct MarkedCase {
    const char* what;
    std::function<void(ReceiptOperation&)> change;
    rc::Code expected;
};

// A marked line skips the amount checks of a plain one: a missing price and a quantity in
// thousandths both pass. The exception is a fraction, which still requires a quantity of one.
TEST(ReceiptOperation, ValidationCodes) {
    // While marking data are held, their unit is the one that counts: clearing it is refused even
    // if the line has a unit of its own. Units 99 and 255 are the contrast pair, the first refused
    // and the second accepted.
    const std::vector<MarkedCase> cases = {
        {"valid EAN-13", [](auto&) {}, rc::Ok},
        {"GS1 DataMatrix",
         [](auto& o) { o.applyTlv(markedGoods("0104600000000008215abcDEF" + kGs + "91EE06" + kGs + "92dGVzdA==")); },
         rc::Ok},
        {"amounts are left to the storage", [](auto& o) { o.price.reset(); o.quantity = Amount(1000, 5); }, rc::Ok},
        {"common checks still apply", [](auto& o) { o.vatRate = 0; }, rc::LineBadVatRate},
        {"fraction with pieces", [](auto& o) { o.applyTlv(fractionTlv(1, 3)); }, rc::Ok},
        {"fraction with kilograms",
         [](auto& o) { o.applyTlv(fractionTlv(1, 3)); o.applyTlv(Tlv().setByte(tag::kMeasureUnit, 11)); },
         rc::LineMeasureUnitSet},
        {"fraction with quantity 2",
         [](auto& o) { o.applyTlv(fractionTlv(1, 3)); o.quantity = Amount::quantity(200000); }, rc::LineBadQuantity},
        {"improper fraction is not a fraction",
         [](auto& o) { o.applyTlv(fractionTlv(3, 3)); o.quantity = Amount::quantity(200000); }, rc::Ok},
        {"GS1.M product code without marking",
         [](auto& o) { o.markingCode.reset(); o.productCode = ProductCode{tag::kCodeGs1M, "x"}; o.measureUnit = 0; },
         rc::LineBadMarkingCode},
        {"short marking product code without marking",
         [](auto& o) {
             o.markingCode.reset();
             o.productCode = ProductCode{tag::kCodeShortMark, "x"};
             // The unit was held by the marking data that have just been dropped, so the line gets
             // one of its own. The expected code then speaks of the missing marking and not of the
             // unit.
             o.measureUnit = 0;
         },
         rc::LineBadMarkingCode},
        {"EAN-13 product code without marking",
         [](auto& o) { o.markingCode.reset(); o.productCode = ProductCode{tag::kCodeEan13, "x"}; o.measureUnit = 0; },
         rc::Ok},
        {"product code of an unknown kind", [](auto& o) { o.productCode = ProductCode{1310, "x"}; },
         rc::LineFieldRule},
        {"product code F.6", [](auto& o) { o.productCode = ProductCode{tag::kCodeF6, "x"}; }, rc::Ok},
        {"marking data without a code", [](auto& o) { o.markingCode = MarkingCode{}; o.markingCode->unit = 0; },
         rc::LineBadMarkingCode},
        {"measure unit from the marking code missing", [](auto& o) { o.markingCode->unit.reset(); },
         rc::LineFieldRule},
        {"measure unit 99", [](auto& o) { o.applyTlv(Tlv().setByte(tag::kMeasureUnit, 99)); }, rc::LineFieldRule},
        {"measure unit 255", [](auto& o) { o.applyTlv(Tlv().setByte(tag::kMeasureUnit, 255)); }, rc::Ok},
        {"line unit alone does not count while marking data are held",
         [](auto& o) { o.markingCode->unit.reset(); o.measureUnit = 0; }, rc::LineFieldRule},
    };
    for (const auto& c : cases) {
        ReceiptOperation op = markedLine();
        c.change(op);
        rc::Code code = 999;
        EXPECT_EQ(op.validate(code), c.expected == rc::Ok) << c.what;
        EXPECT_EQ(code, c.expected) << c.what;
    }
}

// A record that belongs to marking creates the marking data when it arrives first, so a host may
// send it ahead of the code. A new operation per tag keeps one record from hiding the failure of
// the next.
TEST(ReceiptOperation, MarkingTagsEngageTheMarkingCode) {
    const std::uint16_t tags[] = {tag::kFraction,      tag::kMarkCheckResult, tag::kMarkRequestResult,
                                  tag::kMarkCheckSign, tag::kMeasureUnit,     tag::kMarkResponse,
                                  tag::kMarkRequestTime};
    for (std::uint16_t t : tags) {
        ReceiptOperation op;
        // A fraction is a structure with records inside, so it cannot be a single byte like the
        // other tags in the list.
        op.applyTlv(t == tag::kFraction ? fractionTlv(1, 2) : Tlv().setByte(t, 1));
        EXPECT_TRUE(op.markingCode.has_value()) << t;
    }
    // The counterpart of the loop: these two texts by themselves must not create marking data,
    // since validation would then ask for a code.
    ReceiptOperation op;
    op.applyTlv(Tlv().setString(tag::kMarkControlCode, "ok"));
    op.applyTlv(Tlv().setString(tag::kFractionText, "1/2"));
    EXPECT_FALSE(op.markingCode.has_value());
}

TEST(ReceiptOperation, ReadsAWrappedLineAndCopiesTheCheckResult) {
    ReceiptOperation op;
    op.name = "stale";
    // The item stands last, so the marking data applied before it are lost along with the stale
    // name.
    op.applyTlvList({markedGoods("4600000000008", 0), plainLine().toTlv()});
    // The wrapped 1059 replaces everything given before it.
    EXPECT_FALSE(op.markingCode.has_value());
    EXPECT_EQ(op.name, "Milk");
    // The result is stored in two places, on the line, where checkMark() reads it, and in the
    // marking data, which this record creates anew.
    op.applyTlv(Tlv().setByte(tag::kMarkCheckSign, 15));
    EXPECT_EQ(op.checkResult, 15);
    ASSERT_TRUE(op.markingCode);
    EXPECT_EQ(op.markingCode->checkResult, 15);
}

// ---- printed form ----

TEST(RenderLine, PlainLine) {
    // With no sum or VAT given, the printed figures are computed: 10.00 x 3 = 30.00, and 30.00 *
    // 20 / 120 = 5.00.
    SimpleReceiptOperation op = plainLine();
    op.measureUnit = 0;
    EXPECT_EQ(op.renderLine(), expectedRender({
                                   cp("Т\tПОЛНЫЙ РАСЧЕТ"),
                                   "Milk",
                                   cp("10.00x3.00000 шт.\t=30.00"),
                                   cp("НДС 20%\t5.00"),
                               }));
}

TEST(RenderLine, OptionalLines) {
    SimpleReceiptOperation op = plainLine();
    // A given sum and VAT are printed as they are. Computed ones would read 30.00 and 5.00, so
    // 30.01 and 1.23 show that the given values win.
    op.sum = Amount::money(3001);
    op.vatSum = Amount::money(123);
    op.itemAttribute = "extra";
    op.excise = Amount::money(250);
    op.countryCode = "643";
    op.declaration = "DECL";
    op.paymentObject = 4;
    op.paymentMethod = 1;
    EXPECT_EQ(op.renderLine(), expectedRender({
                                   cp("У\tПРЕДОПЛАТА 100%"),
                                   "Milk",
                                   "10.00x3.00000\t=30.01",
                                   cp("НДС 20%\t1.23"),
                                   "extra",
                                   cp("АКЦИЗ\t2.50"),
                                   cp("КОД СТРАНЫ\t643"),
                                   cp("ДЕКЛАРАЦИЯ\tDECL"),
                               }));
}

TEST(RenderLine, AdvanceWithoutNameAndUnknownCodes) {
    SimpleReceiptOperation op = plainLine();
    op.name.clear();
    op.paymentMethod = 3;
    // An object code without a name leaves the left half of the first line blank but keeps the
    // tab, so the settlement name stays on the right. The empty item name, in contrast, drops its
    // whole line.
    op.paymentObject = 28;
    op.vatRate = 6;
    op.countryCode = "643";  // no declaration: no origin lines
    EXPECT_EQ(op.renderLine(), expectedRender({
                                   cp("\tАВАНС"),
                                   "10.00x3.00000\t=30.00",
                                   cp("БЕЗ НДС\t"),
                               }));
}

TEST(RenderLine, UnsetVatRatePrintsTheUnknownMarker) {
    SimpleReceiptOperation op = plainLine();
    op.vatRate = 0;
    op.paymentMethod = 9;
    // Unit 255 is accepted but has no name, so the blank in front of the unit is still printed. A
    // line with no unit at all prints no blank, as in the case above.
    op.measureUnit = 255;
    EXPECT_EQ(op.renderLine(), expectedRender({
                                   cp("Т\t"),
                                   "Milk",
                                   "10.00x3.00000 \t=30.00",
                                   "\t-0.01",
                               }));
}

TEST(RenderLine, MarkedLineWithCheckResultAndText) {
    ReceiptOperation op = markedLine();
    // The mark line joins the check result and the control text: 15 gives [M+], followed by a
    // blank and OK123. The VAT is 10.00 * 20 / 120 = 1.666..., rounded to 1.67.
    op.applyTlv(Tlv().setByte(tag::kMarkCheckSign, 15));
    op.applyTlv(Tlv().setString(tag::kMarkControlCode, "OK123"));
    EXPECT_EQ(op.renderLine(), expectedRender({
                                   cp("ТМ\tПОЛНЫЙ РАСЧЕТ"),
                                   "Milk",
                                   cp("10.00x1.00000 шт.\t=10.00"),
                                   "\t[M+] OK123",
                                   cp("НДС 20%\t1.67"),
                               }));
}

// Works on checkResult alone, with no marking code on the line. Results 2 and 255 give no mark,
// and 15 is the one sample that gives [M+].
TEST(RenderLine, CheckMarks) {
    struct {
        std::uint8_t result;
        const char* mark;
    } cases[] = {{0, "[M]"},  {3, "[M]"},   {16, "[M]"}, {19, "[M]"}, {1, "[M-]"}, {5, "[M-]"},
                 {7, "[M-]"}, {17, "[M-]"}, {15, "[M+]"}, {2, ""},    {255, ""}};
    for (const auto& c : cases) {
        ReceiptOperation op;
        op.checkResult = c.result;
        EXPECT_EQ(op.checkMark(), c.mark) << int(c.result);
    }
    // The text is added even when the result gives no mark, and its leading blank stays.
    ReceiptOperation op;
    op.checkResult = 2;
    op.checkText = "T";
    EXPECT_EQ(op.checkMark(), " T");
}

TEST(RenderLine, MarkedLineWithoutAMarkHasNoMarkLine) {
    ReceiptOperation op = markedLine();
    // With neither a mark nor a text there is nothing to print, so the line is left out and not
    // printed empty.
    op.applyTlv(Tlv().setByte(tag::kMarkCheckSign, 2));
    EXPECT_EQ(op.renderLine(), expectedRender({
                                   cp("ТМ\tПОЛНЫЙ РАСЧЕТ"),
                                   "Milk",
                                   cp("10.00x1.00000 шт.\t=10.00"),
                                   cp("НДС 20%\t1.67"),
                               }));
}

TEST(RenderLine, FractionalLine) {
    ReceiptOperation op = markedLine();
    op.applyTlv(fractionTlv(1, 4));
    // A quarter of 10.00 is set as the sum by hand; the quantity column still shows 1.00000. The
    // VAT follows the sum: 2.50 * 20 / 120 = 0.4166..., printed as 0.42.
    op.sum = Amount::money(250);
    EXPECT_EQ(op.renderLine(), expectedRender({
                                   cp("ТМ\tПОЛНЫЙ РАСЧЕТ"),
                                   "Milk",
                                   cp("10.00x1.00000 шт.\t=2.50"),
                                   cp("ДРОБЬ 1/4\t[M]"),
                                   cp("НДС 20%\t0.42"),
                               }));
    // Without a mark the fraction moves to the right column. With one, the fraction stands next to
    // its caption on the left and the mark takes the right.
    op.applyTlv(Tlv().setByte(tag::kMarkCheckSign, 2));
    EXPECT_EQ(op.renderLine(), expectedRender({
                                   cp("ТМ\tПОЛНЫЙ РАСЧЕТ"),
                                   "Milk",
                                   cp("10.00x1.00000 шт.\t=2.50"),
                                   cp("ДРОБЬ\t1/4"),
                                   cp("НДС 20%\t0.42"),
                               }));
}

TEST(Tables, NamesAndUnits) {
    EXPECT_EQ(paymentObjectName(33), cp("ТМ"));
    EXPECT_EQ(paymentObjectName(28), "");
    EXPECT_EQ(paymentObjectName(29), "");
    EXPECT_EQ(paymentMethodName(7), cp("ОПЛАТА КРЕДИТА"));
    EXPECT_EQ(paymentMethodName(0), "");
    // Counts over the whole byte range, so a unit added to or removed from the table fails the
    // test even if no other case names it. The loop variable is an int because a uint8_t would
    // wrap before reaching 256.
    int accepted = 0;
    for (int u = 0; u < 256; ++u) accepted += isMeasureUnit(static_cast<std::uint8_t>(u)) ? 1 : 0;
    EXPECT_EQ(accepted, 24);
    EXPECT_EQ(measureUnitName(255), "");
    EXPECT_EQ(measureUnitName(50), cp("кВт*ч"));
    // An agent sign is a single bit from 1 to 64. Two bits together, such as 3, and the top bit
    // 128 are not signs.
    for (int s : {1, 2, 4, 8, 16, 32, 64}) EXPECT_TRUE(isAgentSign(static_cast<std::uint8_t>(s)));
    for (int s : {0, 3, 128, 255}) EXPECT_FALSE(isAgentSign(static_cast<std::uint8_t>(s)));
}

}  // namespace
