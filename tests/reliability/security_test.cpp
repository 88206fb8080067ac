// What a hostile or careless host can reach through the virtual register:
// frames hidden in a refused frame, a correction made through the ordinary
// receipt begin, passwords read back or guessed, a clock future-dated for
// good, and fiscalctl leaving a document open after its own checks.

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "config/auth.h"
#include "platform/platform.h"
#include "receipts_sim/receipt_sim_fixture.h"

using namespace receiptsim;

namespace {

constexpr std::uint16_t kPrintText = 0x1C3;
constexpr std::uint16_t kReadClock = 0x103;
constexpr std::uint16_t kBeginReceipt = 0x15;
constexpr std::uint16_t kBeginCorrection = 0x17;
constexpr std::uint16_t kCancel = 0x06;
constexpr std::uint16_t kBeginRegistration = 0xA2;

Bytes printRequest(const std::string& text) { return Bytes("\x00\x00\x00\x00", 4) + text; }

class Security : public ReceiptSim {
protected:
    testsupport::ProgramRun fiscalctl(const std::vector<std::string>& args) {
        std::string cmd = "env -u FISCALCTL_PASSWORD " + platform::shellQuote(testsupport::builtProgram("fiscalctl")) +
                          " --port " + platform::shellQuote(sim.hostPort()) + " --cashier 20 --password " +
                          std::to_string(config::initialAdminPassword());
        for (const auto& a : args) cmd += " " + platform::shellQuote(a);
        return testsupport::runProgram("/bin/sh", {"-c", cmd + " 2>&1"});
    }
};

}  // namespace

// A print request hidden in the data of a frame too long for the link (as a
// host application would build it from a customer's contact) is never run;
// the next request after the 267 is.
TEST_F(Security, FramesHiddenInARefusedFrameNeverRun) {
    auto& c = sim.client();
    const Bytes smuggled = hostclient::requestFrame(kPrintText, 66, printRequest("SMUGGLED"));
    Bytes payload;
    le::put16(payload, 0x07);
    le::put32(payload, 1);
    payload += Bytes(2100, 'a') + smuggled + smuggled + Bytes(40, 'b') + smuggled;
    c.discardInput();
    c.writeRaw(hostclient::buildFrame(payload));
    const auto refused = c.readAnswer();
    EXPECT_EQ(refused.code, rc::FrameLength);
    // Served after the pause, and the only thing printed.
    EXPECT_EQ(exec(kPrintText, printRequest("AFTER")).code, rc::Ok);
    (void)printed();  // waits until the printer has taken everything
    const std::string all = paper();
    EXPECT_EQ(all.find("SMUGGLED"), std::string::npos) << all;
    EXPECT_NE(all.find("AFTER"), std::string::npos) << all;
}

// Correction tags sent into a receipt begun with 21 (no correction right
// needed) would make the storage sign a correction receipt.
TEST_F(Security, AReceiptBegunWithTheReceiptCommandCannotBecomeACorrection) {
    prepare();
    const Tlv correctionType = Tlv().setByte(tag::kCorrectionType, 0);
    TlvList data{Tlv().setByte(tag::kOperationType, 1), Tlv().setByte(tag::kTaxSystem, 1), correctionType,
                 goods("Чай", 1000, 100000, vat::k20).toTlv()};
    ASSERT_EQ(exec(kBeginReceipt, admin(beginPayload(1))).code, rc::Ok);
    EXPECT_EQ(exec(0x07, serialize(data)).code, rc::BadData);
    EXPECT_EQ(openDocument(), 0);  // refused and cancelled, nothing signed
    // The correction begin still takes them.
    ASSERT_EQ(exec(kBeginCorrection, admin(beginPayload(1))).code, rc::Ok);
    EXPECT_EQ(exec(0x07, serialize(data)).code, rc::Ok);
    EXPECT_EQ(exec(kCancel).code, rc::Ok);
}

TEST_F(Security, PasswordsCanNeitherBeReadNorGuessed) {
    // The service cashier reads the administrator's record: no password.
    const auto rec = exec(config::cmd::ReadCashier, login(255, config::servicePassword(), Bytes("\x01\x14", 2)));
    ASSERT_EQ(rec.code, rc::Ok);
    const auto admin20 = config::decodeCashier(rec.data);
    ASSERT_TRUE(admin20);
    EXPECT_EQ(admin20->password, 0u);
    EXPECT_EQ(admin20->passwordText, "");

    // Five wrong administrator passwords lock the administrator's logins.
    const Bytes readSetting(1, '\x01');
    for (unsigned i = 0; i < config::kMaxWrongPasswords; ++i)
        EXPECT_EQ(exec(config::cmd::ReadFrSetting, login(20, 100 + i, readSetting)).code, rc::BadCashier);
    EXPECT_EQ(exec(config::cmd::ReadFrSetting, admin(readSetting)).code, rc::BadCashier);
    // Other cashiers are not locked.
    EXPECT_EQ(exec(config::cmd::ReadFrSetting, login(255, config::servicePassword(), readSetting)).code, rc::Ok);
}

// fiscalctl sends only a time the register's 32-bit field holds.
TEST_F(Security, FiscalctlRefusesAClockItCannotSend) {
    const auto before = le::get32(exec(kReadClock).data, 0);
    const auto r = fiscalctl({"clock", "set", "2164-06-01 00:00:00"});
    EXPECT_EQ(r.exitCode, 64) << r.out;
    const auto after = le::get32(exec(kReadClock).data, 0);
    EXPECT_LT(after - before, 60u);  // unchanged
}

// A registration file fiscalctl refuses never reaches the register: nothing
// is left open that would refuse the next begin.
TEST_F(Security, FiscalctlChecksTheRegistrationFileBeforeSending) {
    ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
    const std::string base = std::string(R"({"userName": "ООО Ромашка", "userInn": ")") + kInn +
                             R"(", "regNumber": ")" + regNumber() + R"(", "ofdInn": ")" + kOfdInn + R"(", )";
    const char* const bad[] = {
        R"("taxSystems": -1})",
        R"("taxSystems": "x"})",
        R"("taxSystems": 1.5})",
        R"("taxSystems": null})",
        R"("taxSystems": 256})",
        R"("taxSystems": 0})",
        R"("taxSystems": []})",
        R"("usageFlags": 0})",
        R"("taxSystems": 1, "usageFlags": "0x1FFFFF"})",
        R"("taxSystems": 1, "usageFlags": 1})",
        R"("taxSystems": 1, "usageFlags": "4x"})",
        R"("taxSystems": 1, "usageFlags": 4294967296})",
        R"("taxSystems": 1, "userName": 5})",
    };
    const std::string file = sim.dir() + "/reg.json";
    for (const char* tail : bad) {
        SCOPED_TRACE(tail);
        std::ofstream(file, std::ios::trunc) << base << tail;
        const auto r = fiscalctl({"register", "--file", file});
        EXPECT_EQ(r.exitCode, 64) << r.out;
        EXPECT_EQ(openDocument(), 0);
        // Nothing left open: a registration begins.
        ASSERT_EQ(exec(kBeginRegistration, admin(Bytes{0, 4, 0})).code, rc::Ok);
        ASSERT_EQ(exec(kCancel).code, rc::Ok);
    }
}

// A fiscalctl document whose finish fails is cancelled by fiscalctl itself,
// so nothing it began can stay open whatever the register did.
TEST_F(Security, FiscalctlCancelsADocumentWhoseFinishFailed) {
    prepare();
    control("error 0x14 0x03 once");  // the storage refuses the shift close once
    const auto r = fiscalctl({"shift", "close", "--no-print"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("the document was cancelled"), std::string::npos) << r.out;
    EXPECT_EQ(openDocument(), 0);
    // The shift is still open and closes normally.
    EXPECT_EQ(fiscalctl({"shift", "close", "--no-print"}).exitCode, 0);
}
