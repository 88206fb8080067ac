// Fiscal documents through the virtual register: real frames on DIR/host,
// the virtual storage behind the register and the printed roll in
// DIR/paper.txt. Expected printed lines are written from the reports'
// layouts; a two-column line is compared with its columns joined by one
// space, since the paper width decides the padding between them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/build_settings.h"
#include "config/cashiers.h"
#include "config/config_commands.h"
#include "base/cp866.h"
#include "codec/inn_checks.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "platform/platform.h"
#include "support/paper_roll.h"
#include "support/sim_runner.h"

using testsupport::SimRunner;

namespace {

constexpr std::uint16_t kWriteIdentity = 0x13F;
constexpr std::uint16_t kSetDateTime = 0x104;
constexpr std::uint16_t kFsStatus = 0x30;

constexpr const char* kSerial = "0012345678";
// The last digit is a check digit: the weights 2 4 10 3 5 9 4 6 8 over the first nine digits give
// 267, and 267 mod 11 is 3. Changing it to 4 makes the number bad, which
// RefusedRegistrationsPrintTheirData relies on.
constexpr const char* kInn = "7707083893";
constexpr const char* kOfdInn = "7704211201";

// Puts the five login bytes, cashier number and then password, ahead of the command's own payload.
// The begin commands and the identity and cashier writes carry this prefix; the 0x07 data and the
// finish commands go without it.
Bytes login(std::uint8_t cashier, std::uint32_t password, BytesView payload = {}) {
    Bytes b;
    le::put8(b, cashier);
    le::put32(b, password);
    b.append(payload);
    return b;
}
Bytes admin(BytesView payload = {}) { return login(config::kAdminCashier, config::initialAdminPassword(), payload); }
Bytes bytes(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<char>(x));
    return b;
}
// Fits text into a field of exactly n bytes: longer text is cut, shorter text gets trailing
// spaces. The ten-digit taxpayer number in its 12-byte field ends in two spaces.
Bytes pad(const std::string& s, std::size_t n) {
    Bytes b = s.substr(0, n);
    b.resize(n, ' ');
    return b;
}

// A begin payload: five bytes the register replaces, then the print byte.
Bytes beginPayload(int printByte = 1) { return bytes({0, 0, 0, 0, 0, printByte}); }

// Built from the same serial and taxpayer numbers the tests register with. The fiscalctl test
// compares the tool's own result with it.
std::string regNumber() { return makeTestRegNumber(1, kSerial, kInn); }

// The text value of "key" in a one-level JSON object (fiscalctl --json).
std::string jsonText(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos) return {};
    // The offset skips the key, its two quotes, the colon and the value's opening quote: regNumber
    // has 9 characters, so its value starts 13 after the match. The value ends at the next quote,
    // so it must hold no escaped one.
    const auto start = at + key.size() + 4;
    return json.substr(start, json.find('"', start) - start);
}

// The code-163 data: five unused bytes and the registration block.
Bytes regBlock(const std::string& inn = kInn, const std::string& rn = regNumber(), std::uint8_t modes = 0,
               std::optional<std::uint32_t> reasons = std::nullopt) {
    // The block is 5 + 12 + 20 + 3 + 12 = 52 bytes; change reasons, sent with a re-registration,
    // add four and make 56.
    Bytes b(5, '\0');
    b += pad(inn, 12) + pad(rn, 20);
    b.push_back(0x01);  // tax systems: general
    b.push_back(static_cast<char>(modes));
    b.push_back(0x00);
    b += pad(kOfdInn, 12);
    if (reasons) le::put32(b, *reasons);
    return b;
}

// The registration's texts, sent with code 7.
Bytes regTlvs(bool withUserName = true) {
    // The flag drops one text so that a finish can be tried with a required field missing.
    // Cyrillic texts are converted from the source's UTF-8 to CP866; the ASCII ones are the same
    // bytes in both.
    TlvList l;
    if (withUserName) l.push_back(Tlv().setString(tag::kUserName, cp866::fromUtf8("ООО Ромашка")));
    l.push_back(Tlv().setString(tag::kSettlementAddress, cp866::fromUtf8("Москва, ул. Ленина, 1")));
    l.push_back(Tlv().setString(tag::kSettlementPlace, cp866::fromUtf8("Магазин")));
    l.push_back(Tlv().setString(tag::kOfdName, cp866::fromUtf8("ООО ОФД")));
    l.push_back(Tlv().setString(tag::kTaxAuthoritySite, "www.nalog.gov.ru"));
    l.push_back(Tlv().setString(tag::kSenderEmail, "kkt@example.ru"));
    l.push_back(Tlv().setString(tag::kSerialNumber, kSerial));
    return serialize(l);
}

// Drives a register started for one test and looks at three places: the answer, the storage's
// status and the printed roll. A document takes a begin command, optional 0x07 data and a finish
// whose code is one higher, such as 0x11 and 0x12 for opening a shift; 0x06 cancels an open one.
class DocumentsSim : public ::testing::Test {
protected:
    // Asks the runner for its client at the time of the call, so it also works after
    // sim.restart().
    hostclient::Answer exec(std::uint16_t code, BytesView data = {}) { return sim.client().exec(code, data); }

    std::string paper() { return roll_.all(); }
    // The printed lines since the last call.
    std::vector<std::string> newPaper() { return roll_.fresh(); }
    void skipPaper() { roll_.skip(); }

    // Lines beginning with each of `expected` must appear in this order
    // (other lines may sit between them).
    static void expectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
        // The position moves forward only and steps past a match, so one printed line cannot meet
        // two expectations: expecting A, B in the lines B, A fails at B.
        std::size_t at = 0;
        // rfind with position 0 can match at the start alone, which makes it a prefix test.
        for (const std::string& e : expected) {
            while (at < lines.size() && lines[at].rfind(e, 0) != 0) ++at;
            if (at == lines.size()) {
                std::string all;
                for (const auto& l : lines) all += l + "\n";
                // The first miss ends the check, since the position is then past the last line and
                // later expectations would fail too.
                ADD_FAILURE() << "missing or out of order: \"" << e << "\" in\n" << all;
                return;
            }
            ++at;
        }
    }
    // A line beginning with `l`.
    static bool contains(const std::vector<std::string>& lines, const std::string& l) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& x) { return x.rfind(l, 0) == 0; });
    }

    // Must come before a test's first successful document, because the register starts without a
    // serial number and answers a begin with NoModelData. A failed ASSERT in a helper like this
    // one leaves the helper, and the calling test goes on.
    void writeIdentity() { ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok); }

    // The storage's status answer: life phase and open document.
    std::pair<int, int> fsState() {
        const auto a = exec(kFsStatus);
        EXPECT_EQ(a.code, rc::Ok);
        // Too short an answer gives a pair that no check here accepts. Otherwise phase 1 stands
        // before registration and 3 after it, and document 0 means nothing is open. The casts keep
        // bytes from 0x80 up from turning negative.
        if (a.data.size() < 2) return {-1, -1};
        return {static_cast<unsigned char>(a.data[0]), static_cast<unsigned char>(a.data[1])};
    }

    void registerFs(int printByte = 1) {
        // The three data bytes are the report kind (0 for a first registration), the format
        // version, where 4 stands for 1.2, and the print byte. The texts have to follow the begin,
        // since 0x07 without an open document is refused.
        ASSERT_EQ(exec(0xA2, admin(bytes({0, 4, printByte}))).code, rc::Ok);
        ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
        const auto a = exec(0xA3, regBlock());
        ASSERT_EQ(a.code, rc::Ok);
        ASSERT_EQ(a.data.size(), 8u);
    }

    // Without the factory identity: the tests write their own.
    SimRunner sim{{"--serial", "none"}};

private:
    // Built from sim.dir(), so it has to stay declared after sim: members are initialised in
    // declaration order.
    testsupport::PaperRoll roll_{sim.dir()};
};

// Formats the document number found at the given offset of a finish answer: 0 for registrations,
// the calculation report and the storage close, 2 for the shift close, behind the two-byte shift
// number. A short answer gives "?", so the check of the printed line fails instead of the read
// running past the data.
std::string fdOf(const hostclient::Answer& a, std::size_t at) {
    return a.data.size() >= at + 4 ? std::to_string(le::get32(a.data, at)) : "?";
}

// One test walks a storage from registration to closing, because each stage needs the state left
// by the one before. Old paper is skipped before each document, so the expectations see that
// document's lines alone.
TEST_F(DocumentsSim, WholeFiscalLife) {
    writeIdentity();
    skipPaper();

    // Registration: 162, 7, 163.
    ASSERT_EQ(exec(0xA2, admin(bytes({0, 4, 1}))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    const auto reg = exec(0xA3, regBlock());
    ASSERT_EQ(reg.code, rc::Ok);
    ASSERT_EQ(reg.data.size(), 8u);
    const std::string rn = regNumber();
    auto lines = newPaper();
    expectInOrder(lines, {"ООО Ромашка", "ИНН 7707083893", "Москва, ул. Ленина, 1", "МЕСТО РАСЧЕТОВ Магазин",
                          "Отчет о рег.", "ИНН ОФД 7704211201", "ОФД ООО ОФД", "САЙТ ФНС www.nalog.gov.ru",
                          "ЭЛ.АДР.ОТПРАВИТЕЛЯ kkt@example.ru", "СНО ОСН", "ФФД ККТ 1.2", "ФФД ФН 1.2",
                          "Номер версии формата ФД 1.2", "ВЕР.ККТ 012", "РН ККТ " + rn,
                          "ЗН ККТ " + std::string(kSerial), "ФД " + fdOf(reg, 0) + " ФН " + [&] {
                              // The storage's number is asked for while the expected list is being
                              // built. Trailing spaces and zero bytes are cut before it joins the
                              // document line.
                              const auto n = exec(0x31);
                              std::string t(n.data.begin(), n.data.end());
                              while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
                              return t;
                          }()});
    // The storage totals belong to the re-registration report below, not to a first registration.
    EXPECT_FALSE(contains(lines, "Счетчики итогов ФН"));
    EXPECT_EQ(fsState().first, 3);

    // Re-registration with a change reason (bit 2: reason 3).
    skipPaper();
    // Kind 2 starts a re-registration. It takes the same data and finish commands, and its block
    // carries the change reasons.
    ASSERT_EQ(exec(0xA2, admin(bytes({2, 4, 1}))).code, rc::Ok);
    ASSERT_EQ(exec(0x07, regTlvs()).code, rc::Ok);
    const auto rereg = exec(0xA3, regBlock(kInn, rn, 0, 0x4));
    ASSERT_EQ(rereg.code, rc::Ok) << rc::describe(rereg.code);
    lines = newPaper();
    expectInOrder(lines, {"ООО Ромашка", "Отчет о перерег.", "ИНН ОФД 7704211201", "ИЗМ. СВЕД. О ККТ 3",
                          "Счетчики итогов ФН", "ВСЕГО ЧЕКОВ 0", "ФФД ККТ 1.2", "РН ККТ " + rn,
                          "ФД " + fdOf(rereg, 0) + " ФН"});

    // Shift open.
    skipPaper();
    ASSERT_EQ(exec(0x11, admin(beginPayload())).code, rc::Ok);
    const auto open = exec(0x12);
    ASSERT_EQ(open.code, rc::Ok);
    ASSERT_EQ(open.data.size(), 10u);
    // The answer opens with the shift number, here the storage's first shift.
    EXPECT_EQ(le::get16(open.data, 0), 1);
    lines = newPaper();
    expectInOrder(lines, {"ООО Ромашка", "ИНН 7707083893", "Отчет об откр. см.", "ВЕР.ККТ 012 ФФД ККТ 1.2",
                          "РН ККТ " + rn, "ФП"});
    // The space after the number keeps a shift 10 or 12 from matching. The line is checked apart
    // from the ordered list, so its place in the report does not matter.
    EXPECT_TRUE(contains(lines, "СМЕНА 1 "));

    // Shift close with both counter blocks.
    skipPaper();
    ASSERT_EQ(exec(0x13, admin(beginPayload())).code, rc::Ok);
    const auto close = exec(0x14);
    ASSERT_EQ(close.code, rc::Ok);
    ASSERT_EQ(close.data.size(), 11u);
    lines = newPaper();
    expectInOrder(lines, {"Отч. о закр. см.", "ВНЕСЕНИЙ 0 НА СУММУ 0.00", "ВЫПЛАТ 0 НА СУММУ 0.00",
                          "НАЛИЧНОСТЬ В КАССЕ 0.00", "ФД ЗА СМЕНУ ", "ЧЕКОВ ЗА СМЕНУ 0", "РЕСУРС КЛЮЧЕЙ ", "НЕПЕРЕДАННЫХ ФД ",
                          "Счетчики итогов ФН", "Счетчики итогов смены", "РН ККТ " + rn,
                          "ФД " + fdOf(close, 2) + " ФН"});

    // Calculation report.
    skipPaper();
    ASSERT_EQ(exec(0x18, admin(beginPayload())).code, rc::Ok);
    const auto calc = exec(0x19);
    ASSERT_EQ(calc.code, rc::Ok);
    // The document number is at offset 0 and the count of unsent documents at offset 8; the paper
    // must show both.
    ASSERT_EQ(calc.data.size(), 15u);
    lines = newPaper();
    expectInOrder(lines, {"Отчет о расч.", "НЕПЕРЕДАННЫХ ФД " + fdOf(calc, 8), "РЕСУРС КЛЮЧЕЙ", "Счетчики итогов ФН",
                          "НЕПЕРЕДАНО", "------------------------", "ФД " + fdOf(calc, 0) + " ФН"});
    // The shift was closed above, so the report must not carry a shift line.
    EXPECT_FALSE(contains(lines, "СМЕНА "));

    // Storage close: its data is the registration number for the storage.
    skipPaper();
    ASSERT_EQ(exec(0x04, admin(beginPayload())).code, rc::Ok);
    // Five leading zero bytes and the number padded to 20 make 25 bytes.
    const auto fsClose = exec(0x05, Bytes(5, '\0') + pad(rn, 20));
    ASSERT_EQ(fsClose.code, rc::Ok) << rc::describe(fsClose.code);
    lines = newPaper();
    expectInOrder(lines, {"Отч. о закр. ФН", "КАССИР СИС. АДМИНИСТРАТОР", "Счетчики итогов ФН", "РН ККТ " + rn,
                          "ФД " + fdOf(fsClose, 0) + " ФН"});
    // A closed storage has left phase 3 for a later one, and its closing document is no longer
    // open.
    EXPECT_GT(fsState().first, 3);
    EXPECT_EQ(fsState().second, 0);
}

TEST_F(DocumentsSim, NoPrintByteZeroPrintsNothing) {
    writeIdentity();
    registerFs(0);
    // Drops what the set-up printed, so the empty roll below speaks for the calculation report
    // alone. The finish carries no print byte of its own and follows the begin's.
    skipPaper();
    ASSERT_EQ(exec(0x18, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x19).code, rc::Ok);
    EXPECT_TRUE(newPaper().empty());
}

// Each refusal leaves no document open, and the next begin works.
TEST_F(DocumentsSim, Refusals) {
    // Before the identity exists.
    EXPECT_EQ(exec(0x18, admin(beginPayload())).code, rc::NoModelData);
    writeIdentity();
    EXPECT_EQ(exec(0x11, admin(beginPayload())).code, rc::NotRegistered);
    // The middle byte is the format version; 3 is refused where 4 passes.
    EXPECT_EQ(exec(0xA2, admin(bytes({0, 3, 0}))).code, rc::FfdVersionNot4);

    // A cashier without the shift rights.
    config::Cashier c;
    // Holds the receipt right alone, so the shift open below is stopped by the missing right. The
    // password, as number and as text, is the 22 that the case logs in with.
    c.number = 2;
    c.rights = config::rights::Receipts;
    c.password = 22;
    c.passwordText = "22";
    c.name = "Petrova";
    c.login = "petrova";
    // The encoded cashier goes in behind one byte that tells the record's kind.
    ASSERT_EQ(exec(config::cmd::WriteCashier, admin(Bytes(1, char(config::kRecordKindCashier)) + config::encodeCashier(c)))
                  .code,
              rc::Ok);

    // The cases need a registered storage; without it the begins would stop at NotRegistered, as
    // above.
    registerFs(0);
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, Bytes>> before;  // each must answer 0
        std::uint16_t code;
        Bytes data;
        rc::Code expected;
    };
    // The cases run in order on one register and pass the shift state on: "shift closed" needs it
    // closed, "shift open" opens it, and the two after that run with it open. In the cut-short TLV
    // the header announces five value bytes and one follows.
    const std::vector<Case> cases{
        {"no right", {}, 0x11, login(2, 22, beginPayload(0)), rc::NoRight},
        {"shift closed", {}, 0x13, admin(beginPayload(0)), rc::ShiftClosed},
        {"no open document", {}, 0x14, {}, rc::NoOpenDocument},
        {"finish of another kind", {{0x18, admin(beginPayload(0))}}, 0x14, {}, rc::NoOpenDocument},
        {"storage has a document open", {{0x11, admin(beginPayload(0))}}, 0x18, admin(beginPayload(0)),
         rc::FsDocumentOpen},
        {"shift open", {{0x11, admin(beginPayload(0))}, {0x12, {}}}, 0x11, admin(beginPayload(0)), rc::ShiftOpen},
        {"cut-short TLVs", {{0x18, admin(beginPayload(0))}}, 0x07, Bytes("\x06\x04\x05\x00\x41", 5), rc::BadData},
        {"data without a document", {}, 0x07, serialize(TlvList{Tlv().setString(1021, "A")}), rc::NoOpenDocument},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const auto& [code, data] : k.before) ASSERT_EQ(exec(code, data).code, rc::Ok);
        EXPECT_EQ(exec(k.code, k.data).code, k.expected);
        // Here the open document belongs to the shift open begun earlier, not to the refused
        // begin, so it stays until 0x06 cancels it. The other refusals leave nothing to cancel.
        if (k.expected == rc::FsDocumentOpen) {
            EXPECT_EQ(exec(0x06).code, rc::Ok);
        }
        EXPECT_EQ(fsState().second, 0);
        // The next begin works (and is put away again).
        EXPECT_EQ(exec(0x18, admin(beginPayload(0))).code, rc::Ok);
        EXPECT_EQ(exec(0x19).code, rc::Ok);
    }
    // Leave the shift closed for what follows.
    ASSERT_EQ(exec(0x13, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x14).code, rc::Ok);

    // A silent storage: the begin's status read finds nobody there.
    ASSERT_EQ(testsupport::runProgram(testsupport::builtProgram("fiscalctl"),
                                      {"fs-ctl", "--dir", sim.dir(), "silence on"})
                  .exitCode,
              0);
    EXPECT_EQ(exec(0x18, admin(beginPayload(0))).code, rc::FsNoExchange);
    ASSERT_EQ(testsupport::runProgram(testsupport::builtProgram("fiscalctl"), {"fs-ctl", "--dir", sim.dir(), "clear"})
                  .exitCode,
              0);
    // Asked after the faults are cleared, since the storage itself answers the status command and
    // a silent one could not.
    EXPECT_EQ(fsState().second, 0);
    EXPECT_EQ(exec(0x18, admin(beginPayload(0))).code, rc::Ok);
    EXPECT_EQ(exec(0x19).code, rc::Ok);
}

// A storage that speaks only an older format version cannot be registered
// for version 1.2: the register asks it (0x3A) and refuses with 60, leaving
// nothing open.
TEST_F(DocumentsSim, StorageOfAnOlderFormatVersionIsRefused) {
    writeIdentity();
    const std::string state = sim.dir() + "/fs-state.json";
    nlohmann::json j;
    {
        std::ifstream in(state);
        ASSERT_TRUE(in) << state;
        in >> j;
    }
    // The format in use and the highest one both go down to 3, below the 4 that the begin asks
    // for.
    j["ffdInUse"] = 3;
    j["ffdMax"] = 3;
    {
        // Leaving this block flushes and closes the file, which has to happen before the restarted
        // storage reads it.
        std::ofstream out(state, std::ios::trunc);
        out << j.dump();
    }
    sim.restart();  // the storage reads its memory when it starts
    EXPECT_EQ(exec(0xA2, admin(bytes({0, 4, 0}))).code, rc::FsFormatTooOld);
    EXPECT_EQ(fsState().second, 0);
}

// The validator's refusals print what the host sent, and the storage is
// never asked to register.
TEST_F(DocumentsSim, RefusedRegistrationsPrintTheirData) {
    writeIdentity();
    const std::string rn = regNumber();
    struct Case {
        const char* name;
        bool withUserName;
        std::string inn;
        std::string rn;
        rc::Code expected;
        // What the roll must begin with: taxpayer number, its bytes in hex, registration number
        // and serial number.
        std::vector<std::string> printed;
    };
    // The hex line shows the ASCII codes of the digits sent, so 7 prints as 37 and the changed
    // last digit 4 as 34. The two padding spaces do not show in it.
    const std::vector<Case> cases{
        {"user taxpayer number", true, "7707083894", rn, rc::RegBadUserInn,
         {"7707083894", "37 37 30 37 30 38 33 38 39 34", rn, kSerial}},
        {"registration number", true, kInn, "0000000001000000", rc::RegBadRegNumber,
         {kInn, "37 37 30 37 30 38 33 38 39 33", "0000000001000000", kSerial}},
        {"no user name", false, kInn, rn, rc::RegFieldRule, {kInn, "37 37 30 37 30 38 33 38 39 33", rn, kSerial}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        skipPaper();
        // Print byte 0 asks for no paper, yet the refused data has to be printed. A new begin
        // works in each case because the refusal before it dropped its document.
        ASSERT_EQ(exec(0xA2, admin(bytes({0, 4, 0}))).code, rc::Ok);
        ASSERT_EQ(exec(0x07, regTlvs(k.withUserName)).code, rc::Ok);
        EXPECT_EQ(exec(0xA3, regBlock(k.inn, k.rn)).code, k.expected);
        const auto lines = newPaper();
        // Guards the slice below, which would run past the end of a shorter roll. Lines after the
        // expected ones are not compared.
        ASSERT_GE(lines.size(), k.printed.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(k.printed.size())),
                  k.printed);
        EXPECT_EQ(fsState(), std::make_pair(1, 0));
    }
    registerFs(0);
    EXPECT_EQ(fsState().first, 3);
}

}  // namespace

namespace {

// fiscalctl's document commands against the virtual register, as the
// README and the documentation show them.
TEST(DocumentsFiscalctl, RegisterShiftReportAndRegistrationNumber) {
    // This simulator is given its serial number at the start, so no identity has to be written
    // first.
    SimRunner sim{{"--serial", kSerial}};
    const std::string ctl = testsupport::builtProgram("fiscalctl");
    // Run without port and login: the tool gets the serial and taxpayer numbers on its command
    // line and needs no register.
    const auto made = testsupport::runProgram(ctl, {"--json", "regnum", "--make", kSerial, kInn});
    ASSERT_EQ(made.exitCode, 0);
    const auto rn = jsonText(made.out, "regNumber");
    EXPECT_EQ(rn, regNumber());
    EXPECT_NE(made.out.find("\"testData\":true"), std::string::npos);

    // The same file serves the registration and, at the end, the re-registration, whose reasons
    // come from the command line.
    const std::string file = sim.dir() + "/reg.json";
    {
        std::ofstream out(file);
        out << R"({"userName": "ООО Ромашка", "userInn": ")" << kInn << R"(", "regNumber": ")" << rn
            << R"(", "settlementAddress": "Москва", "settlementPlace": "Магазин", "ofdName": "ООО ОФД",)"
            << R"( "ofdInn": ")" << kOfdInn << R"(", "taxAuthoritySite": "www.nalog.gov.ru",)"
            << R"( "senderEmail": "kkt@example.ru", "taxSystems": ["general"], "usageFlags": 0})";
    }
    const std::vector<std::string> login{"--port", sim.hostPort(), "--cashier", "20", "--password",
                                         std::to_string(config::initialAdminPassword())};
    // Puts the port and login options ahead of the command's words. The tool is started afresh for
    // each command, so what must last between them lives in the register and its storage.
    const auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> all = login;
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::runProgram(ctl, all);
    };
    const auto reg = with({"--json", "register", "--file", file});
    ASSERT_EQ(reg.exitCode, 0) << reg.out;
    EXPECT_NE(reg.out.find("\"fd\":1"), std::string::npos) << reg.out;
    EXPECT_NE(reg.out.find("\"fiscalSign\":\""), std::string::npos) << reg.out;

    const auto open = with({"shift", "open", "--no-print"});
    ASSERT_EQ(open.exitCode, 0) << open.out;
    EXPECT_NE(open.out.find("shift: 1"), std::string::npos) << open.out;
    EXPECT_NE(open.out.find("answer: 0"), std::string::npos) << open.out;
    // A second open is refused with the register's code and exit status 1.
    const auto again = with({"shift", "open"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.out.find("24"), std::string::npos) << again.out;
    ASSERT_EQ(with({"shift", "close"}).exitCode, 0);
    const auto calc = with({"--json", "report", "calc", "--no-print"});
    ASSERT_EQ(calc.exitCode, 0) << calc.out;
    EXPECT_NE(calc.out.find("\"unsent\":"), std::string::npos) << calc.out;
    const auto rereg = with({"reregister", "--file", file, "--reasons", "1,3", "--no-print"});
    ASSERT_EQ(rereg.exitCode, 0) << rereg.out;
    // The registration is document 1, the shift open 2, the shift close 3 and the calculation
    // report 4, so this one is 5. The refused second open took no number.
    EXPECT_NE(rereg.out.find("fd: 5"), std::string::npos) << rereg.out;
}

}  // namespace
