// The virtual fiscal storage's own logic, driven request by request.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "fs/fs_sign.h"
#include "ofd/ofd_wire.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

using namespace fstest;
namespace tlv = fssim::tlv;

namespace {

// Shared by the storage options and by the test that recomputes a sign, so the two must use this
// same constant.
const Bytes kKey = "test storage key";

// Used for each opening of the storage, so a reopened one gets the same number and key as before.
fssim::FsStorageOptions options() {
    fssim::FsStorageOptions o;
    o.fsNumber = "9999078900004321";
    o.signKey = kKey;
    // Bare receipts (payments, no items): these tests are about counters,
    // the archive and signs; the receipt check has tests of its own.
    o.checkReceipts = false;
    return o;
}

// Returns 0 for an absent tag, so an expected 0 would not tell a missing record from a zero one.
std::uint64_t vlnOf(const std::vector<tlv::Record>& recs, std::uint16_t t) {
    const auto* r = tlv::find(recs, t);
    return r ? tlv::readVln(r->value) : 0;
}
// An absent tag gives 0xFFFFFFFF, a value none of the tests expects, so a missing record cannot
// pass for a zero.
std::uint32_t u32Of(const std::vector<tlv::Record>& recs, std::uint16_t t) {
    const auto* r = tlv::find(recs, t);
    return r ? tlv::readU32(r->value) : 0xFFFFFFFF;
}
// Opens a record whose value is itself a list of records. An absent tag gives an empty list, and
// lookups in it then return the defaults of vlnOf() and u32Of().
std::vector<tlv::Record> children(const std::vector<tlv::Record>& recs, std::uint16_t t) {
    std::vector<tlv::Record> out;
    if (const auto* r = tlv::find(recs, t)) tlv::parse(r->value, out);
    return out;
}

// Gives each test a new storage in its own folder. The helpers lead it to a known point:
// fiscalise() makes document 1 and openShift() document 2, and the numbers and dates expected in
// the tests count from there.
class FsStorageTest : public ::testing::Test {
protected:
    // Requests carry local date-times without a zone, while documents hold Unix time. Fixing the
    // zone to UTC makes the expected seconds the same on any machine; tzset() makes the C library
    // take the new value.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        fs = std::make_unique<FsStorage>(dir.str(), options());
        ASSERT_TRUE(fs->ok()) << fs->error();
    }
    // The old storage must go first: a folder admits one storage at a time, and assigning the new
    // one directly would construct it while the old one still held the folder.
    void reopen() {
        fs.reset();
        fs = std::make_unique<FsStorage>(dir.str(), options());
    }
    // Built anew on each call, so it refers to the current storage even after reopen().
    Driver d() { return Driver{*fs}; }

    // A failed ASSERT here leaves only the helper; the test itself goes on to its next line.
    void fiscalise() { ASSERT_EQ(d().registerFs(dt(2026, 3, 1, 9, 0)).code, ans::kOk); }
    // Opens shift 1 at 08:00 on 2 March. The limit of 24 hours and the earliest time for a receipt
    // are counted from this moment.
    void openShift() { ASSERT_EQ(d().openShift(dt(2026, 3, 2, 8, 0)).code, ans::kOk); }

    // Declared before fs, so the storage is destroyed first and its folder outlives it.
    testsupport::TempDir dir;
    std::unique_ptr<FsStorage> fs;
};

// Also used for the VAT amounts of a receipt, which have the same encoding as payments but do not
// count towards the total paid.
Bytes payment(std::uint16_t t, std::uint64_t v) { return tlv::vln(t, v); }

// ---------------------------------------------------------------------------

TEST_F(FsStorageTest, FreshStorageAnswersItsIdentityAndWaitsForFiscalisation) {
    auto st = d().send(cmd::kStatus);
    ASSERT_EQ(st.code, ans::kOk);
    // 30 bytes: phase at 0, open document at 1, whether it has data at 2, warnings at 4, the
    // storage's number at 10 (16 bytes) and the last document number at 26.
    ASSERT_EQ(st.data.size(), 30u);
    EXPECT_EQ(st.data[0], 1);                          // ready for fiscalisation
    EXPECT_EQ(st.data.substr(10, 16), "9999078900004321");
    EXPECT_EQ(le::get32(st.data, 26), 0u);
    EXPECT_EQ(d().send(cmd::kNumber).data, "9999078900004321");
    EXPECT_EQ(d().send(cmd::kVersion).data.size(), 17u);
    EXPECT_EQ(d().send(cmd::kRelease).data.size(), 48u);
    EXPECT_EQ(d().send(cmd::kFormatVersions).data, Bytes("\x04\x04", 2));
    auto life = d().send(cmd::kValidity);
    // Three bytes of date (year, month, day), then the re-registrations left and the registrations
    // done. Zeros inside the literal are why its length is given.
    EXPECT_EQ(life.data, Bytes("\0\0\0\x0B\0", 5));    // no end date before registration, 11 re-registrations
    EXPECT_EQ(d().send(cmd::kMemory).data.size(), 8u);
    EXPECT_EQ(d().send(cmd::kShiftParams).data, Bytes(5, '\0'));
    EXPECT_EQ(d().send(cmd::kLabelsStatus).data.size(), 13u);
}

// A whole fiscal life: fiscalise, a shift of receipts of every operation
// type, a correction, close with counters that add up, a calculation report,
// a re-registration and the end of fiscal mode.
TEST_F(FsStorageTest, WholeFiscalLife) {
    // Document numbers run through the whole test: 1 registration, 2 shift opening, 3 to 8
    // receipts with the correction last, 9 shift close, 10 calculation report, 11 re-registration,
    // 12 end of fiscal mode.
    auto reg = d().registerFs(dt(2026, 3, 1, 9, 0), tlv::text(1048, "OOO Romashka") + tlv::text(1009, "Moscow"));
    ASSERT_EQ(reg.code, ans::kOk);
    // The answer is the document number and its sign, four bytes each.
    ASSERT_EQ(reg.data.size(), 8u);
    EXPECT_EQ(le::get32(reg.data, 0), 1u);
    auto st = d().send(cmd::kStatus).data;
    EXPECT_EQ(st[0], 3);
    auto life = d().send(cmd::kValidity).data;
    // The bytes read 29, 3, 1, 11, 1: three years from the registration date, with the first
    // registration counted as done but not taken from the eleven.
    EXPECT_EQ(life, Bytes("\x1d\x03\x01\x0b\x01", 5));  // 2029-03-01, 11 left, 1 done

    auto open = d().openShift(dt(2026, 3, 2, 8, 0));
    ASSERT_EQ(open.code, ans::kOk);
    // Shift number (2 bytes), document number (4) and sign (4).
    ASSERT_EQ(open.data.size(), 10u);
    EXPECT_EQ(le::get16(open.data, 0), 1);
    EXPECT_EQ(le::get32(open.data, 2), 2u);

    struct Sale {
        std::uint8_t op;
        std::uint64_t total;
        Bytes tlvs;
        bool correction;
    };
    // Amounts are in kopecks. Payment forms must add up to the total: in the first, 40000 cash and
    // 60000 electronic make 100000, while 16667 is VAT contained in it. The set touches each
    // operation, each payment form and each VAT line of the counters.
    const std::vector<Sale> sales = {
        {1, 100000, payment(1031, 40000) + payment(1081, 60000) + payment(1102, 16667), false},
        {1, 5000, payment(1031, 5000) + payment(1105, 5000), false},
        {2, 20000, payment(1081, 20000) + payment(1103, 1818), false},
        {3, 30000, payment(1215, 10000) + payment(1216, 20000) + payment(1106, 5000), false},
        {4, 1234, payment(1217, 1234) + payment(1104, 1234), false},
        {1, 7000, payment(1031, 7000) + payment(1107, 636) + tlv::byte(1173, 0), true},
    };
    std::uint16_t expectReceipt = 0;
    for (const auto& s : sales) {
        auto r = d().receipt(dt(2026, 3, 2, 10, 0), s.op, s.total, s.tlvs, s.correction);
        ASSERT_EQ(r.code, ans::kOk);
        // Receipts are numbered within the shift, and the correction takes the next number, 6,
        // like the others.
        EXPECT_EQ(le::get16(r.data, 0), ++expectReceipt);
    }
    auto shift = d().send(cmd::kShiftParams).data;
    // Open, shift 1, six receipts; both numbers have their low byte first.
    EXPECT_EQ(shift, Bytes("\x01\x01\x00\x06\x00", 5));

    // Counters of the shift, as the binary answer gives them.
    auto cnt = d().send(cmd::kCounters, Bytes(1, '\0'));
    ASSERT_EQ(cnt.code, ans::kOk);
    ASSERT_EQ(cnt.data.size(), 354u);
    EXPECT_EQ(le::get32(cnt.data, 2), 6u);
    // Operations count from 1 and blocks start after a 6-byte header: operation 1 at offset 6,
    // operation 2 at 82, operation 4 at 234.
    auto block = [&](int op) { return cnt.data.substr(6 + 76 * static_cast<std::size_t>(op - 1), 76); };
    // A block is a 4-byte count and twelve 6-byte amounts, 76 bytes together. Amount 6, for
    // example, starts at 4 + 36 = 40. Reading from the high byte down rebuilds the number.
    auto amount = [](const Bytes& b, int i) {
        std::uint64_t v = 0;
        for (int k = 5; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(b[4 + 6 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k)]);
        return v;
    };
    // The correction counts under its operation as well: two sales and one correction make 3, and
    // 100000 + 5000 + 7000 = 112000 in total, 40000 + 5000 + 7000 = 52000 in cash.
    EXPECT_EQ(le::get32(block(1), 0), 3u);
    EXPECT_EQ(amount(block(1), 0), 112000u);  // total
    EXPECT_EQ(amount(block(1), 1), 52000u);   // cash
    EXPECT_EQ(amount(block(1), 2), 60000u);   // electronic
    EXPECT_EQ(amount(block(1), 6), 16667u);   // VAT 20
    EXPECT_EQ(amount(block(1), 9), 5000u);    // turnover without VAT
    EXPECT_EQ(amount(block(1), 11), 636u);    // VAT 10/110
    EXPECT_EQ(amount(block(2), 2), 20000u);
    EXPECT_EQ(amount(block(2), 7), 1818u);
    EXPECT_EQ(amount(block(3), 3), 10000u);   // prepayment
    EXPECT_EQ(amount(block(3), 4), 20000u);   // credit
    EXPECT_EQ(amount(block(3), 10), 5000u);   // VAT 20/120
    EXPECT_EQ(amount(block(4), 5), 1234u);    // other form
    EXPECT_EQ(amount(block(4), 8), 1234u);    // turnover VAT 0
    // The corrections follow the four operation blocks: 6 + 4 * 76 = 310. They start with the
    // count of them all, then give a count and a 6-byte total for operation 1.
    const Bytes corr = cnt.data.substr(310);
    EXPECT_EQ(le::get32(corr, 0), 1u);
    EXPECT_EQ(le::get32(corr, 4), 1u);
    // Puts the 6-byte total together from its low four bytes and its high two.
    EXPECT_EQ(le::get32(corr, 8) + (std::uint64_t{le::get16(corr, 12)} << 32), 7000u);

    auto close = d().closeShift(dt(2026, 3, 2, 20, 0));
    ASSERT_EQ(close.code, ans::kOk);
    // As for the opening, shift number, document number and sign, plus one last byte of warnings.
    ASSERT_EQ(close.data.size(), 11u);
    const std::uint32_t closeDoc = le::get32(close.data, 2);
    EXPECT_EQ(closeDoc, 9u);

    // The close report carries the same sums as STLVs.
    auto doc = d().readDocument(closeDoc);
    EXPECT_EQ(u32Of(doc, 1111), 8u);  // open report, six receipts, close report
    EXPECT_EQ(u32Of(doc, 1118), 6u);
    // Documents 1 to 8 wait for the OFD; the close report does not count itself.
    EXPECT_EQ(u32Of(doc, 1097), 9u - 1u);
    auto shiftTotals = children(doc, 1194);
    EXPECT_EQ(u32Of(shiftTotals, 1134), 6u);
    auto income = children(shiftTotals, 1129);
    EXPECT_EQ(vlnOf(income, 1201), 112000u);
    EXPECT_EQ(vlnOf(income, 1136), 52000u);
    EXPECT_EQ(vlnOf(income, 1139), 16667u);
    auto corrections = children(shiftTotals, 1133);
    EXPECT_EQ(u32Of(corrections, 1144), 1u);
    EXPECT_EQ(vlnOf(children(corrections, 1145), 1201), 7000u);
    // Compares only the number of records in the two sets of totals, not their amounts.
    EXPECT_EQ(children(doc, 1157).size(), shiftTotals.size());

    // Calculation report with the shift closed: nothing acknowledged yet.
    ASSERT_EQ(d().send(cmd::kBeginCalcReport, dt(2026, 3, 3, 9, 0)).code, ans::kOk);
    auto calc = d().send(cmd::kCalcReport);
    ASSERT_EQ(calc.code, ans::kOk);
    // Number and sign (8 bytes), the count of unsent documents (4) and the date of the earliest of
    // them (3).
    ASSERT_EQ(calc.data.size(), 15u);
    // Nothing was sent, so documents 1 to 9 are waiting; the report itself is left out. The date
    // below is that of the registration, 1 March 2026.
    EXPECT_EQ(le::get32(calc.data, 8), 9u);
    EXPECT_EQ(calc.data.substr(12, 3), Bytes("\x1a\x03\x01", 3));

    // Re-registration with change reasons.
    ASSERT_EQ(d().send(cmd::kBeginRegistration, Bytes{2, 4}).code, ans::kOk);
    auto rereg = d().send(cmd::kRegistration, dt(2026, 3, 3, 10, 0) + regBlock(0x03, 0x00, 0x00, 0x0B, true));
    ASSERT_EQ(rereg.code, ans::kOk);
    EXPECT_EQ(le::get32(rereg.data, 0), 11u);
    // One of the eleven re-registrations is spent and two registrations are done.
    EXPECT_EQ(d().send(cmd::kValidity).data.substr(3), Bytes("\x0a\x02", 2));
    auto regResult = d().send(cmd::kRegistrationResult);
    // A re-registration's result has 64 bytes, four more than a first one's: the reasons stand at
    // 52 and push the number to 56 and the sign to 60.
    ASSERT_EQ(regResult.data.size(), 64u);
    EXPECT_EQ(le::get32(regResult.data, 52), 0x0Bu);
    EXPECT_EQ(le::get32(regResult.data, 56), 11u);
    EXPECT_EQ(le::get32(regResult.data, 60), le::get32(rereg.data, 4));
    EXPECT_EQ(d().send(cmd::kRegistrationResult, Bytes(1, '\1')).data.size(), 60u);
    // The request is a registration's number and a tag with its low byte first: 0x0426 is 1062.
    // Without the leading number, as in the next request, the latest registration answers, so 0x01
    // becomes 0x03.
    auto taxSystems = d().send(cmd::kRegistrationParam, Bytes("\x01\x26\x04", 3));  // first registration, 1062
    EXPECT_EQ(taxSystems.data, tlv::byte(1062, 0x01));
    EXPECT_EQ(d().send(cmd::kRegistrationParam, Bytes("\x26\x04", 2)).data, tlv::byte(1062, 0x03));
    EXPECT_EQ(d().send(cmd::kRegistrationParam, Bytes("\x39\x30", 2)).code, ans::kNoData);  // tag 12345

    // Closing fiscal mode.
    ASSERT_EQ(d().send(cmd::kBeginClose).code, ans::kOk);
    auto fin = d().send(cmd::kClose, dt(2026, 3, 4, 10, 0) + pad(kRegNumber, 20));
    ASSERT_EQ(fin.code, ans::kOk);
    EXPECT_EQ(le::get32(fin.data, 0), 12u);
    EXPECT_EQ(d().send(cmd::kStatus).data[0], 7);
    // Phase 7 is final: a new shift is refused because of the phase, before its date or the
    // shift's state matters.
    EXPECT_EQ(d().send(cmd::kBeginShiftOpen, dt(2026, 3, 5, 10, 0)).code, ans::kWrongPhase);

    // Every document is still there with the layout of its kind.
    struct Expect {
        // The size leaves out the first two bytes of the answer, the type and the acknowledgement
        // flag.
        std::uint32_t number;
        std::uint8_t type;
        std::size_t size;
    };
    for (const auto& e : std::vector<Expect>{{1, 1, 60}, {2, 2, 15}, {3, 3, 19}, {8, 31, 19}, {9, 5, 15},
                                             {10, 21, 20}, {11, 11, 64}, {12, 6, 45}}) {
        auto a = d().send(cmd::kFindDocument, le32(e.number));
        ASSERT_EQ(a.code, ans::kOk) << e.number;
        EXPECT_EQ(static_cast<std::uint8_t>(a.data[0]), e.type) << e.number;
        EXPECT_EQ(a.data[1], 0) << e.number;
        EXPECT_EQ(a.data.size() - 2, e.size) << e.number;
        // The body of each kind opens with a 5-byte date-time, so the number stands at 5 whatever
        // the type.
        EXPECT_EQ(le::get32(a.data, 2 + 5), e.number);
    }
}

TEST_F(FsStorageTest, ReceiptDocumentCarriesTheStoragesRequisitesAndASignOfItsContent) {
    fiscalise();
    openShift();
    const Bytes item = tlv::make(1059, tlv::text(1030, "Bread") + tlv::vln(1043, 5000));
    auto r = d().receipt(dt(2026, 3, 2, 10, 30), 1, 5000, item + payment(1031, 5000));
    ASSERT_EQ(r.code, ans::kOk);
    // A receipt's answer is its number in the shift (2 bytes), the document number (4) and the
    // sign (4).
    const std::uint32_t number = le::get32(r.data, 2), sign = le::get32(r.data, 6);

    std::uint16_t type = 0;
    auto doc = d().readDocument(number, &type);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(u32Of(doc, 1040), number);
    EXPECT_EQ(u32Of(doc, 1012), 1772447400u);  // 2026-03-02 10:30 UTC
    EXPECT_EQ(tlv::find(doc, 1041)->value, "9999078900004321");
    EXPECT_EQ(u32Of(doc, 1038), 1u);
    EXPECT_EQ(u32Of(doc, 1042), 1u);
    EXPECT_EQ(tlv::find(doc, 1054)->value, Bytes(1, '\1'));
    EXPECT_EQ(vlnOf(doc, 1020), 5000u);
    // Skips the record's own tag and length, two bytes each, to compare the values alone.
    EXPECT_EQ(tlv::find(doc, 1059)->value, item.substr(4));
    const auto* fp = tlv::find(doc, 1077);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fp->value.size(), 6u);
    // Inside the document the sign takes the last four of six bytes, high byte first, whereas the
    // binary answers give it low byte first. Rebuilding it by hand checks that the two forms
    // agree.
    const std::uint32_t fromTlv = (std::uint32_t{static_cast<std::uint8_t>(fp->value[2])} << 24) |
                                  (std::uint32_t{static_cast<std::uint8_t>(fp->value[3])} << 16) |
                                  (std::uint32_t{static_cast<std::uint8_t>(fp->value[4])} << 8) |
                                  static_cast<std::uint8_t>(fp->value[5]);
    EXPECT_EQ(fromTlv, sign);

    // The sign is the keyed hash of everything before it.
    Bytes content;
    // The sign cannot cover itself, so its own record is left out. The others are joined as they
    // stand in the document, since a changed order would give a different hash.
    for (const auto& rec : doc)
        if (rec.tag != 1077) content += tlv::wire(rec);
    EXPECT_EQ(fssim::fiscalSign(kKey, content), sign);
    EXPECT_NE(fssim::fiscalSign("another key", content), sign);
    // One changed bit must change the sign, which shows that the content matters as well as the
    // key.
    content.back() ^= 1;
    EXPECT_NE(fssim::fiscalSign(kKey, content), sign);

    // The archive answer gives the same sign, total and operation.
    auto a = d().send(cmd::kFindDocument, le32(number)).data;
    EXPECT_EQ(le::get32(a, 2 + 9), sign);
    EXPECT_EQ(a[2 + 13], 1);
    EXPECT_EQ(a.substr(2 + 14), leN(5000, 5));
}

// Both storages go through the same steps with the same number, key and dates, so nothing else may
// enter the sign, such as the folder or the time of the run.
TEST_F(FsStorageTest, SameDocumentOnTwoStoragesWithTheSameKeyGetsTheSameSign) {
    testsupport::TempDir other;
    FsStorage twin(other.str(), options());
    Driver a{*fs}, b{twin};
    for (auto* drv : {&a, &b}) {
        ASSERT_EQ(drv->registerFs(dt(2026, 3, 1, 9, 0)).code, ans::kOk);
        ASSERT_EQ(drv->openShift(dt(2026, 3, 2, 8, 0)).code, ans::kOk);
    }
    auto ra = a.receipt(dt(2026, 3, 2, 9, 0), 1, 100, payment(1031, 100));
    auto rb = b.receipt(dt(2026, 3, 2, 9, 0), 1, 100, payment(1031, 100));
    // The whole answer is compared, so the receipt and document numbers must agree too.
    EXPECT_EQ(ra.data, rb.data);
    auto rc = a.receipt(dt(2026, 3, 2, 9, 0), 1, 100, payment(1031, 100));
    auto rd = b.receipt(dt(2026, 3, 2, 9, 0), 1, 101, payment(1031, 101));
    // The second pair differs by a single kopeck in the total and the payment; numbers and dates
    // are still the same.
    EXPECT_NE(le::get32(rc.data, 6), le::get32(rd.data, 6));
}

TEST_F(FsStorageTest, DocumentReadComesInBlocksEndingWithNoData) {
    fiscalise();
    openShift();
    Bytes items;
    // Each item takes 21 or 22 bytes with its headers, about 1310 for the sixty, which is more
    // than the 1024 a block may hold. The reading therefore needs at least two blocks.
    for (int i = 0; i < 60; ++i) items += tlv::make(1059, tlv::text(1030, "Item number " + std::to_string(i)));
    ASSERT_EQ(d().receipt(dt(2026, 3, 2, 11, 0), 1, 0, items).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kBeginDocRead, le32(3)).code, ans::kOk);
    int blocks = 0;
    std::size_t lines = 0;
    for (;;) {
        auto a = d().send(cmd::kDocRead);
        if (a.code != ans::kOk) {
            EXPECT_EQ(a.code, ans::kNoData);
            EXPECT_TRUE(a.data.empty());
            break;
        }
        std::vector<tlv::Record> part;
        // Each block is parsed alone, so a record split between two blocks would fail here.
        ASSERT_TRUE(tlv::parse(a.data, part)) << "blocks hold whole records";
        EXPECT_LE(a.data.size(), 1024u);
        for (const auto& p : part) lines += p.tag == 1059;
        ++blocks;
    }
    EXPECT_GT(blocks, 1);
    EXPECT_EQ(lines, 60u);
    // Answering kNoData at the end closes the reading; one more request is then refused for having
    // no reading open. A document that does not exist is refused at the start instead.
    EXPECT_EQ(d().send(cmd::kDocRead).code, ans::kNoOpenDocument);
    EXPECT_EQ(d().send(cmd::kBeginDocRead, le32(99)).code, ans::kNoData);
}

// ---------------------------------------------------------------------------
// The storage's own rules.

enum class Stage { fresh, fiscal, shiftOpen, receiptOpen, closed };

// One request that must be refused: the stage to bring the storage to, the command with its data,
// and the error code expected.
struct RuleCase {
    const char* name;
    Stage stage;
    std::uint8_t code;
    Bytes data;
    std::uint8_t expected;
};

// Found by GoogleTest through the argument's namespace; it prints the case's name in place of the
// bytes of the structure.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class FsStorageRules : public FsStorageTest, public ::testing::WithParamInterface<RuleCase> {};

// Brings the storage to the case's stage, sends one request and checks the error code. A refusal
// must leave no trace, so the status and the state file are compared before and after.
TEST_P(FsStorageRules, AnswersTheStoragesErrorAndKeepsItsState) {
    const auto& c = GetParam();
    if (c.stage != Stage::fresh) fiscalise();
    if (c.stage == Stage::shiftOpen || c.stage == Stage::receiptOpen) openShift();
    if (c.stage == Stage::receiptOpen) {
        ASSERT_EQ(d().send(cmd::kBeginReceipt, dt(2026, 3, 2, 9, 0)).code, ans::kOk);
    }
    if (c.stage == Stage::closed) {
        ASSERT_EQ(d().send(cmd::kBeginClose).code, ans::kOk);
        ASSERT_EQ(d().send(cmd::kClose, dt(2026, 3, 2, 9, 0) + pad(kRegNumber, 20)).code, ans::kOk);
    }
    const auto before = d().send(cmd::kStatus).data;
    // The file is compared as text because it may hold things the 30-byte status does not show,
    // such as data gathered for an open document.
    std::ifstream in(fs->statePath());
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    EXPECT_EQ(d().send(c.code, c.data).code, c.expected);
    EXPECT_EQ(d().send(cmd::kStatus).data, before);
    std::ifstream again(fs->statePath());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), kept);
}

// Noon on the day the shift is opened: later than the documents made by the helpers and inside the
// shift's 24 hours, so the date is not the reason for a refusal.
const Bytes kLater = dt(2026, 3, 2, 12, 0);
// The record that a marking request must carry; a case below with another tag in its place is
// refused.
const Bytes kMarkingTlv = tlv::text(2007, "010460");

// Dates lean on the helpers: the shift opens on 2 March at 08:00, so 08:01 on 3 March is one
// minute over 24 hours, and 1 April is 31 days after the registration. Where several rules could
// refuse a request, the expected code also fixes which is checked first. A case's name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores. Data
// with zero bytes needs its length spelled out.
INSTANTIATE_TEST_SUITE_P(
    Rules, FsStorageRules,
    ::testing::Values(
        // wrong life phase
        RuleCase{"ShiftBeforeFiscalisation", Stage::fresh, cmd::kBeginShiftOpen, kLater, ans::kWrongPhase},
        RuleCase{"CalcReportBeforeFiscalisation", Stage::fresh, cmd::kBeginCalcReport, kLater, ans::kWrongPhase},
        RuleCase{"ReRegistrationBeforeFiscalisation", Stage::fresh, cmd::kBeginRegistration, Bytes{2, 4}, ans::kWrongPhase},
        RuleCase{"SecondFiscalisation", Stage::fiscal, cmd::kBeginRegistration, Bytes{0, 4}, ans::kWrongPhase},
        RuleCase{"CloseBeforeFiscalisation", Stage::fresh, cmd::kBeginClose, {}, ans::kWrongPhase},
        RuleCase{"ReceiptAfterClosing", Stage::closed, cmd::kBeginReceipt, kLater, ans::kWrongPhase},
        RuleCase{"ShiftAfterClosing", Stage::closed, cmd::kBeginShiftOpen, kLater, ans::kWrongPhase},
        // no document open, or another kind
        RuleCase{"DataWithoutDocument", Stage::fiscal, cmd::kData, tlv::text(1021, "x"), ans::kNoOpenDocument},
        RuleCase{"FinishShiftOpenWithoutBegin", Stage::fiscal, cmd::kShiftOpen, {}, ans::kNoOpenDocument},
        RuleCase{"FinishReceiptWithoutBegin", Stage::shiftOpen, cmd::kReceipt, kLater + Bytes("\x01\0\0\0\0\0", 6), ans::kNoOpenDocument},
        RuleCase{"FinishShiftOpenWhileReceiptOpen", Stage::receiptOpen, cmd::kShiftClose, {}, ans::kNoOpenDocument},
        RuleCase{"FinishRegistrationWithoutBegin", Stage::fresh, cmd::kRegistration, kLater + regBlock(1, 0, 0), ans::kNoOpenDocument},
        RuleCase{"MarkingWithoutReceipt", Stage::shiftOpen, cmd::kMarkingData, Bytes(1, '\1') + kMarkingTlv, ans::kNoOpenDocument},
        RuleCase{"CalcReportFinishWithoutBegin", Stage::fiscal, cmd::kCalcReport, {}, ans::kNoOpenDocument},
        // a document begun while another is open
        RuleCase{"ReceiptWhileReceiptOpen", Stage::receiptOpen, cmd::kBeginReceipt, kLater, ans::kDocumentOpen},
        RuleCase{"CalcReportWhileReceiptOpen", Stage::receiptOpen, cmd::kBeginCalcReport, kLater, ans::kDocumentOpen},
        RuleCase{"ShiftCloseWhileReceiptOpen", Stage::receiptOpen, cmd::kBeginShiftClose, kLater, ans::kDocumentOpen},
        // shift state
        RuleCase{"ReceiptWithShiftClosed", Stage::fiscal, cmd::kBeginReceipt, kLater, ans::kShiftState},
        RuleCase{"CorrectionWithShiftClosed", Stage::fiscal, cmd::kBeginCorrection, kLater, ans::kShiftState},
        RuleCase{"OpenShiftTwice", Stage::shiftOpen, cmd::kBeginShiftOpen, kLater, ans::kShiftState},
        RuleCase{"CloseClosedShift", Stage::fiscal, cmd::kBeginShiftClose, kLater, ans::kShiftState},
        RuleCase{"CloseFiscalModeWithShiftOpen", Stage::shiftOpen, cmd::kBeginClose, {}, ans::kShiftState},
        RuleCase{"ReRegistrationWithShiftOpen", Stage::shiftOpen, cmd::kBeginRegistration, Bytes{2, 4}, ans::kShiftState},
        // the 24-hour shift
        RuleCase{"ReceiptAfter24Hours", Stage::shiftOpen, cmd::kBeginReceipt, dt(2026, 3, 3, 8, 1), ans::kShiftTooLong},
        RuleCase{"FinishReceiptAfter24Hours", Stage::receiptOpen, cmd::kReceipt, dt(2026, 3, 3, 8, 1) + Bytes("\x01\0\0\0\0\0", 6), ans::kShiftTooLong},
        // date-time
        RuleCase{"ShiftEarlierThanLastDocument", Stage::fiscal, cmd::kBeginShiftOpen, dt(2026, 2, 28, 9, 0), ans::kBadDateTime},
        RuleCase{"ReceiptEarlierThanShiftOpen", Stage::shiftOpen, cmd::kBeginReceipt, dt(2026, 3, 2, 7, 59), ans::kBadDateTime},
        RuleCase{"InvalidMonth", Stage::fiscal, cmd::kBeginCalcReport, dt(2026, 13, 1, 9, 0), ans::kBadDateTime},
        RuleCase{"InvalidDay", Stage::fiscal, cmd::kBeginShiftOpen, dt(2026, 2, 30, 9, 0), ans::kBadDateTime},
        RuleCase{"InvalidMinute", Stage::fiscal, cmd::kBeginShiftOpen, dt(2026, 3, 5, 9, 60), ans::kBadDateTime},
        RuleCase{"DaysLeftOfInvalidDate", Stage::fiscal, cmd::kDaysLeft, dt(2026, 0, 5, 9, 0), ans::kBadDateTime},
        // wrong data lengths
        RuleCase{"UnknownCommand", Stage::fiscal, 0x7F, {}, ans::kBadCommand},
        RuleCase{"ShortBeginShift", Stage::fiscal, cmd::kBeginShiftOpen, Bytes(4, '\1'), ans::kBadCommand},
        RuleCase{"LongCounterKind", Stage::fiscal, cmd::kCounters, Bytes(2, '\0'), ans::kBadCommand},
        RuleCase{"ShortFind", Stage::fiscal, cmd::kFindDocument, Bytes(3, '\1'), ans::kBadCommand},
        RuleCase{"RegistrationBlockOf53", Stage::fresh, cmd::kRegistration, Bytes(53, '1'), ans::kBadCommand},
        RuleCase{"EmptyData", Stage::receiptOpen, cmd::kData, {}, ans::kBadCommand},
        // wrong values
        RuleCase{"FormatVersionThree", Stage::fresh, cmd::kBeginRegistration, Bytes{0, 3}, ans::kBadValue},
        RuleCase{"CounterKindTwo", Stage::fiscal, cmd::kCounters, Bytes(1, '\2'), ans::kBadValue},
        RuleCase{"CutTlv", Stage::receiptOpen, cmd::kData, tlv::text(1021, "cashier").substr(0, 6), ans::kBadValue},
        RuleCase{"TagZero", Stage::receiptOpen, cmd::kData, tlv::text(0, "x"), ans::kBadValue},
        RuleCase{"OperationFive", Stage::receiptOpen, cmd::kReceipt, kLater + Bytes("\x05\0\0\0\0\0", 6), ans::kBadValue},
        RuleCase{"MarkingKindThree", Stage::receiptOpen, cmd::kMarkingData, Bytes(1, '\3') + kMarkingTlv, ans::kBadValue},
        RuleCase{"MarkingWithoutCode", Stage::receiptOpen, cmd::kMarkingData, Bytes(1, '\1') + tlv::text(1030, "x"), ans::kMarkingRefused},
        RuleCase{"CloseFinishWithoutBegin", Stage::fiscal, cmd::kClose, kLater + pad(kRegNumber, 20), ans::kNoOpenDocument},
        // no such document
        RuleCase{"FindMissingDocument", Stage::fiscal, cmd::kFindDocument, le32(2), ans::kNoData},
        RuleCase{"FindDocumentZero", Stage::fiscal, cmd::kFindDocument, le32(0), ans::kNoData},
        RuleCase{"TicketNotYetReceived", Stage::fiscal, cmd::kDocumentTicket, le32(1), ans::kNoData},
        RuleCase{"RegistrationResultBeforeAny", Stage::fresh, cmd::kRegistrationResult, {}, ans::kNoData},
        RuleCase{"SecondRegistrationResult", Stage::fiscal, cmd::kRegistrationResult, Bytes(1, '\2'), ans::kNoData},
        RuleCase{"ReadMissingDocument", Stage::fiscal, cmd::kBeginDocRead, le32(5), ans::kNoData},
        // OFD exchange without a transport connection
        RuleCase{"MessageWithoutConnection", Stage::fiscal, cmd::kBeginMessage, {}, ans::kNoTransport},
        RuleCase{"TicketWithoutMessage", Stage::fiscal, cmd::kOfdTicket, Bytes(18, '\1'), ans::kOfdRefused},
        // a document unsent for more than 30 days stops new shifts
        RuleCase{"ShiftOpenWithADocumentUnsentFor31Days", Stage::fiscal, cmd::kBeginShiftOpen, dt(2026, 4, 1, 9, 0), ans::kOfdWaitOver}),
    [](const auto& info) { return std::string(info.param.name); });

// The sum is checked only when the receipt is finished: kData takes wrong payments without
// complaint. The total is 1000, so 900 and 1200 are refused while 400 + 600 passes.
TEST_F(FsStorageTest, ReceiptTotalsMustAgreeWithThePayments) {
    fiscalise();
    openShift();
    struct Case {
        const char* name;
        Bytes tlvs;
        std::uint8_t expected;
    };
    for (const auto& c : std::vector<Case>{
             {"payments short of the total", payment(1031, 900), ans::kBadValue},
             {"payments over the total", payment(1031, 600) + payment(1081, 600), ans::kBadValue},
             {"own total differs", tlv::vln(1020, 999) + payment(1031, 1000), ans::kBadValue},
             {"two forms that add up", payment(1031, 400) + payment(1081, 600), ans::kOk},
         }) {
        ASSERT_EQ(d().send(cmd::kBeginReceipt, dt(2026, 3, 2, 9, 0)).code, ans::kOk) << c.name;
        ASSERT_EQ(d().send(cmd::kData, c.tlvs).code, ans::kOk) << c.name;
        EXPECT_EQ(d().send(cmd::kReceipt, dt(2026, 3, 2, 9, 0) + Bytes(1, '\1') + leN(1000, 5)).code, c.expected)
            << c.name;
        // A refused finish leaves the receipt open, so it has to be cancelled before the next case
        // can begin one. After the accepted receipt this does nothing.
        d().send(cmd::kCancel);
    }
    // Only the accepted receipt counted.
    EXPECT_EQ(d().send(cmd::kShiftParams).data.substr(3), Bytes("\x01\0", 2));
}

TEST_F(FsStorageTest, ReRegistrationNeedsAReasonAndTheSameRegistrationNumber) {
    fiscalise();
    struct Case {
        const char* name;
        Bytes tlvs;
        Bytes block;
        std::uint8_t expected;
    };
    // The reasons may come inside the block, when its last part is present, or as record 1205 sent
    // before. In the third case the reason is valid and only the registration number differs, so
    // that alone causes the refusal.
    for (const auto& c : std::vector<Case>{
             {"no reason at all", {}, regBlock(1, 0, 0), ans::kBadValue},
             {"zero reasons in the block", {}, regBlock(1, 0, 0, 0, true), ans::kBadValue},
             {"another registration number", {}, regBlock(1, 0, 0, 4, true, "0000000002012345"), ans::kBadValue},
             {"reason from its TLV", tlv::u32(1205, 8), regBlock(1, 0, 0), ans::kOk},
         }) {
        ASSERT_EQ(d().send(cmd::kBeginRegistration, Bytes{1, 4}).code, ans::kOk) << c.name;
        if (!c.tlvs.empty()) {
            ASSERT_EQ(d().send(cmd::kData, c.tlvs).code, ans::kOk);
        }
        EXPECT_EQ(d().send(cmd::kRegistration, dt(2026, 3, 3, 9, 0) + c.block).code, c.expected) << c.name;
        // Drops the registration left open by a refusal, so the cases do not affect one another.
        d().send(cmd::kCancel);
    }
    auto result = d().send(cmd::kRegistrationResult).data;
    ASSERT_EQ(result.size(), 64u);
    // The reason was sent as a record but is reported in the same place as one given in the block.
    EXPECT_EQ(le::get32(result, 52), 8u);
}

TEST_F(FsStorageTest, RegistrationDocumentCarriesTheBlockAsRequisites) {
    ASSERT_EQ(d().send(cmd::kBeginRegistration, Bytes{0, 4}).code, ans::kOk);
    // Sent before the block, so that the merging of the two sources of usage flags can be seen
    // below.
    ASSERT_EQ(d().send(cmd::kData, tlv::u32(1290, 0x1)).code, ans::kOk);
    // modes: encryption and automatic; extended: excise goods and pawnshop
    ASSERT_EQ(d().send(cmd::kRegistration, dt(2026, 3, 1, 9, 0) + regBlock(0x05, 0x05 | 0x10, 0x01 | 0x20)).code,
              ans::kOk);
    auto doc = d().readDocument(1);
    EXPECT_EQ(tlv::find(doc, 1018)->value, pad(kInn, 12));
    EXPECT_EQ(tlv::find(doc, 1037)->value, kRegNumber);
    EXPECT_EQ(tlv::find(doc, 1017)->value, pad(kOfdInn, 12));
    EXPECT_EQ(tlv::find(doc, 1062)->value, Bytes(1, '\5'));
    EXPECT_EQ(tlv::find(doc, 1001)->value, Bytes(1, '\1'));
    EXPECT_EQ(tlv::find(doc, 1002)->value, Bytes(1, '\0'));
    EXPECT_EQ(tlv::find(doc, 1056)->value, Bytes(1, '\1'));
    // The 0x1 sent as a record is kept and the block's flags are added to it, giving 0x1045.
    EXPECT_EQ(u32Of(doc, 1290), 0x1u | 0x4u | 0x40u | 0x1000u);
    EXPECT_EQ(tlv::find(doc, 1190)->value, Bytes(1, '\4'));
    EXPECT_EQ(tlv::find(doc, 1209)->value, Bytes(1, '\4'));
    ASSERT_NE(tlv::find(doc, 1213), nullptr);
    // Three years with the leap day of 2028: 365 + 365 + 366 = 1096 days.
    EXPECT_EQ(le::get16(tlv::find(doc, 1213)->value, 0), 1096);  // 2026-03-01 .. 2029-03-01

    // Usage flag 0x4 makes the receipts strict-reporting forms.
    openShift();
    auto r = d().receipt(dt(2026, 3, 2, 9, 0), 1, 10, {});
    ASSERT_EQ(r.code, ans::kOk);
    // The type changes from 3 to 4 for a receipt and, below, from 31 to 41 for a correction.
    EXPECT_EQ(d().send(cmd::kFindDocument, le32(3)).data[0], 4);
    r = d().receipt(dt(2026, 3, 2, 9, 0), 1, 10, {}, true);
    EXPECT_EQ(d().send(cmd::kFindDocument, le32(4)).data[0], 41);

    // The registration-result answer: date-time first, number and sign last.
    auto res = d().send(cmd::kRegistrationResult).data;
    // A first registration has no reasons, so the number stands at 52 and the sign at 56.
    ASSERT_EQ(res.size(), 60u);
    EXPECT_EQ(res.substr(0, 5), dt(2026, 3, 1, 9, 0));
    EXPECT_EQ(res.substr(5, 12), pad(kInn, 12));
    EXPECT_EQ(le::get32(res, 52), 1u);
    EXPECT_EQ(le::get32(res, 56), le::get32(d().send(cmd::kFindDocument, le32(1)).data, 2 + 9));
}

TEST_F(FsStorageTest, CancelDropsTheOpenDocumentWithoutCountingIt) {
    fiscalise();
    openShift();
    ASSERT_EQ(d().send(cmd::kBeginReceipt, dt(2026, 3, 2, 9, 0)).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kData, payment(1031, 100)).code, ans::kOk);
    auto st = d().send(cmd::kStatus).data;
    // Byte 1 tells which kind of document is open and byte 2 that data for it has arrived.
    EXPECT_EQ(st[1], 3);
    EXPECT_EQ(st[2], 1);
    auto q = d().send(cmd::kCancelQuery);
    ASSERT_EQ(q.data.size(), 8u);
    // The number the open receipt would get, one after the shift opening's 2.
    EXPECT_EQ(le::get32(q.data, 0), 3u);
    EXPECT_EQ(d().send(cmd::kMarkingReset).code, ans::kOk);
    EXPECT_EQ(d().send(cmd::kCancel).code, ans::kOk);
    st = d().send(cmd::kStatus).data;
    EXPECT_EQ(st[1], 0);
    // The last number is still 2 and the shift's receipt count still zero: a document gets its
    // number for good only when it is finished.
    EXPECT_EQ(le::get32(st, 26), 2u);
    EXPECT_EQ(d().send(cmd::kShiftParams).data.substr(3), Bytes(2, '\0'));
    EXPECT_EQ(d().send(cmd::kCancel).code, ans::kOk) << "cancelling nothing is harmless";
}

TEST_F(FsStorageTest, MarkingDataItemsJoinTheReceipt) {
    fiscalise();
    openShift();
    ASSERT_EQ(d().send(cmd::kBeginReceipt, dt(2026, 3, 2, 9, 0)).code, ans::kOk);
    // Kind 1 carries the marking request and kind 2, below, the data that goes into the receipt;
    // only the second may appear in the finished document.
    ASSERT_EQ(d().send(cmd::kMarkingData, Bytes(1, '\1') + kMarkingTlv).code, ans::kOk);
    const Bytes item = tlv::make(1059, tlv::text(1030, "Shoes") + tlv::vln(1043, 700));
    ASSERT_EQ(d().send(cmd::kMarkingData, Bytes(1, '\2') + item).code, ans::kOk);
    // No payment was sent, and with the receipt check switched off the storage accepts the total
    // as given.
    ASSERT_EQ(d().send(cmd::kReceipt, dt(2026, 3, 2, 9, 0) + Bytes(1, '\1') + leN(700, 5)).code, ans::kOk);
    auto doc = d().readDocument(3);
    ASSERT_NE(tlv::find(doc, 1059), nullptr);
    EXPECT_EQ(tlv::find(doc, 1059)->value, item.substr(4));
    EXPECT_EQ(tlv::find(doc, 2007), nullptr) << "the marking request is not a requisite of the receipt";
}

TEST_F(FsStorageTest, OfdAcknowledgementClearsUnsentDocuments) {
    fiscalise();
    openShift();
    auto ex = d().send(cmd::kExchangeStatus).data;
    // 13 bytes: two of state, the count of unsent documents at 2, the number of the first of them
    // at 4 and its date-time at 8.
    ASSERT_EQ(ex.size(), 13u);
    EXPECT_EQ(le::get16(ex, 2), 2);
    EXPECT_EQ(le::get32(ex, 4), 1u);
    EXPECT_EQ(ex.substr(8), dt(2026, 3, 1, 9, 0));

    // Returns how many documents it acknowledged. A number names one document; 0, as at the end of
    // this test, stands for all that are waiting.
    EXPECT_EQ(fs->acknowledge(1), 1);
    auto t = d().send(cmd::kDocumentTicket, le32(1));
    ASSERT_EQ(t.code, ans::kOk);
    ASSERT_EQ(t.data.size(), 27u);
    EXPECT_EQ(t.data.substr(0, 5), dt(2026, 3, 1, 9, 0));
    EXPECT_EQ(le::get32(t.data, 23), 1u);
    EXPECT_EQ(d().send(cmd::kFindDocument, le32(1)).data[1], 1);
    EXPECT_EQ(d().send(cmd::kFindDocument, le32(2)).data[1], 0);
    ex = d().send(cmd::kExchangeStatus).data;
    EXPECT_EQ(le::get16(ex, 2), 1);
    EXPECT_EQ(le::get32(ex, 4), 2u);

    // Through the storage's own OFD message commands.
    ASSERT_EQ(d().send(cmd::kTransportState, Bytes(1, '\1')).code, ans::kOk);
    auto len = d().send(cmd::kBeginMessage);
    ASSERT_EQ(len.code, ans::kOk);
    const std::uint16_t size = le::get16(len.data, 0);
    // Asks for the whole message at once: offset 0, then the length, each two bytes with the low
    // one first. Asking past the end is refused a few lines below.
    auto msg = d().send(cmd::kReadMessage, Bytes("\0\0", 2) + Bytes{static_cast<char>(size & 0xFF), static_cast<char>(size >> 8)});
    ASSERT_EQ(msg.code, ans::kOk);
    EXPECT_EQ(msg.data.size(), size);
    // The message holds the number of its document at offset 16. Document 1 is already
    // acknowledged, so the next in line is 2.
    EXPECT_EQ(msg.data.substr(16, 4), le32(2));
    EXPECT_EQ(d().send(cmd::kReadMessage, Bytes("\0\0", 2) + Bytes("\xFF\xFF", 2)).code, ans::kBadValue);
    EXPECT_EQ(d().send(cmd::kEndMessage).code, ans::kOk);
    // The archive counts from zero, so element 1 is document 2. The ticket must name the storage,
    // the document and its sign.
    const auto ticket = ofdwire::makeTicket(ofdwire::defaultOfdKey(), fs->state().fsNumber, 2,
                                            fs->state().archive[1]->sign, dt(2026, 3, 1, 9, 5), 0);
    auto ack = d().send(cmd::kOfdTicket, ofdwire::encodeTicket(ticket));
    ASSERT_EQ(ack.code, ans::kOk);
    EXPECT_EQ(le::get32(ack.data, 0), 2u);
    const auto kept = d().send(cmd::kDocumentTicket, le32(2)).data;
    // Taking the ticket keeps its own time and sign, not those of the moment it was handed over.
    EXPECT_EQ(kept.substr(0, 5), dt(2026, 3, 1, 9, 5)) << "the ticket's own date-time";
    EXPECT_EQ(kept.substr(5, 18), ticket.ofdSign);
    EXPECT_EQ(le::get16(d().send(cmd::kExchangeStatus).data, 2), 0);
    EXPECT_EQ(d().send(cmd::kBeginMessage).code, ans::kNoData);

    EXPECT_EQ(fs->acknowledge(0), 0) << "nothing left to acknowledge";
}

// The storage takes a ticket only when the OFD it knows signed it for the
// document being read; anything else acknowledges nothing and leaves the
// reading open for the right ticket.
TEST_F(FsStorageTest, ForgedTicketsAreRefused) {
    // Two documents wait, 1 and 2, and the message being read is that of document 1.
    fiscalise();
    openShift();
    ASSERT_EQ(d().send(cmd::kTransportState, Bytes(1, '\1')).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kBeginMessage).code, ans::kOk);
    // From here the storage waits for the ticket; it takes none before the message has been read
    // to its end.
    ASSERT_EQ(d().send(cmd::kEndMessage).code, ans::kOk);
    const Bytes number = fs->state().fsNumber;
    const std::uint32_t sign1 = fs->state().archive[0]->sign, sign2 = fs->state().archive[1]->sign;
    const Bytes key = ofdwire::defaultOfdKey();
    const Bytes when = dt(2026, 3, 2, 8, 5);
    // Builds a ticket with one chosen part at a time, so that each case below differs from the
    // right one in a known place.
    auto make = [&](BytesView k, BytesView n, std::uint32_t doc, std::uint32_t sign, std::uint8_t result) {
        return ofdwire::encodeTicket(ofdwire::makeTicket(k, n, doc, sign, when, result));
    };
    Bytes flipped = make(key, number, 1, sign1, 0);
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    struct Case {
        const char* name;
        Bytes ticket;
    };
    // The first five are well-formed tickets signed over their own content, wrong only in the key,
    // the document, the sign, the storage or the result. The last three are damaged as bytes.
    const Case cases[] = {
        {"another OFD's key", make(Bytes(32, '\x11'), number, 1, sign1, 0)},
        {"another document", make(key, number, 2, sign2, 0)},
        {"the right number with another document's sign", make(key, number, 1, sign2, 0)},
        {"another storage", make(key, pad("9999078900000002", 16), 1, sign1, 0)},
        {"an error ticket", make(key, number, 1, sign1, ofdwire::result::kRefused)},
        {"one bit of the sign changed", flipped},
        {"18 bytes of anything", Bytes(18, '\x11')},
        {"a ticket cut short", make(key, number, 1, sign1, 0).substr(0, ofdwire::kTicketSize - 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d().send(cmd::kOfdTicket, c.ticket).code, ans::kOfdRefused) << c.name;
        // Looks at the document's own flag after each refusal, so a ticket that was refused and
        // yet counted would be seen at once.
        EXPECT_EQ(d().send(cmd::kFindDocument, le32(1)).data[1], 0) << c.name;
    }
    EXPECT_EQ(le::get16(d().send(cmd::kExchangeStatus).data, 2), 2) << "nothing acknowledged";
    // Byte 1 says whether a message is being read. Since it is still open, the right ticket below
    // works without starting over.
    EXPECT_EQ(d().send(cmd::kExchangeStatus).data[1], 1) << "the reading is still open";

    EXPECT_EQ(d().send(cmd::kOfdTicket, make(key, number, 1, sign1, 0)).code, ans::kOk);
    EXPECT_EQ(le::get16(d().send(cmd::kExchangeStatus).data, 2), 1);
    // A ticket with no reading open, even a genuine one again, is refused.
    EXPECT_EQ(d().send(cmd::kOfdTicket, make(key, number, 1, sign1, 0)).code, ans::kOfdRefused);

    // Another OFD key given to the storage: the default one no longer counts.
    const Bytes other(32, '\x22');
    // Takes effect on the running storage, with document 2 still waiting.
    fs->setOfdKey(other);
    ASSERT_EQ(d().send(cmd::kBeginMessage).code, ans::kOk);
    // The ticket is right in its content, so the refusal comes only from kEndMessage not having
    // been sent.
    EXPECT_EQ(d().send(cmd::kOfdTicket, make(other, number, 2, sign2, 0)).code, ans::kOfdRefused)
        << "the message not read to its end";
    ASSERT_EQ(d().send(cmd::kEndMessage).code, ans::kOk);
    EXPECT_EQ(d().send(cmd::kOfdTicket, make(key, number, 2, sign2, 0)).code, ans::kOfdRefused);
    EXPECT_EQ(d().send(cmd::kOfdTicket, make(other, number, 2, sign2, 0)).code, ans::kOk);
    EXPECT_EQ(le::get16(d().send(cmd::kExchangeStatus).data, 2), 0);
}

// Documents left unsent: after 30 days the warning bit rises and the storage
// makes no receipt and opens no shift; what ends the work still goes, and
// once the OFD has them all, work goes on.
TEST_F(FsStorageTest, DocumentsUnsentForMoreThirtyDaysStopNewWork) {
    fiscalise();  // document 1 of 1 March, never sent
    // The days are counted by date and not by hours: 23:59 on 31 March, used below, is more than
    // 30 times 24 hours after 09:00 on 1 March and is still allowed.
    ASSERT_EQ(d().openShift(dt(2026, 3, 31, 8, 0)).code, ans::kOk) << "30 days: still allowed";
    auto status = d().send(cmd::kStatus).data;
    EXPECT_EQ(status[4] & 0x08, 0);
    ASSERT_EQ(d().send(cmd::kBeginReceipt, dt(2026, 3, 31, 23, 59)).code, ans::kOk);
    // The rule is checked again at the finish, with the date of the finish. The data is operation
    // 1 and a total of 100 (0x64).
    EXPECT_EQ(d().send(cmd::kReceipt, dt(2026, 4, 1, 0, 1) + Bytes("\x01\x64\0\0\0\0", 6)).code, ans::kOfdWaitOver)
        << "the 31st day has begun before the receipt was finished";
    // The refused receipt is still open and would keep the shift from closing.
    ASSERT_EQ(d().send(cmd::kCancel).code, ans::kOk);
    EXPECT_EQ(d().send(cmd::kBeginReceipt, dt(2026, 4, 1, 7, 0)).code, ans::kOfdWaitOver);

    // The shift can be closed, with the warning; a calculation report can be made.
    auto close = d().closeShift(dt(2026, 4, 1, 7, 30));
    ASSERT_EQ(close.code, ans::kOk);
    // The last byte of the answer holds the warnings; 0x08 is the one for documents waiting too
    // long.
    EXPECT_EQ(static_cast<std::uint8_t>(close.data.back()) & 0x08, 0x08);
    EXPECT_EQ(d().send(cmd::kStatus).data[4] & 0x08, 0x08);
    ASSERT_EQ(d().send(cmd::kBeginCalcReport, dt(2026, 4, 1, 7, 40)).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kCalcReport).code, ans::kOk);
    EXPECT_EQ(d().send(cmd::kBeginShiftOpen, dt(2026, 4, 1, 8, 0)).code, ans::kOfdWaitOver);

    // Confirms what is waiting, the old registration included, which lifts the refusal at once.
    ASSERT_GT(fs->acknowledge(0), 0);
    ASSERT_EQ(d().openShift(dt(2026, 4, 1, 8, 0)).code, ans::kOk);
    // The warnings in the status are those of the last document made, so the bit goes out with the
    // shift opening and not with the acknowledgement itself.
    EXPECT_EQ(d().send(cmd::kStatus).data[4] & 0x08, 0) << "warning gone with the next document";
}

TEST_F(FsStorageTest, AutomaticAcknowledgement) {
    // Set before the first document, so that the registration is already acknowledged when it is
    // made.
    fs->setAutoAck(true);
    fiscalise();
    EXPECT_EQ(d().send(cmd::kDocumentTicket, le32(1)).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kBeginCalcReport, dt(2026, 3, 1, 10, 0)).code, ans::kOk);
    auto calc = d().send(cmd::kCalcReport).data;
    // With nothing waiting the count is 0 and the date of the earliest unsent document is three
    // zero bytes.
    EXPECT_EQ(le::get32(calc, 8), 0u);
    EXPECT_EQ(calc.substr(12), Bytes(3, '\0'));
}

// Restarts twice: in the middle of a receipt, which must then be finished as if nothing had
// happened, and after it, when its sign must be found in the archive.
TEST_F(FsStorageTest, StateSurvivesARestart) {
    fiscalise();
    openShift();
    ASSERT_EQ(d().send(cmd::kBeginReceipt, dt(2026, 3, 2, 9, 0)).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kData, payment(1031, 300)).code, ans::kOk);
    const auto status = d().send(cmd::kStatus).data;
    const auto counters = d().send(cmd::kCounters, Bytes(1, '\1')).data;
    reopen();
    ASSERT_TRUE(fs->ok()) << fs->error();
    EXPECT_EQ(d().send(cmd::kStatus).data, status) << "open document and its data kept";
    EXPECT_EQ(d().send(cmd::kCounters, Bytes(1, '\1')).data, counters);
    // The payment was sent before the restart and is not repeated; the request brings only the
    // date-time, the operation and the total.
    auto r = d().send(cmd::kReceipt, dt(2026, 3, 2, 9, 0) + Bytes(1, '\1') + leN(300, 5));
    ASSERT_EQ(r.code, ans::kOk);
    EXPECT_EQ(le::get32(r.data, 2), 3u);
    reopen();
    EXPECT_EQ(le::get32(d().send(cmd::kFindDocument, le32(3)).data, 2 + 9), le::get32(r.data, 6));
    EXPECT_EQ(d().send(cmd::kShiftParams).data, Bytes("\x01\x01\x00\x01\x00", 5));
}

// A state that cannot be read, or that disagrees with the archive, must stop the storage from
// working. It must not start afresh over it, so the file is checked to be unchanged.
TEST_F(FsStorageTest, DamagedStateIsRefusedAndLeftAlone) {
    fiscalise();
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
    };
    std::ifstream in(fs->statePath());
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& c : std::vector<Case>{
             {"cut short", [](std::string s) { return s.substr(0, s.size() / 2); }},
             {"not json", [](std::string) { return std::string("hello"); }},
             {"gap in the archive", [](std::string s) {
                  // Relies on the exact text of the state file: the pattern is 18 characters long,
                  // and if it were not found replace() would throw. Saying 2 where the archive
                  // holds one document makes the gap.
                  const auto at = s.find("\"lastDocNumber\": 1");
                  return s.replace(at, 18, "\"lastDocNumber\": 2");
              }},
         }) {
        // Each case starts from the good text, so damage does not add up.
        const std::string bad = c.damage(good);
        { std::ofstream(fs->statePath(), std::ios::trunc) << bad; }
        // The file was overwritten while the old storage was still there. Closing that one must
        // not write its state back, or the damage would be gone before it is read.
        reopen();
        EXPECT_FALSE(fs->ok()) << c.name;
        EXPECT_EQ(d().send(cmd::kStatus).code, ans::kFailure) << c.name;
        std::ifstream again(fs->statePath());
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), bad);
    }
}

// A kill between writing a new document and the state that counts it leaves
// the document's file behind; the storage does not count it and the next
// document takes its place.
TEST_F(FsStorageTest, OneStoragePerFolder) {
    // Opened while the fixture's storage holds the same folder. The second one refuses, answers
    // requests with a failure, and the first goes on working.
    FsStorage second(dir.str(), options());
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.handle(cmd::kStatus, {}).code, ans::kFailure);
    EXPECT_EQ(d().send(cmd::kStatus).code, ans::kOk);
}

TEST_F(FsStorageTest, LeftoverOfAnInterruptedDocumentIsNotCounted) {
    fiscalise();
    // The file that document 2 would take, filled with half a record as if writing had been cut
    // off.
    const std::string leftover = fssim::archivePath(dir.str(), 2);
    { std::ofstream(leftover) << "{\"half\": "; }
    reopen();
    ASSERT_TRUE(fs->ok()) << fs->error();
    // The state says what exists: the last number is still 1, and the unreadable file is neither
    // answered nor a reason to refuse the start.
    EXPECT_EQ(le::get32(d().send(cmd::kStatus).data, 26), 1u);
    EXPECT_EQ(d().send(cmd::kFindDocument, le32(2)).code, ans::kNoData);
    openShift();
    // Opened once more, to show that document 2 was written over the leftover and now loads.
    reopen();
    ASSERT_TRUE(fs->ok()) << fs->error();
    EXPECT_EQ(d().send(cmd::kFindDocument, le32(2)).data[0], 2);
}

TEST_F(FsStorageTest, ValidityAndKeyResourceFollowTheRegistrationDate) {
    fiscalise();
    // The days run to 1 March 2029: 1096 from the registration date, 2 from 27 February, since
    // 2029 has no 29th, and 0 rather than a negative number after the end.
    EXPECT_EQ(le::get16(d().send(cmd::kDaysLeft, dt(2026, 3, 1, 12, 0)).data, 0), 1096);
    EXPECT_EQ(le::get16(d().send(cmd::kDaysLeft, dt(2029, 2, 27, 12, 0)).data, 0), 2);
    EXPECT_EQ(le::get16(d().send(cmd::kDaysLeft, dt(2030, 1, 1, 12, 0)).data, 0), 0);
    // Near the end the documents carry the warnings; the registration, never
    // sent, adds the OFD's and keeps a new shift from opening.
    ASSERT_EQ(d().send(cmd::kBeginCalcReport, dt(2029, 2, 27, 8, 0)).code, ans::kOk);
    ASSERT_EQ(d().send(cmd::kCalcReport).code, ans::kOk);
    // 0x0B is 0x08 for the unsent registration and 0x03 for the end of validity drawing near;
    // after the acknowledgement only 0x03 is left.
    EXPECT_EQ(d().send(cmd::kStatus).data[4], 0x0B);
    EXPECT_EQ(d().openShift(dt(2029, 2, 27, 9, 0)).code, ans::kOfdWaitOver);
    fs->acknowledge(0);
    ASSERT_EQ(d().openShift(dt(2029, 2, 27, 9, 0)).code, ans::kOk);
    EXPECT_EQ(d().send(cmd::kStatus).data[4], 0x03) << "OFD warning gone once acknowledged";
    // Document 3 is the shift opening, after the registration and the calculation report. Its own
    // records must repeat the warnings of the status.
    auto doc = d().readDocument(3);
    EXPECT_EQ(tlv::find(doc, 1050)->value, Bytes(1, '\1'));
    EXPECT_EQ(tlv::find(doc, 1051)->value, Bytes(1, '\1'));
    EXPECT_EQ(tlv::find(doc, 1053)->value, Bytes(1, '\0'));
    // The shift is older than 24 hours and the validity is over too; the shift's length is the
    // answer given. Once the shift is closed, the expiry is what stops a new one.
    EXPECT_EQ(d().send(cmd::kBeginReceipt, dt(2029, 3, 2, 8, 0)).code, ans::kShiftTooLong);
    ASSERT_EQ(d().closeShift(dt(2029, 3, 2, 8, 0)).code, ans::kOk) << "a long shift can still be closed";
    EXPECT_EQ(d().send(cmd::kBeginShiftOpen, dt(2029, 3, 2, 9, 0)).code, ans::kExpired);
}

}  // namespace

namespace {

// Arbitrary requests never break the storage: it answers each, and what it
// keeps always loads again.
TEST(FsStorageRobustness, ArbitraryRequestsLeaveALoadableState) {
    setenv("TZ", "UTC", 1);
    tzset();
    testsupport::TempDir dir;
    auto fs = std::make_unique<FsStorage>(dir.str(), options());
    Driver d{*fs};
    ASSERT_EQ(d.registerFs(dt(2026, 3, 1, 9, 0)).code, ans::kOk);
    ASSERT_EQ(d.openShift(dt(2026, 3, 1, 10, 0)).code, ans::kOk);
    // Command codes with data lengths chosen for them. Random lengths would mostly be refused for
    // their size, and the code behind that check would hardly run.
    const std::vector<std::pair<std::uint8_t, std::vector<std::size_t>>> commands = {
        {0x04, {0}}, {0x05, {25}}, {0x06, {0}}, {0x07, {1, 4, 9, 30}}, {0x10, {0}}, {0x11, {5}}, {0x12, {0}},
        {0x13, {5}}, {0x14, {0}}, {0x15, {5}}, {0x16, {11}}, {0x17, {5}}, {0x18, {5}}, {0x19, {0}},
        {0x20, {0}}, {0x21, {1}}, {0x22, {0}}, {0x23, {4}}, {0x24, {0}}, {0x25, {0}}, {0x26, {1, 18}},
        {0x30, {0}}, {0x36, {1}}, {0x3B, {5}}, {0x3D, {0}}, {0x40, {4}}, {0x41, {4}}, {0x43, {0, 1}},
        {0x44, {2, 3}}, {0x45, {4}}, {0x46, {0}}, {0xA2, {2}}, {0xA3, {52, 56}}, {0xA7, {0}}, {0xB3, {0}},
        {0xB7, {1, 5, 12}}, {0xBA, {0}}, {0x99, {0, 3}}};
    // The fixed seed sends the same requests in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const auto& [code, sizes] = commands[rng() % commands.size()];
        Bytes data(sizes[rng() % sizes.size()], '\0');
        // About one byte in four may have any value, the rest lie between 0 and 7, so that small
        // fields such as kinds, operations and document numbers often make sense.
        for (auto& ch : data) ch = static_cast<char>(rng() % 4 == 0 ? rng() : rng() % 8);
        // Plausible date-times now and then, so documents do get made.
        if (data.size() >= 5 && rng() % 2) data.replace(0, 5, dt(2026, 3, 1, 10 + static_cast<int>(i / 500), 0));
        fs->handle(code, data);
    }
    const auto status = d.send(cmd::kStatus).data;
    // Releases the folder before the new storage opens it. The driver d refers to the destroyed
    // storage from here on, which is why the last check uses a new one.
    fs.reset();
    fs = std::make_unique<FsStorage>(dir.str(), options());
    ASSERT_TRUE(fs->ok()) << fs->error();
    Driver again{*fs};
    // An equal status means the same phase, open document and last number as before the restart.
    EXPECT_EQ(again.send(cmd::kStatus).data, status);
}

}  // namespace
