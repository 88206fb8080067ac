// What reaches the fiscal storage, through fiscal-sim: the register's own
// registration requisites and a register that recovers from a registration
// without them; the virtual storage's check of receipts (each refusal
// cancels the receipt in both places, signs nothing and leaves the FD
// numbers contiguous); the total a receipt of total 0 is signed with.

#include "receipt_sim_fixture.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "base/text_utils.h"
#include "fs/fs_counters.h"
#include "fs/fs_msg.h"
#include "receipts/receipt_doc.h"

using namespace receiptsim;

namespace {

Tlv money(std::uint16_t t, std::int64_t kopecks) { return Tlv().setMoney(t, Amount::money(kopecks)); }

// A registration's texts as a host that leaves out what only the register
// knows (serial number, version, format versions) sends them.
Bytes hostRegTlvs(std::optional<std::string> serial = std::nullopt) {
    // A given serial number is passed on as it is, so a test can send a foreign one or one padded
    // with blanks.
    return regTlvs(std::move(serial), {Tlv().setString(tag::kCashierName, cp("Иванова"))});
}

// Writes the operation type and tax system 1 first, then the extra records, the items and the
// payments. Tests that need another tax system, or none, build their list by hand.
Bytes receiptData(std::uint8_t op, const std::vector<SimpleReceiptOperation>& items, TlvList payments,
                  TlvList extra = {}) {
    TlvList l{Tlv().setByte(tag::kOperationType, op), Tlv().setByte(tag::kTaxSystem, 1)};
    for (const Tlv& t : extra) l.push_back(t);
    for (const auto& i : items) l.push_back(i.toTlv());
    for (const Tlv& t : payments) l.push_back(t);
    return serialize(l);
}

// Drives the register by command: 0x15 or 0x17 opens a receipt or a correction, 0x07 sends records
// and 0x16 finishes. The helpers look at the storage status, the archived document and the
// journal, because an answer code alone does not show that nothing was signed. A test has to
// switch the journal on before it uses journalHas() or expectCleanRefusal().
class FiscalData : public ReceiptSim {
protected:
    // Last FD number from the storage status.
    std::uint32_t lastFd() {
        const auto a = exec(0x30);
        EXPECT_EQ(a.code, rc::Ok);
        // The number is four bytes at offset 26, low byte first, so the answer must hold at least
        // 30 bytes. A shorter one yields 0 and avoids reading past its end.
        return a.data.size() >= 30 ? le::get32(a.data, 26) : 0;
    }

    // One plain receipt paid in cash; its answer code.
    rc::Code sellTea() {
        // Stops at the first refusal and returns that code, so a caller that expects rc::Ok sees
        // which answer broke the sale. An open shift is needed beforehand.
        if (const auto b = exec(0x15, admin(beginPayload(0))); b.code != rc::Ok) return b.code;
        const auto tea = goods("Чай", 1000, 100000, vat::k20);
        if (const auto d = exec(0x07, receiptData(1, {tea}, {money(tag::kCashSum, 1000)})); d.code != rc::Ok)
            return d.code;
        return exec(0x16, finishData(1, 1000)).code;
    }

    // The records of finished document `fd`, read through the register.
    TlvList storedDocument(std::uint32_t fd) {
        Bytes n;
        le::put32(n, fd);
        TlvList all;
        if (exec(0x45, n).code != rc::Ok) return all;
        // 0x45 selects the document and repeated 0x46 calls hand it out in parts. The limit of 200
        // keeps a register that does not report the end from hanging the test.
        for (int i = 0; i < 200; ++i) {
            const auto part = exec(0x46);
            const TlvList l = parseList(part.data);
            all.insert(all.end(), l.begin(), l.end());
            // A code other than rc::Ok ends the reading. The check comes after the insert, so
            // records that arrive with the last answer are kept.
            if (part.code != rc::Ok) break;
        }
        return all;
    }

    // Journal lines begin with the command in hex and a blank, so a prefix such as "07 " picks out
    // one command and "# " the diagnostic lines.
    bool journalHas(const std::string& prefix) {
        for (const auto& l : journal())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // After a refusal: nothing open, nothing signed, a diagnostic line in
    // the journal, and the next good receipt takes the next FD number. The
    // journal starts afresh for the next case.
    void expectCleanRefusal(std::uint32_t before) {
        // Call it once per refused document and with the journal on. It makes a sale of its own,
        // so the caller has to read the FD number afresh for its next case.
        EXPECT_EQ(openDocument(), 0);
        EXPECT_EQ(lastFd(), before);
        EXPECT_TRUE(journalHas("# ")) << "no diagnostic line";
        // The sale is the proof that no number was used up: had the refused document been signed
        // or had it taken a number, this one would land past before + 1.
        ASSERT_EQ(sellTea(), rc::Ok);
        EXPECT_EQ(lastFd(), before + 1);
        // The journal is switched off before its file is removed and on again afterwards, so the
        // diagnostic line of this case cannot satisfy the check of the next.
        control("journal off");
        std::filesystem::remove(sim.dir() + "/fs-journal.txt");
        journalOn();
    }
};

// ---- registration ----

TEST_F(FiscalData, RegistrationWithoutSerialNumberSurvivesRestarts) {
    // The register needs its own serial number first: it is the source of the record that the host
    // leaves out below.
    ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
    journalOn();
    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 0})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, hostRegTlvs()).code, rc::Ok);
    const auto reg = exec(0xA3, regBlock(0, 0));
    ASSERT_EQ(reg.code, rc::Ok) << rc::describe(reg.code);

    // Before 0xA3 the register sent what the host left out, in one 0x07.
    const std::string own =
        "07 " + toHex(serialize({Tlv().setString(tag::kSerialNumber, kSerial), Tlv().setString(tag::kKktVersion, "012"),
                                 Tlv().setByte(tag::kKktFormatVersion, 4), Tlv().setByte(tag::kFormatVersion, 4)}));
    const auto j = journal();
    // The whole journal line is compared, so the four records must come in this order, in one
    // command and with nothing else in it.
    const auto ownAt = std::find(j.begin(), j.end(), own);
    const auto regAt = std::find_if(j.begin(), j.end(), [](const std::string& l) { return l.rfind("A3 ", 0) == 0; });
    ASSERT_NE(ownAt, j.end());
    EXPECT_LT(ownAt, regAt);

    // Runs the same shift twice, after an orderly restart and after a kill, to show that what the
    // register needs from its registration does not depend on a clean stop.
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "after kill -9" : "after a restart");
        if (kill) sim.kill9();
        sim.restart();
        ASSERT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::Ok);
        ASSERT_EQ(exec(0x12).code, rc::Ok);
        EXPECT_EQ(sellTea(), rc::Ok);
        // The shift is closed again so that the second pass can open one, and so that closing is
        // tried after both kinds of restart.
        ASSERT_EQ(exec(0x13, admin(beginPayload(0))).code, rc::Ok);
        EXPECT_EQ(exec(0x14).code, rc::Ok);
    }
    // The registration report and its copy name the register and its version.
    EXPECT_EQ(exec(0x43, admin(Bytes{0, 0})).code, rc::Ok);
    // Drops what has been printed so far, so that the lines read below belong to the copy and not
    // to the original report.
    skipPaper();
    ASSERT_EQ(exec(0x106, admin()).code, rc::Ok);
    const auto copy = printed();
    expectInOrder(copy, {"Отчет о рег.", "ВЕР.ККТ 012", "ЗН ККТ " + std::string(kSerial)});
}

// The second payload byte is the number of the registration wanted. Number 0 means the latest and
// must reach the storage as a bare 43 without an argument, while number 1 goes out as 43 01.
TEST_F(FiscalData, LatestRegistrationReadAskedForWithoutNumber) {
    prepare();
    journalOn();
    ASSERT_EQ(exec(0x43, admin(Bytes{1, 0})).code, rc::Ok);  // printed
    ASSERT_EQ(exec(0x43, admin(Bytes{1, 1})).code, rc::Ok);
    const auto j = journal();
    EXPECT_NE(std::find(j.begin(), j.end(), "43 "), j.end());
    EXPECT_NE(std::find(j.begin(), j.end(), "43 01"), j.end());
    EXPECT_EQ(std::find(j.begin(), j.end(), "43 00"), j.end());
}

// A register in the field registered before it sent its serial number: the
// storage's registration has no 1013. A restart makes it usable again.
TEST_F(FiscalData, RegistrationInTheStorageWithoutSerialNumberIsRecoveredAtStart) {
    ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 0})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, hostRegTlvs(kSerial)).code, rc::Ok);
    const auto reg = exec(0xA3, regBlock(0, 0));
    ASSERT_EQ(reg.code, rc::Ok);
    // The simulator is stopped before its archive is edited, so it cannot write to the file or
    // work from the old contents meanwhile.
    ASSERT_EQ(sim.stop(), 0);

    // Take the 1013 out of the registration report as the storage keeps it.
    char name[32];
    // The file is named after the FD number, padded to eight digits: document 1 is 00000001.json.
    // The number comes from the first four bytes of the answer to 0xA3.
    std::snprintf(name, sizeof name, "%08u.json", le::get32(reg.data, 0));
    const std::string path = sim.dir() + "/fs-archive/" + name;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The hex of the complete record, tag and length included, so that cutting it out leaves the
    // records before and after it readable. Cutting the value alone would leave a length that runs
    // into the next record.
    const std::string serialTlv = toHex(Tlv().setString(tag::kSerialNumber, kSerial).serialize());
    const auto at = text.find(serialTlv);
    // Guards the edit: if the archive held the record in another form, nothing would be removed
    // and the rest of the test would prove nothing.
    ASSERT_NE(at, std::string::npos);
    text.erase(at, serialTlv.size());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the simulator starts again and reads the file.
    std::ofstream(path, std::ios::trunc) << text;

    sim.restart();
    journalOn();
    ASSERT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x12).code, rc::Ok);
    EXPECT_EQ(sellTea(), rc::Ok);
    // The start-up did ask the storage, which does not have it.
    EXPECT_EQ(exec(0x44, Bytes{0x01, static_cast<char>(0xF5), 0x03}).code, rc::FsAnswerBase + fs::ans::NoData);
}

TEST_F(FiscalData, RegistrationNamingAnotherSerialNumberIsRefusedBeforeTheStorageSeesIt) {
    ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
    journalOn();
    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 0})).code, rc::Ok);
    // The refusal comes with the data command, and the journal checks below show that neither the
    // texts nor the registration itself went on to the storage.
    EXPECT_EQ(exec(0x07, hostRegTlvs("0099999999")).code, rc::RegSerialMismatch);
    EXPECT_FALSE(journalHas("07 "));
    EXPECT_FALSE(journalHas("A3 "));
    // The refusal also closes the registration, which is why it is begun again with 0xA2 before
    // the next attempt.
    EXPECT_EQ(openDocument(), 0);

    // The same serial number with blanks around it is the register's own.
    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 0})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, hostRegTlvs(std::string(kSerial) + "  ")).code, rc::Ok);
    EXPECT_EQ(exec(0xA3, regBlock(0, 0)).code, rc::Ok);
}

// ---- the storage's receipt check ----

struct Refused {
    // Also the key by which the fiscalctl raw test picks its cases, so a rename has to be repeated
    // there.
    const char* name;
    // Chooses the opening command, 0x17 for a correction and 0x15 for a receipt.
    bool correction;
    Bytes data;
    // The operation given to the finish. It may differ from the one inside data, which is what the
    // case finished as a return relies on.
    std::uint8_t op;
    // The total given to the finish, in kopecks.
    std::int64_t total;
    bool atData;            // refused by the data command, else by the finish
    std::uint8_t answer;    // the storage's answer code
};

// Changes the rate after the line is built and drops the VAT sum that belonged to 20%, so the rate
// is left as the one fault.
SimpleReceiptOperation withRate(std::uint8_t rate) {
    SimpleReceiptOperation g = goods("Вода", 500, 100000, vat::k20);
    g.vatRate = rate;
    g.vatSum.reset();
    return g;
}

Tlv basis() {
    return Tlv().setStlv(tag::kCorrectionBasis, {Tlv().setUnixTime(tag::kCorrectionDate, 1709640000),
                                                 Tlv().setString(tag::kCorrectionOrder, "15")});
}

// Each entry is a good receipt with one thing wrong. Faults within an item or a single record are
// refused by the data command; faults that need the whole receipt, such as totals, payments and
// the correction's records, come out at the finish.
std::vector<Refused> refusedCases() {
    const auto water = goods("Вода", 500, 100000, vat::k20);
    auto vat1083 = water;
    // The 20% VAT in 5.00 is 0.83, so 10.83 is more than the line itself.
    vat1083.vatSum = Amount::money(1083);
    auto noQuantity = water;
    noQuantity.quantity = Amount::quantity(0);
    // The sum follows the quantity down to 0, so it does not contradict price times quantity and
    // the quantity alone is at fault.
    noQuantity.sum = Amount::money(0);
    auto sumOff = water;
    // The line comes to 500 kopecks. Its case pays and finishes with 502 as well, so the sum
    // disagrees with the price and with nothing else.
    sumOff.sum = Amount::money(502);
    auto noName = water;
    noName.name.clear();
    auto badObject = water;
    badObject.paymentObject = 28;
    auto noVatWithVat = goods("Хлеб", 500, 100000, vat::kWithout);
    noVatWithVat.vatSum = Amount::money(500);
    // A line of 100.00 whose case pays and finishes with 50.00: the payments match the total, and
    // only the items do not.
    const auto item100 = goods("Сок", 10000, 100000, vat::k20);
    const Tlv cash5 = money(tag::kCashSum, 500);
    constexpr std::uint8_t kMissing = fs::ans::MissingData, kWrong = fs::ans::BadRequisite;
    // The flat VAT case works the same way: 5.00 at 20% holds 83 kopecks, and the 85 it sends is 2
    // kopecks off.
    return {
        {"VAT rate 0", false, receiptData(1, {withRate(0)}, {cash5}), 1, 500, true, kWrong},
        {"VAT rate 13", false, receiptData(1, {withRate(13)}, {cash5}), 1, 500, true, kWrong},
        {"VAT 10.83 on 5.00", false, receiptData(1, {vat1083}, {cash5}), 1, 500, true, kWrong},
        {"quantity 0", false, receiptData(1, {noQuantity}, {}), 1, 0, true, kWrong},
        {"sum 2 kopecks off", false, receiptData(1, {sumOff}, {money(tag::kCashSum, 502)}), 1, 502, true, kWrong},
        {"no name", false, receiptData(1, {noName}, {cash5}), 1, 500, true, kMissing},
        {"payment object 28", false, receiptData(1, {badObject}, {cash5}), 1, 500, true, kWrong},
        {"1200 on an item without VAT", false, receiptData(1, {noVatWithVat}, {cash5}), 1, 500, true, kWrong},
        {"tax system patent", false,
         serialize({Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 0x20), water.toTlv(), cash5}),
         1, 500, true, kWrong},
        {"two tax systems", false,
         serialize({Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 0x03), water.toTlv(), cash5}),
         1, 500, true, kWrong},
        {"no item", false, receiptData(1, {}, {money(tag::kCashSum, 4000)}), 1, 4000, false, kMissing},
        {"items do not add up to the total", false, receiptData(1, {item100}, {money(tag::kCashSum, 5000)}), 1, 5000,
         false, kWrong},
        {"payments short of the total", false, receiptData(1, {water}, {money(tag::kCashSum, 400)}), 1, 500, false,
         fs::ans::BadParameters},
        {"1054 income, finished as a return", false, receiptData(1, {water}, {money(tag::kElectronicSum, 500)}), 2,
         500, false, kWrong},
        {"20% VAT total off by 2 kopecks", false,
         receiptData(1, {water}, {cash5, money(tag::kVat20Sum, 85)}), 1, 500, false, kWrong},
        {"correction without basis", true, receiptData(1, {water}, {cash5}, {Tlv().setByte(tag::kCorrectionType, 0)}),
         1, 500, false, kMissing},
        {"correction without type", true, receiptData(1, {water}, {cash5}, {basis()}), 1, 500, false, kMissing},
    };
}

TEST_F(FiscalData, StorageRefusesReceiptsThatContradictThemselves) {
    prepare();
    ASSERT_EQ(sellTea(), rc::Ok);
    journalOn();
    for (const Refused& c : refusedCases()) {
        SCOPED_TRACE(c.name);
        // Read inside the loop because the check at the end of each pass sells a receipt and moves
        // the number on.
        const std::uint32_t before = lastFd();
        ASSERT_EQ(exec(c.correction ? 0x17 : 0x15, admin(beginPayload(0))).code, rc::Ok);
        const auto d = exec(0x07, c.data);
        rc::Code got = d.code;
        // Follows the refusal to where it happens: if the data are taken, the finish has to
        // refuse. The two expectations on atData report a fault that is found at the wrong step.
        if (got == rc::Ok) {
            EXPECT_FALSE(c.atData) << "the data were taken";
            got = exec(0x16, finishData(c.op, c.total)).code;
        } else {
            EXPECT_TRUE(c.atData) << "refused by the data command";
        }
        // The register passes the storage's answer on as an offset from FsAnswerBase, so the host
        // can tell it from the register's own codes.
        EXPECT_EQ(got, rc::FsAnswerBase + c.answer) << rc::describe(got);
        // The bench tells the host developer what the code alone does not.
        const auto why = testsupport::runProgram(testsupport::builtProgram("fiscalctl"), {"fs", "why", "--dir", sim.dir()});
        // The tool has to name the same code that the host received and add a reason to it; the
        // next check rules out its fallback text.
        EXPECT_NE(why.out.find("(host result " + std::to_string(got) + "): "), std::string::npos) << why.out;
        EXPECT_EQ(why.out.find("no further reason"), std::string::npos) << why.out;
        // Cancelled in both places, nothing signed, a diagnostic for the host.
        EXPECT_EQ(exec(0x16, finishData(c.op, c.total)).code, rc::NoOpenDocument);
        expectCleanRefusal(before);
    }
}

TEST_F(FiscalData, CheckSwitchedOffSignsWhatTheHostSends) {
    prepare();
    control("checks off");
    const auto item100 = goods("Сок", 10000, 100000, vat::k20);
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    // Two contradictions at once: a rate that is refused elsewhere, and items of 5.00 and 100.00
    // against a payment of 50.00. With the check off the receipt is signed all the same.
    ASSERT_EQ(exec(0x07, receiptData(1, {withRate(13), item100}, {money(tag::kCashSum, 5000)})).code, rc::Ok);
    EXPECT_EQ(exec(0x16, finishData(1, 5000)).code, rc::Ok);
    control("checks on");
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    // No payments are needed to get the refusal, because the rate is judged at the data command
    // already. This also shows that the check is back on without a restart.
    EXPECT_EQ(exec(0x07, receiptData(1, {withRate(13)}, {})).code, rc::FsAnswerBase + fs::ans::BadRequisite);
}

// Each pass first sends a document that does not add up and then the same one paid in full, so a
// refusal cannot be put down to the mode or to the correction itself.
TEST_F(FiscalData, StrictFormsAndTheirCorrectionsAreCheckedAlike) {
    prepare(kModesStrictForms);
    const auto ticket = goods("Билет", 30000, 100000, vat::k20);
    for (const bool correction : {false, true}) {
        SCOPED_TRACE(correction ? "correction" : "form");
        // A correction needs its type and its basis. Without them it would be refused for missing
        // data and the test would not reach the totals.
        const TlvList extra = correction ? TlvList{Tlv().setByte(tag::kCorrectionType, 0), basis()} : TlvList{};
        ASSERT_EQ(exec(correction ? 0x17 : 0x15, admin(beginPayload(0))).code, rc::Ok);
        // 200.00 is paid for a ticket of 300.00. The data command takes it, since the total is not
        // known before the finish.
        ASSERT_EQ(exec(0x07, receiptData(1, {ticket}, {money(tag::kElectronicSum, 20000)}, extra)).code, rc::Ok);
        EXPECT_EQ(exec(0x16, finishData(1, 20000)).code, rc::FsAnswerBase + fs::ans::BadRequisite);
        EXPECT_EQ(openDocument(), 0);
        ASSERT_EQ(exec(correction ? 0x17 : 0x15, admin(beginPayload(0))).code, rc::Ok);
        ASSERT_EQ(exec(0x07, receiptData(1, {ticket}, {money(tag::kElectronicSum, 30000)}, extra)).code, rc::Ok);
        EXPECT_EQ(exec(0x16, finishData(1, 30000)).code, rc::Ok);
    }
}

// ---- the format half of the storage's check ----

// The records of an item with one record replaced (or added) and others
// taken out.
Tlv itemWith(const SimpleReceiptOperation& line, TlvList replace, std::vector<std::uint16_t> drop = {}) {
    TlvList out;
    for (const Tlv& c : parseStlv(line.toTlv())) {
        // A record is left out if it is listed in drop or if a replacement has the same tag. A
        // replacement for a tag the item does not hold is simply added.
        bool gone = std::find(drop.begin(), drop.end(), c.tag) != drop.end();
        for (const Tlv& r : replace) gone |= r.tag == c.tag;
        if (!gone) out.push_back(c);
    }
    // Replacements go to the end of the item, so the order of the records differs from that of
    // toTlv().
    for (const Tlv& r : replace) out.push_back(r);
    return Tlv().setStlv(tag::kItem, out);
}

// Takes items as ready records where receiptData() takes lines, so that an item can be sent that
// toTlv() would not produce.
Bytes receiptWith(std::vector<Tlv> items, TlvList rest) {
    TlvList l{Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 1)};
    for (const Tlv& t : items) l.push_back(t);
    for (const Tlv& t : rest) l.push_back(t);
    return serialize(l);
}

struct FormatCase {
    const char* name;
    bool correction;
    Bytes data;
    Bytes more;             // a second data command, refused where given
    // The storage's answer to the last data command. 0 marks a case whose data are taken and which
    // the finish refuses with BadRequisite.
    std::uint8_t answer;
};

std::vector<FormatCase> formatCases() {
    const auto water = goods("Вода", 500, 100000, vat::k20);
    const Tlv cash5 = money(tag::kCashSum, 500);
    // A complete receipt that is taken by itself. It is the first block of the case that sends
    // cash again in a second data command.
    const Bytes ok = receiptWith({water.toTlv()}, {cash5});
    constexpr std::uint8_t kWrong = fs::ans::BadRequisite, kMissing = fs::ans::MissingData;
    constexpr std::uint8_t kUnallowed = fs::ans::UnallowedRequisites, kTwice = fs::ans::DuplicateData;
    // The value is sound: F4 01, low byte first, is 500, the price of the line. Only the width of
    // 7 bytes is wrong. The length is given explicitly because the literal holds zero bytes.
    const Tlv vln7 = Tlv(tag::kPrice, Bytes("\xF4\x01\0\0\0\0\0", 7));
    const Tlv vln8 = Tlv(tag::kCashSum, Bytes("\xF4\x01\0\0\0\0\0\0", 8));
    // The first byte gives 5 decimals and A0 86 01 is 100000, so this reads as 1.00000, the line's
    // own quantity, in one byte too many.
    const Tlv fvln9 = Tlv(tag::kQuantity, Bytes("\x05\xA0\x86\x01\0\0\0\0\0", 9));
    const Tlv type0 = Tlv().setByte(tag::kCorrectionType, 0);
    // Builds a basis out of chosen records, so a case can leave out the date or spoil the order
    // number; basis() has a fixed content.
    auto basisWith = [](TlvList children) { return Tlv().setStlv(tag::kCorrectionBasis, children); };
    const Tlv date = Tlv().setUnixTime(tag::kCorrectionDate, 1709640000);
    // An agent sign is added but no supplier, which makes this a case of missing data and not of a
    // wrong value.
    auto agent = itemWith(water, {Tlv().setByte(tag::kAgentSign, 4)});
    // The values are chosen to leave one fault per case. The second cash record is 0, for
    // instance, so the payments still add up to 5.00 and the refusal can only mean the repeated
    // tag.
    return {
        {"item name of 129 bytes", false, receiptWith({itemWith(water, {Tlv().setString(tag::kItemName, Bytes(129, 'a'))})}, {cash5}), {}, kWrong},
        {"buyer contact of 70 bytes", false, receiptWith({water.toTlv()}, {cash5, Tlv().setString(tag::kCustomerContact, Bytes(70, '1'))}), {}, kWrong},
        {"order number of 40 bytes", true, receiptWith({water.toTlv()}, {cash5, type0, basisWith({date, Tlv().setString(tag::kCorrectionOrder, Bytes(40, '7'))})}), {}, kWrong},
        {"price as a VLN of 7 bytes", false, receiptWith({itemWith(water, {vln7})}, {cash5}), {}, kWrong},
        {"cash as a VLN of 8 bytes", false, receiptWith({water.toTlv()}, {vln8}), {}, kWrong},
        {"quantity as an FVLN of 9 bytes", false, receiptWith({itemWith(water, {fvln9})}, {cash5}), {}, kWrong},
        {"measure unit 99", false, receiptWith({itemWith(water, {Tlv().setByte(tag::kMeasureUnit, 99)})}, {cash5}), {}, kWrong},
        {"correction type 2", true, receiptWith({water.toTlv()}, {cash5, Tlv().setByte(tag::kCorrectionType, 2), basisWith({date})}), {}, kWrong},
        {"agent sign with two bits", false, receiptWith({itemWith(water, {Tlv().setByte(tag::kAgentSign, 6)})}, {cash5}), {}, kWrong},
        {"1031 twice", false, receiptWith({water.toTlv()}, {cash5, money(tag::kCashSum, 0)}), {}, kTwice},
        {"1031 again in a second block", false, ok, serialize({money(tag::kCashSum, 0)}), kTwice},
        {"1055 twice", false, receiptWith({water.toTlv()}, {cash5, Tlv().setByte(tag::kTaxSystem, 2)}), {}, kTwice},
        {"unknown tag 1047", false, receiptWith({water.toTlv()}, {cash5, money(1047, 1)}), {}, kUnallowed},
        {"1038 formed by the storage", false, receiptWith({water.toTlv()}, {cash5, Tlv().setUint32(tag::kShiftNumber, 1)}), {}, kUnallowed},
        {"1042 formed by the storage", false, receiptWith({water.toTlv()}, {cash5, Tlv().setUint32(tag::kReceiptNumber, 1)}), {}, kUnallowed},
        {"1012 two hours ahead", false, receiptWith({water.toTlv()}, {cash5, Tlv().setUnixTime(tag::kDateTime, static_cast<std::uint32_t>(std::time(nullptr) + 7200))}), {}, kUnallowed},
        {"item without measure unit", false, receiptWith({itemWith(water, {}, {tag::kMeasureUnit})}, {cash5}), {}, kMissing},
        {"marked goods without the registration's leave", false, receiptWith({itemWith(water, {Tlv().setByte(tag::kPaymentObject, 31)})}, {cash5}), {}, fs::ans::MarkingNotAllowed},
        {"agent item without its supplier", false, receiptWith({agent}, {cash5}), {}, kMissing},
        {"old product code 1162 in an item", false, receiptWith({itemWith(water, {Tlv(tag::kProductCodeLegacy, Bytes("\x44\x4D", 2))})}, {cash5}), {}, kUnallowed},
        {"marking data on a registration without marked goods", false, receiptWith({Tlv().setStlv(tag::kMarkedGoodsData, {Tlv().setString(tag::kMarkingCode, "0104601234567893215abc")}), water.toTlv()}, {cash5}), {}, fs::ans::MarkingNotAllowed},
        {"payment inside an item", false, receiptWith({itemWith(water, {cash5})}, {cash5}), {}, kUnallowed},
        {"correction basis without its date", true, receiptWith({water.toTlv()}, {cash5, type0, basisWith({Tlv().setString(tag::kCorrectionOrder, "15")})}), {}, kMissing},
        {"1115 holding rate 1", false, receiptWith({water.toTlv()}, {cash5, vatRateSumsTlv({{vat::k20, Amount::money(83)}})}), {}, 0},
    };
}

// Each refused at its data command: nothing signed, the receipt cancelled in
// both places, the FD numbers contiguous, a diagnostic in the journal.
TEST_F(FiscalData, StorageRefusesDataOutsideTheFormat) {
    prepare();
    ASSERT_EQ(sellTea(), rc::Ok);
    journalOn();
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.name);
        const std::uint32_t before = lastFd();
        ASSERT_EQ(exec(c.correction ? 0x17 : 0x15, admin(beginPayload(0))).code, rc::Ok);
        // Holds the code of the step that is expected to refuse, so the later branches move it on
        // to the second data command or to the finish.
        rc::Code got = exec(0x07, c.data).code;
        // The first block has to be accepted, which proves that the repeated tag is looked for
        // across data commands and not just within one.
        if (!c.more.empty()) {
            ASSERT_EQ(got, rc::Ok);
            got = exec(0x07, c.more).code;
        }
        // Here the amount is right, 83 kopecks for 5.00 at 20%, so the refusal is about the rate
        // standing in 1115 while it has a flat tag of its own.
        if (c.answer == 0) {
            // Refused at the finish (a 1115 of a rate with a flat tag).
            ASSERT_EQ(got, rc::Ok);
            got = exec(0x16, finishData(1, 500)).code;
            EXPECT_EQ(got, rc::FsAnswerBase + fs::ans::BadRequisite) << rc::describe(got);
        } else {
            EXPECT_EQ(got, rc::FsAnswerBase + c.answer) << rc::describe(got);
        }
        expectCleanRefusal(before);
    }
}

// A correction by order names the order; refused at the finish.
TEST_F(FiscalData, CorrectionByOrderWithoutItsNumberIsRefused) {
    prepare();
    const auto water = goods("Вода", 500, 100000, vat::k20);
    const std::uint32_t before = lastFd();
    ASSERT_EQ(exec(0x17, admin(beginPayload(0))).code, rc::Ok);
    // The basis holds a date but no order number. The data command accepts that, because the
    // number is required by the correction type and the two are put together at the finish.
    ASSERT_EQ(exec(0x07, receiptWith({water.toTlv()}, {money(tag::kCashSum, 500), Tlv().setByte(tag::kCorrectionType, 1),
                                                       Tlv().setStlv(tag::kCorrectionBasis, {Tlv().setUnixTime(tag::kCorrectionDate, 1709640000)})}))
                  .code,
              rc::Ok);
    EXPECT_EQ(exec(0x16, finishData(1, 500)).code, rc::FsAnswerBase + fs::ans::MissingData);
    EXPECT_EQ(lastFd(), before);
    // A good sale afterwards shows that the refused correction does not block the register.
    ASSERT_EQ(sellTea(), rc::Ok);
}

// Reports carry no receipt data: a shift close and a settlements report
// with an item or a payment are refused and the next one is made.
TEST_F(FiscalData, ReportsRefuseReceiptData) {
    // A report is refused at its data command and closed by that refusal, so the loop can begin
    // the next one without cancelling the first.
    prepare();
    const auto water = goods("Вода", 500, 100000, vat::k20);
    for (const Tlv& stray : {water.toTlv(), money(tag::kCashSum, 500)}) {
        const std::uint32_t before = lastFd();
        ASSERT_EQ(exec(0x18, admin(beginPayload(0))).code, rc::Ok);
        EXPECT_EQ(exec(0x07, serialize({stray})).code, rc::FsAnswerBase + fs::ans::UnallowedRequisites);
        EXPECT_EQ(openDocument(), 0);
        ASSERT_EQ(exec(0x13, admin(beginPayload(0))).code, rc::Ok);
        EXPECT_EQ(exec(0x07, serialize({stray})).code, rc::FsAnswerBase + fs::ans::UnallowedRequisites);
        EXPECT_EQ(openDocument(), 0);
        EXPECT_EQ(lastFd(), before);
    }
    // The refused attempts left the shift open, so it can still be closed, this time without stray
    // data.
    ASSERT_EQ(exec(0x13, admin(beginPayload(0))).code, rc::Ok);
    EXPECT_EQ(exec(0x14).code, rc::Ok);
    // A shift open with a cashier of 65 bytes.
    const std::uint32_t before = lastFd();
    ASSERT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::Ok);
    EXPECT_EQ(exec(0x07, serialize({Tlv().setString(tag::kCashierName, Bytes(65, 'a'))})).code,
              rc::FsAnswerBase + fs::ans::BadRequisite);
    EXPECT_EQ(openDocument(), 0);
    EXPECT_EQ(lastFd(), before);
    ASSERT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::Ok);
    // 64 bytes is the longest cashier name that passes, next to the 65 refused above. Opening the
    // shift again also shows that the refused attempt did not open it.
    ASSERT_EQ(exec(0x07, serialize({Tlv().setString(tag::kCashierName, Bytes(64, 'a'))})).code, rc::Ok);
    EXPECT_EQ(exec(0x12).code, rc::Ok);
    EXPECT_EQ(lastFd(), before + 1);
}

// A fractional marked item (1291 in its 2007) sells one unit: its 1059's
// quantity is 1, whichever path brings it.
TEST_F(FiscalData, FractionalMarkedItemWithAQuantityOtherThanOneIsRefused) {
    // The registration has to allow marked goods; otherwise the storage would answer
    // MarkingNotAllowed before it looked at the quantity.
    prepare(0, kExtMarkedGoods);
    const Tlv fraction = Tlv().setStlv(tag::kFraction, {Tlv().setString(tag::kFractionText, "1/2"),
                                                        Tlv().setVln(tag::kNumerator, 1), Tlv().setVln(tag::kDenominator, 2)});
    const Tlv marking = Tlv().setStlv(tag::kMarkedGoodsData, {Tlv().setString(tag::kMarkingCode, "0104601234567893215abc"),
                                                              Tlv().setByte(tag::kMeasureUnit, 0), fraction});
    // 50.00 x 2, paid with 100.00 below: the amounts agree, so what remains to refuse is the
    // quantity of 2 next to a fraction.
    auto milk = goods("Молоко", 5000, 200000, vat::k10);
    milk.paymentObject = 33;
    const std::uint32_t before = lastFd();
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    EXPECT_EQ(exec(0x07, receiptWith({marking, milk.toTlv()}, {money(tag::kCashSum, 10000)})).code,
              rc::FsAnswerBase + fs::ans::BadRequisite);
    EXPECT_EQ(openDocument(), 0);
    // Through 0xB7: the 2007 first, then the line.
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {}, {})).code, rc::Ok);
    ASSERT_EQ(exec(0xB7, Bytes(1, '\1') + marking.serialize()).code, rc::Ok);
    // The first byte tells what follows, 1 for the marking data and 2 for the line. The marking
    // data pass alone, and the refusal comes when the line brings its quantity.
    EXPECT_EQ(exec(0xB7, Bytes(1, '\2') + milk.toTlv().serialize()).code, rc::FsAnswerBase + fs::ans::BadRequisite);
    EXPECT_EQ(openDocument(), 0);
    EXPECT_EQ(lastFd(), before);
    // One unit of it is sold.
    auto one = milk;
    // The quantity, the sum and the VAT are changed together, because the storage checks the sum
    // against the price and the VAT against the sum.
    one.quantity = Amount::quantity(100000);
    one.sum = Amount::money(5000);
    one.vatSum = computeVat(vat::k10, *one.sum);
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptWith({marking, one.toTlv()}, {money(tag::kCashSum, 5000)})).code, rc::Ok);
    EXPECT_EQ(exec(0x16, finishData(1, 5000)).code, rc::Ok);
    EXPECT_EQ(lastFd(), before + 1);
}

// What a real storage signs stays signed.
TEST_F(FiscalData, ValidEdgeCasesAreSigned) {
    // The counterpart of the refusal tests: each case lies close to a rule that refuses and has to
    // be signed. If a check is made stricter by mistake, it shows here.
    prepare();
    auto line = [](const std::string& name, std::int64_t price, std::int64_t qty, std::uint8_t rate) {
        return goods(name, price, qty, rate);
    };
    // Price 0 with quantity 1 is allowed, so a receipt of total 0 needs no payment at all.
    // Quantity 0 is refused in the table above.
    auto free = line("Пакет", 0, 100000, vat::k20);
    auto gram = line("Сыр", 100000, 100, vat::k10);  // 0.001 kg at 1000.00
    gram.measureUnit = 11;
    // 128 bytes is the longest name accepted; the format cases refuse 129.
    auto longName = line(std::string(128, 'a'), 100, 100000, vat::kWithout);
    auto advance = line("", 100000, 100000, vat::k20of120);
    // Payment method 3 is what lets the item go without a name. With the usual method 4 an empty
    // name is answered with MissingData.
    advance.paymentMethod = 3;
    advance.name.clear();
    auto prepaid = line("Диван", 2000000, 100000, vat::k22);
    prepaid.paymentMethod = 1;
    auto credit = line("Диван", 2000000, 100000, vat::k22);
    credit.paymentMethod = 6;
    // A hundred items take several data commands: a frame holds 2048 bytes.
    std::vector<Bytes> hundred{serialize({Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 1)})};
    std::int64_t hundredSum = 0;
    for (int i = 0; i < 100; ++i) {
        // The rate runs through 1 to 12 and starts over, and the price grows by a kopeck per item,
        // so the lines differ from one another.
        const auto g = line("Товар " + std::to_string(i), 100 + i, 100000, static_cast<std::uint8_t>(1 + i % 12));
        // A new block begins at items 0, 20, 40, 60 and 80. Together with the head before them and
        // the payment after them that makes seven data commands for one receipt.
        if (i % 20 == 0) hundred.emplace_back();
        hundred.back() += g.toTlv().serialize();
        // Added up from the lines themselves: 100 to 199 kopecks come to 14950, which has to match
        // both the payment and the total of the finish.
        hundredSum += g.lineSum().value();
    }
    hundred.push_back(serialize({money(tag::kElectronicSum, hundredSum)}));
    // The data are a list of blocks, sent one after another within the same receipt, so the case
    // of a hundred items can share the loop with the short ones.
    struct Case {
        const char* name;
        bool correction;
        std::vector<Bytes> data;
        std::int64_t total;
    } cases[] = {
        {"total 0 at price 0", false, {receiptWith({free.toTlv()}, {})}, 0},
        {"0.001 kg", false, {receiptWith({gram.toTlv()}, {money(tag::kCashSum, gram.lineSum().value())})}, gram.lineSum().value()},
        {"a 128-byte name", false, {receiptWith({longName.toTlv()}, {money(tag::kCashSum, 100)})}, 100},
        {"100 items over every rate", false, hundred, hundredSum},
        {"mixed payments", false, {receiptWith({prepaid.toTlv()}, {money(tag::kCashSum, 500000), money(tag::kElectronicSum, 1000000), money(tag::kPrepaymentSum, 500000)})}, 2000000},
        {"full prepayment", false, {receiptWith({prepaid.toTlv()}, {money(tag::kElectronicSum, 2000000)})}, 2000000},
        {"advance without a name", false, {receiptWith({advance.toTlv()}, {money(tag::kCashSum, 100000)})}, 100000},
        {"credit settlement", false, {receiptWith({credit.toTlv()}, {money(tag::kCreditSum, 2000000)})}, 2000000},
        {"correction of one's own", true, {receiptWith({free.toTlv()}, {Tlv().setByte(tag::kCorrectionType, 0), Tlv().setStlv(tag::kCorrectionBasis, {Tlv().setUnixTime(tag::kCorrectionDate, 1709640000)})})}, 0},
        {"correction by order", true, {receiptWith({free.toTlv()}, {Tlv().setByte(tag::kCorrectionType, 1), basis()})}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t before = lastFd();
        ASSERT_EQ(exec(c.correction ? 0x17 : 0x15, admin(beginPayload(0))).code, rc::Ok);
        for (const Bytes& block : c.data) {
            const auto d = exec(0x07, block);
            ASSERT_EQ(d.code, rc::Ok) << rc::describe(d.code);
        }
        const auto f = exec(0x16, finishData(1, c.total));
        EXPECT_EQ(f.code, rc::Ok) << rc::describe(f.code);
        // Checked per case, so a receipt that is answered with rc::Ok but not signed does not slip
        // through.
        EXPECT_EQ(lastFd(), before + 1);
    }
}

// ---- what a signed receipt carries ----

TEST_F(FiscalData, SignedReceiptCarriesTheRegistrationsRequisites) {
    prepare();
    const auto water = goods("Вода", 500, 100000, vat::k20);
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    // No 1055: the registration holds one tax system.
    ASSERT_EQ(exec(0x07, serialize({Tlv().setByte(tag::kOperationType, 1), water.toTlv(), money(tag::kCashSum, 500)})).code,
              rc::Ok);
    // The answer to the finish holds the FD number in four bytes from offset 2, low byte first; it
    // is used to read the document back.
    const auto fin = exec(0x16, finishData(1, 500));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
    const TlvList doc = storedDocument(le::get32(fin.data, 2));
    // Gives a visible placeholder for a missing record, so a failed comparison shows that the
    // record is absent and no null pointer is followed.
    auto text = [&](std::uint16_t t) {
        const Tlv* r = findTlv(doc, t);
        return r ? std::string(r->asText()) : std::string("(none)");
    };
    // None of these records was sent with the receipt. The register number, the address and the
    // place must match what was registered, while for the cashier it is enough that a name is
    // there.
    EXPECT_EQ(text(tag::kRegNumber), regNumber());
    EXPECT_EQ(text(tag::kSettlementAddress), cp("Москва, ул. Ленина, 1"));
    EXPECT_EQ(text(tag::kSettlementPlace), cp("Магазин"));
    EXPECT_NE(text(tag::kCashierName), "(none)");
    ASSERT_NE(findTlv(doc, tag::kTaxSystem), nullptr);
    EXPECT_EQ(findTlv(doc, tag::kTaxSystem)->asByte(), 1);

    // What the host sends itself stays the host's, once.
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    // The same sale with a cashier named by the host, which must replace the register's own and
    // not stand beside it.
    ASSERT_EQ(exec(0x07, receiptData(1, {water}, {money(tag::kCashSum, 500)},
                                     {Tlv().setString(tag::kCashierName, cp("Петрова"))}))
                  .code,
              rc::Ok);
    const auto second = exec(0x16, finishData(1, 500));
    ASSERT_EQ(second.code, rc::Ok) << rc::describe(second.code);
    const TlvList two = storedDocument(le::get32(second.data, 2));
    // Counting matters here because findTlv() gives one record and would not reveal a second name
    // in the document.
    EXPECT_EQ(std::count_if(two.begin(), two.end(), [](const Tlv& t) { return t.tag == tag::kCashierName; }), 1);
    EXPECT_EQ(std::string(findTlv(two, tag::kCashierName)->asText()), cp("Петрова"));
}

// ---- the VAT rates since 2026 ----

TEST_F(FiscalData, NewVatRatesAreSignedPrintedAndReadBack) {
    // Follows a receipt through signing, paper, archive and copy. The prices are chosen for whole
    // results: 122.00 at 22% holds 22.00, 610.00 at 22/122 holds 110.00 and 105.00 at 5% holds
    // 5.00.
    prepare();
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint8_t, std::int64_t>> lines;  // rate, price
        std::uint8_t method;
        std::vector<std::string> printedTotals;
    } cases[] = {
        {"22%", {{vat::k22, 12200}}, 4, {"НДС 22% 22.00", "СУММА НДС 22% 22.00"}},
        {"22/122 prepayment", {{vat::k22of122, 61000}}, 1, {"НДС 22/122 110.00", "СУММА НДС 22/122 110.00"}},
        {"5%", {{vat::k5, 10500}}, 4, {"НДС 5% 5.00", "СУММА НДС 5% 5.00"}},
        {"20% and 22%", {{vat::k20, 12000}, {vat::k22, 12200}}, 4, {"СУММА НДС 20% 20.00", "СУММА НДС 22% 22.00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SimpleReceiptOperation> items;
        std::map<VatRate, Amount> newSums;
        TlvList flat;
        std::int64_t total = 0;
        for (const auto& [rate, price] : c.lines) {
            auto g = goods("Товар", price, 100000, rate);
            g.paymentMethod = c.method;
            items.push_back(g);
            total += price;
            // A rate with a flat total tag goes into that tag, and a rate for which vatTotalTag()
            // gives 0 goes into the 1115 structure. The cases have one line per rate, so assigning
            // is enough and nothing has to be added up.
            if (vatTotalTag(rate)) flat.push_back(Tlv().setMoney(vatTotalTag(rate), *g.vatSum));
            else newSums[rate] = *g.vatSum;
        }
        TlvList rest{money(tag::kCashSum, total)};
        for (const Tlv& t : flat) rest.push_back(t);
        // When the receipt has no flat total, a zero sum at 0% is sent in its place. The mixed
        // case already has its 20% total and goes without.
        if (flat.empty()) rest.push_back(money(tag::kVat0Sum, 0));
        rest.push_back(vatRateSumsTlv(newSums));
        ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
        const auto d = exec(0x07, receiptData(1, items, rest));
        ASSERT_EQ(d.code, rc::Ok) << rc::describe(d.code);
        const auto fin = exec(0x16, finishData(1, total));
        ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
        // Read once and kept, since both the totals and the QR line are looked up in it.
        const auto lines = printed();
        expectInOrder(lines, c.printedTotals);

        const std::uint32_t fd = le::get32(fin.data, 2);
        const TlvList doc = storedDocument(fd);
        const Tlv* sums = findTlv(doc, tag::kVatRateSums);
        ASSERT_NE(sums, nullptr);
        std::map<VatRate, Amount> stored;
        // The structure holds one inner structure per rate, with the rate and its amount. They are
        // collected into a map so that their order in the document does not matter.
        for (const Tlv& one : parseStlv(*sums)) {
            const TlvList f = parseStlv(one);
            stored[findTlv(f, tag::kVatRate)->asByte()] = findTlv(f, tag::kVatAmount)->asMoney();
        }
        // In the mixed case the map holds 22% alone, which shows that the 20% total did not get
        // into the structure as well.
        EXPECT_EQ(stored, newSums);
        // The QR code names the stored receipt.
        const std::string* qr = lineStarting(lines, "[qr ");
        ASSERT_NE(qr, nullptr);
        // The closing ampersand is part of the search text, so 122.00 or document 1 cannot match
        // as the beginning of a longer value.
        EXPECT_NE(qr->find("&s=" + formatAmount(Amount::money(total)) + "&"), std::string::npos) << *qr;
        EXPECT_NE(qr->find("&i=" + std::to_string(fd) + "&"), std::string::npos) << *qr;
        // A copy, printed from the archive, shows the same totals.
        constexpr std::uint16_t kCopy = 0x105;
        Bytes n;
        le::put32(n, fd);
        ASSERT_EQ(exec(kCopy, admin(n)).code, rc::Ok);
        // The copy has to be rebuilt from stored records, so the same totals on it show that the
        // new rates can be read back and not just printed at the sale.
        expectInOrder(printed(), c.printedTotals);
    }
}

// A 1119 that does not agree with its lines is refused like a flat sum.
TEST_F(FiscalData, VatSumOfANewRateIsCheckedAgainstItsLines) {
    prepare();
    const auto g = goods("Товар", 12200, 100000, vat::k22);
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    // 122.00 at 22% holds 22.00 of VAT, but the structure claims 24.00. The data command accepts
    // it, because the sum can be compared with the lines only when the receipt is complete.
    ASSERT_EQ(exec(0x07, receiptData(1, {g}, {money(tag::kCashSum, 12200), vatRateSumsTlv({{vat::k22, Amount::money(2400)}})})).code,
              rc::Ok);
    EXPECT_EQ(exec(0x16, finishData(1, 12200)).code, rc::FsAnswerBase + fs::ans::BadRequisite);
    EXPECT_EQ(openDocument(), 0);
}

// With several tax systems registered the host must name one: the register
// adds none and the storage refuses the finish.
TEST_F(FiscalData, ReceiptWithoutTaxSystemUnderSeveralIsRefused) {
    ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 0})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    Bytes block = regBlock(0, 0);
    // This byte of the registration block holds the tax systems as bits, so 0x03 registers two of
    // them. The next test puts 0 here and registers none.
    block[5 + 32] = 0x03;
    ASSERT_EQ(exec(0xA3, block).code, rc::Ok);
    ASSERT_EQ(exec(0x11, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x12).code, rc::Ok);
    const auto water = goods("Вода", 500, 100000, vat::k20);
    const std::uint32_t before = lastFd();
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    // The operation type is sent but no tax system. With one system registered the register fills
    // it in; with two it cannot choose, and the gap remains until the finish.
    ASSERT_EQ(exec(0x07, serialize({Tlv().setByte(tag::kOperationType, 1), water.toTlv(), money(tag::kCashSum, 500)})).code,
              rc::Ok);
    EXPECT_EQ(exec(0x16, finishData(1, 500)).code, rc::FsAnswerBase + fs::ans::MissingData);
    EXPECT_EQ(openDocument(), 0);
    EXPECT_EQ(lastFd(), before);
}

// A registration without a tax system is refused before the storage sees it.
TEST_F(FiscalData, RegistrationWithoutTaxSystemIsRefused) {
    ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
    ASSERT_EQ(exec(0xA2, admin(Bytes{0, 4, 0})).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    Bytes block = regBlock(0, 0);
    // Clears the tax systems and leaves the rest of the block as in a good registration, so the
    // refusal can only be about them.
    block[5 + 32] = 0;
    EXPECT_NE(exec(0xA3, block).code, rc::Ok);
    EXPECT_EQ(openDocument(), 0);
    // A correct block does not help any more: the refusal ended the registration, and it has to be
    // begun again with 0xA2.
    EXPECT_EQ(exec(0xA3, regBlock(0, 0)).code, rc::NoOpenDocument);
}

// Marked goods: the line of 439 goes to the storage as its own 1059, which
// the storage checks; 183 kind 2 replaces the last line there as in the
// register.
TEST_F(FiscalData, MarkedLinesAreCheckedAndReplacedInTheStorage) {
    prepare(0, kExtMarkedGoods);
    // The code is put together from parts so that each separator escape ends before the digits
    // that follow it.
    const std::string code = std::string("0104601234567893215abcDEF") + "\x1d" + "91EE06" + "\x1d" + "92dGVzdA==";
    const Tlv marking = Tlv().setStlv(tag::kMarkedGoodsData,
                                      {Tlv().setString(tag::kMarkingCode, code), Tlv().setByte(tag::kMeasureUnit, 0)});
    // Builds the marked line afresh for each price, so the sum and the VAT belong to that price
    // and just the payment object has to be set.
    auto shoes = [](std::int64_t price) {
        SimpleReceiptOperation s = goods("Ботинки", price, 100000, vat::k20);
        s.paymentObject = 33;
        return s;
    };
    auto zeroQuantity = shoes(300000);
    zeroQuantity.quantity = Amount::quantity(0);
    auto noPrice = shoes(300000);
    noPrice.price.reset();
    auto sumOff = shoes(300000);
    // The line comes to 300000 kopecks, so this is off by 2, which is as far off as in the plain
    // item case.
    sumOff.sum = Amount::money(300002);
    struct Case {
        const char* name;
        SimpleReceiptOperation line;
        std::uint8_t answer;
    } cases[] = {{"quantity 0", zeroQuantity, fs::ans::BadRequisite},
                 {"no price", noPrice, fs::ans::MissingData},
                 {"sum 2 kopecks off", sumOff, fs::ans::BadRequisite}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t before = lastFd();
        ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
        // Sends only the operation type and the tax system. The item follows by the marking
        // command, so it is not given twice.
        ASSERT_EQ(exec(0x07, receiptData(1, {}, {})).code, rc::Ok);
        // 0x1B7 is command 439 and brings the marking data and the line together. A refusal of it
        // cancels the whole receipt, as the checks below show.
        const auto a = exec(0x1B7, serialize({marking, c.line.toTlv()}));
        EXPECT_EQ(a.code, rc::FsAnswerBase + c.answer) << rc::describe(a.code);
        EXPECT_EQ(openDocument(), 0);
        EXPECT_EQ(lastFd(), before);
    }

    // 3000.00 by 439, then its line replaced by 2000.00 with 183 kind 2.
    ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {}, {})).code, rc::Ok);
    ASSERT_EQ(exec(0x1B7, serialize({marking, shoes(300000).toTlv()})).code, rc::Ok);
    // 0xB7 is command 183, and its leading byte 2 says that a line follows. It takes the place of
    // the line just sent and is not added to it.
    ASSERT_EQ(exec(0xB7, Bytes(1, '\2') + shoes(200000).toTlv().serialize()).code, rc::Ok);
    ASSERT_EQ(exec(0x07, serialize({money(tag::kCashSum, 200000)})).code, rc::Ok);
    // The finish is a check in itself: if the storage still counted the old line, the items would
    // come to 5000.00 or 3000.00 and not to the 2000.00 paid.
    const auto fin = exec(0x16, finishData(1, 200000));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
    // Counts the items in the signed document, so a replaced line that stayed in the archive would
    // be found.
    int items = 0;
    for (const Tlv& t : storedDocument(le::get32(fin.data, 2))) items += t.tag == tag::kItem ? 1 : 0;
    EXPECT_EQ(items, 1);
}

// ---- a receipt finished with total 0 ----

TEST_F(FiscalData, ZeroTotalIsSignedWithThePrintedTotal) {
    prepare();
    ASSERT_EQ(exec(0x15, admin(beginPayload(1))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, receiptData(1, {goods("Вода", 2550, 200000, vat::k20)}, {money(tag::kCashSum, 5100)})).code,
              rc::Ok);
    // The finish names 0 although the line comes to 25.50 x 2 = 51.00. The receipt must be signed
    // with the computed total and not with the 0.
    const auto fin = exec(0x16, finishData(1, 0));
    ASSERT_EQ(fin.code, rc::Ok) << rc::describe(fin.code);
    const auto lines = printed();
    expectInOrder(lines, {"ИТОГ 51.00"});
    const std::string* qr = lineStarting(lines, "[qr ");
    ASSERT_NE(qr, nullptr);
    EXPECT_NE(qr->find("&s=51.00&"), std::string::npos) << *qr;
    // The paper and the QR code come from the register, so the storage is asked as well: its
    // income counter must have grown by the same 51.00.
    const auto c = exec(0x36, Bytes(1, '\0'));
    FsCountersAnswer counters;
    ASSERT_TRUE(decodeCountersAnswer(0, c.data, counters));
    EXPECT_EQ(counters.income.total, Amount::money(5100));
}

// ---- fiscalctl receipt ----

TEST_F(FiscalData, FiscalctlSendsWhatTheStorageSigns) {
    prepare();
    journalOn();
    // A hundred items, some at 0% and without VAT: more than one frame of data.
    std::string items;
    for (int i = 0; i < 100; ++i) {
        // The rates take turns by the remainder: 34 items without VAT, 33 at 0% and 33 at 20%. The
        // count of items with a VAT amount below rests on this.
        const char* rate = i % 3 == 0 ? "none" : (i % 3 == 1 ? "0%" : "20%");
        items += std::string(i ? "," : "") + R"({"name": "Товар номер )" + std::to_string(i) +
                 R"(", "price": "1.00", "vat": ")" + rate + "\"}";
    }
    const std::string file = sim.dir() + "/big.json";
    writeFile(file, R"({"operation": "income", "tax_system": "osn", "items": [)" + items + "]}");
    const auto run = fiscalctl(sim.dir(), "receipt --no-print --json " + file);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    int data = 0, fsNumberReads = 0;
    for (const auto& l : journal()) {
        data += l.rfind("07 ", 0) == 0 ? 1 : 0;
        // The storage number must be read once for the whole receipt, and not again for each block
        // of data.
        fsNumberReads += l.rfind("31 ", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(data, 3);  // the items in two parts at least, then the payments
    EXPECT_EQ(fsNumberReads, 1);

    const auto at = run.out.find("\"fd\":");
    ASSERT_NE(at, std::string::npos);
    // The search text is five characters long, and stoul stops at the first character after the
    // digits, so the rest of the JSON need not be cut off.
    const auto fd = static_cast<std::uint32_t>(std::stoul(run.out.substr(at + 5)));
    const TlvList doc = storedDocument(fd);
    int lines = 0, withVat = 0;
    for (const Tlv& t : doc) {
        if (t.tag != tag::kItem) continue;
        ++lines;
        const TlvList f = parseStlv(t);
        const Tlv* rate = findTlv(f, tag::kVatRate);
        ASSERT_NE(rate, nullptr);
        // An item carries a VAT amount only when its rate yields one. Items at 0% and without VAT
        // must come without the record, and not with a zero in it.
        if (findTlv(f, tag::kItemVat)) {
            ++withVat;
            EXPECT_EQ(rate->asByte(), vat::k20);
        }
    }
    EXPECT_EQ(lines, 100);
    EXPECT_EQ(withVat, 33);
    const Tlv* cashier = findTlv(doc, tag::kCashierName);
    ASSERT_NE(cashier, nullptr);
    // No cashier was named, so the document has to carry the default name.
    EXPECT_EQ(cashier->asText(), cp("СИС. АДМИНИСТРАТОР"));

    // The cashier can be named on the command line.
    const std::string one = sim.dir() + "/one.json";
    writeFile(one, R"({"operation": "income", "tax_system": "osn", "items": [{"name": "Чай", "price": "10.00", "vat": "20%"}]})");
    // The name is quoted because it contains a blank and would otherwise be split into two
    // arguments.
    const auto named = fiscalctl(sim.dir(), "receipt --no-print --json --cashier-name 'Петрова А.' --cashier-inn 7707083893 " + one);
    ASSERT_EQ(named.exitCode, 0) << named.out;
    const auto fd2 = static_cast<std::uint32_t>(std::stoul(named.out.substr(named.out.find("\"fd\":") + 5)));
    const TlvList doc2 = storedDocument(fd2);
    ASSERT_NE(findTlv(doc2, tag::kCashierName), nullptr);
    EXPECT_EQ(findTlv(doc2, tag::kCashierName)->asText(), cp("Петрова А."));
    ASSERT_NE(findTlv(doc2, tag::kCashierInn), nullptr);
    EXPECT_EQ(findTlv(doc2, tag::kCashierInn)->asText(), "7707083893");
}

// The rates since 2026 by name: 1115 for them, 1104 = 0 when no flat sum
// is left, the flat tags for the old rates.
TEST_F(FiscalData, FiscalctlSellsAtTheNewRatesByName) {
    prepare();
    struct Case {
        const char* items;
        // Amounts in kopecks expected in the 1115 structure, by rate: 122.00 at 22% or 22/122
        // holds 2200, and 105.00 at 5% holds 500.
        std::map<VatRate, std::int64_t> in1115;
        // Flat totals expected next to it, by tag. In the first case no line has a flat rate, so
        // the zero at 0% stands in for them; in the second, 120.00 at 20% gives 2000.
        std::map<std::uint16_t, std::int64_t> flat;
    } cases[] = {
        {R"({"name": "Чай", "price": "122.00", "vat": "22%"}, {"name": "Хлеб", "price": "105.00", "vat": "5%"})",
         {{vat::k22, 2200}, {vat::k5, 500}},
         {{tag::kVat0Sum, 0}}},
        {R"({"name": "Чай", "price": "122.00", "vat": "22/122"}, {"name": "Сахар", "price": "120.00", "vat": "20%"})",
         {{vat::k22of122, 2200}},
         {{tag::kVat20Sum, 2000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        const std::string file = sim.dir() + "/rates.json";
        writeFile(file, std::string(R"({"operation": "income", "tax_system": "osn", "items": [)") + c.items + "]}");
        const auto run = fiscalctl(sim.dir(), "receipt --no-print --json " + file);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const auto fd = static_cast<std::uint32_t>(std::stoul(run.out.substr(run.out.find("\"fd\":") + 5)));
        const TlvList doc = storedDocument(fd);
        const Tlv* sums = findTlv(doc, tag::kVatRateSums);
        ASSERT_NE(sums, nullptr);
        std::map<VatRate, std::int64_t> got;
        for (const Tlv& one : parseStlv(*sums)) {
            const TlvList f = parseStlv(one);
            got[findTlv(f, tag::kVatRate)->asByte()] = findTlv(f, tag::kVatAmount)->asMoney().value();
        }
        // The maps are compared whole, so a rate that does not belong in the structure fails the
        // test as much as a missing one.
        EXPECT_EQ(got, c.in1115);
        for (const auto& [t, v] : c.flat) {
            const Tlv* r = findTlv(doc, t);
            ASSERT_NE(r, nullptr) << t;
            EXPECT_EQ(r->asMoney().value(), v) << t;
        }
    }
}

TEST_F(FiscalData, FiscalctlRoundsLineSumsAsTheRegister) {
    prepare();
    const std::string file = sim.dir() + "/round.json";
    // 0.50 x 6.65 = 3.325: half up 3.33, half to even 3.32.
    writeFile(file, R"({"operation": "income", "tax_system": "osn",
                        "items": [{"name": "Гвозди", "price": "0.50", "quantity": "6.65", "vat": "20%"}]})");
    // Setting 1 rounds half to even and setting 0 rounds half up. The tool has to follow the
    // setting, because the storage compares its sums with those of the register's receipt.
    for (const auto& [setting, sum] : {std::pair{1, std::string("3.32")}, std::pair{0, std::string("3.33")}}) {
        SCOPED_TRACE(setting);
        ASSERT_EQ(exec(config::cmd::WriteFrSetting, admin(Bytes{1, static_cast<char>(setting)})).code, rc::Ok);
        // Clears the paper of the previous pass, whose total differs by a kopeck.
        skipPaper();
        const auto run = fiscalctl(sim.dir(), "receipt --json " + file);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("&s=" + sum + "&"), std::string::npos) << run.out;
        expectInOrder(printed(), {"ИТОГ " + sum});
    }
}

TEST_F(FiscalData, FiscalctlCancelsAReceiptWhoseStepWasRefused) {
    prepare();
    const std::string file = sim.dir() + "/tea.json";
    writeFile(file, R"({"operation": "income", "tax_system": "osn", "items": [{"name": "Чай", "price": "10.00", "vat": "20%"}]})");
    // Makes the simulator answer the next data command with an error, a single time, so that the
    // same file can be sold at the end.
    control("error 0x07 0x03 once");
    journalOn();
    const auto run = fiscalctl(sim.dir(), "receipt --no-print " + file);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    // The register cancelled, and fiscalctl asked for the cancel as well.
    const auto j = journal();
    int cancels = 0;
    // The whole line is compared, so only a cancel command without any data is counted.
    for (const auto& l : j) cancels += l == "06 " ? 1 : 0;
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(openDocument(), 0);
    // The same receipt goes through now, which shows that the failed run left nothing open and
    // that the error is used up.
    EXPECT_EQ(fiscalctl(sim.dir(), "receipt --no-print " + file).exitCode, 0);
}

// The example of docs/receipts.md, as a correction and as a sale.
TEST_F(FiscalData, FiscalctlSellsTheDocumentedExample) {
    prepare(0, kExtMarkedGoods);
    // A price in quotes is in roubles, a bare number in kopecks: 4500 is 45.00. The payments
    // follow from that: 89.50 x 2 + 45.00 = 224.00 in cash, and 3000.00 + 500.00 = 3500.00
    // electronically.
    const std::string items = R"("items": [
        {"name": "Молоко", "price": "89.50", "quantity": "2", "vat": "20%"},
        {"name": "Хлеб", "price": 4500, "vat": "10%", "measure_unit": 0,
         "payment_object": 1, "payment_method": 4},
        {"name": "Туфли", "price": "3000.00", "vat": "20%",
         "marking_code": "0104601234567893215abcDEF\u001d91EE06\u001d92dGVzdA=="},
        {"name": "Билет", "price": "500.00", "vat": "none",
         "agent": {"sign": 4, "phones": ["+79001234567"], "operator_phones": ["+74951234567"]},
         "supplier": {"inn": "7707083893", "name": "ООО Поставщик", "phones": ["+74950000000"]}}
      ],
      "payments": {"cash": "224.00", "electronic": "3500.00"})";
    const std::string head = R"({"operation": "income", "tax_system": "osn", "customer_contact": "buyer@example.com",)";
    const std::string file = sim.dir() + "/example.json";
    // The empty string stands for the plain sale. The other is put in before the closing brace, so
    // it has to begin with a comma.
    const std::string corrections[] = {"", R"(, "correction": {"type": "order", "date": "2024-03-05", "order_number": "15"})"};
    for (const std::string& correction : corrections) {
        SCOPED_TRACE(correction.empty() ? "sale" : "correction");
        writeFile(file, head + items + correction + "}");
        const auto run = fiscalctl(sim.dir(), "receipt --no-print " + file);
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
}

// A host that builds its own frames meets the same refusals: the receipts of
// the storage-check table that a new user got signed before, sent with
// fiscalctl raw.
TEST_F(FiscalData, FiscalctlRawMeetsTheSameRefusals) {
    prepare();
    ASSERT_EQ(sellTea(), rc::Ok);
    // Names from the table of refusals. One that is no longer found there would be skipped
    // silently, which is why the matches are counted.
    const std::set<std::string> picked{"VAT rate 0",
                                       "VAT rate 13",
                                       "VAT 10.83 on 5.00",
                                       "quantity 0",
                                       "sum 2 kopecks off",
                                       "tax system patent",
                                       "no item",
                                       "items do not add up to the total",
                                       "1054 income, finished as a return"};
    using json = nlohmann::json;
    // Returns the exit status of the tool together with the code from its JSON answer, so that a
    // case can check that both report the refusal.
    const auto raw = [&](std::uint16_t code, const Bytes& data) {
        const auto run = fiscalctl(sim.dir(), "--json raw " + std::to_string(code) + " " + textutil::hexUpper(data));
        const auto at = run.out.find('{');
        // Parsing starts at the first brace, and exceptions are switched off: unreadable output
        // gives a discarded value, which is no object, and ends up as code -1.
        const auto answer = at == std::string::npos ? json() : json::parse(run.out.substr(at), nullptr, false);
        return std::make_pair(run.exitCode, answer.is_object() ? answer.value("code", -1) : -1);
    };
    std::size_t seen = 0;
    for (const Refused& c : refusedCases()) {
        if (!picked.count(c.name)) continue;
        ++seen;
        SCOPED_TRACE(c.name);
        const std::uint32_t before = lastFd();
        ASSERT_EQ(raw(c.correction ? 0x17 : 0x15, admin(beginPayload(0))).second, rc::Ok);
        auto last = raw(0x07, c.data);
        // The finish is sent only if the data were taken, so last holds the answer of the step
        // that refused, whichever it was.
        if (last.second == rc::Ok) last = raw(0x16, finishData(c.op, c.total));
        EXPECT_EQ(last.first, 1) << "fiscalctl tells a refusal by its exit status";
        EXPECT_EQ(last.second, rc::FsAnswerBase + c.answer) << rc::describe(static_cast<rc::Code>(last.second));
        EXPECT_EQ(openDocument(), 0);
        EXPECT_EQ(lastFd(), before);
    }
    // Without this a renamed case would drop out of the test, and the test would still pass.
    EXPECT_EQ(seen, picked.size()) << "a case of the table was renamed";
    ASSERT_EQ(sellTea(), rc::Ok);
}

}  // namespace
