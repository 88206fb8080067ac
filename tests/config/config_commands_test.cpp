/*
 * Sends raw command bytes to the configuration module and checks the answer code, the answer data
 * and what is left in the settings files, the cashier file and the clock. Before each test the
 * fixture builds a fresh sandbox, stores cashiers 3, 4 and 5 with different rights, clears the
 * caches and hooks the clock to a recorder. Small builders put a login prefix in front of a
 * payload, run() passes the result to runConfigCommand, and the tests compare the Answer with the
 * stored bytes. Login state is cached in the process, so restart() is what separates a value that
 * reached the file from one that is merely remembered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "config/auth.h"
#include "config/build_settings.h"
#include "config/config_commands.h"
#include "config_fixture.h"
#include "base/cp866.h"
#include "print/paper_width.h"

using namespace cp866::literals;
using namespace config;
using configtest::withAuth;
namespace fs = std::filesystem;

namespace {

// Earliest time the fixture's clock accepts. The tests use it as an exact boundary: kMinTime is
// set, kMinTime - 1 is answered with TimeRejected.
constexpr std::time_t kMinTime = 1700000000;

// Cashiers of the table: 3 may do nothing of configuration, 4 handles
// cashier records of every kind, 5 changes settings and the clock.
constexpr std::uint32_t kPw = 4321;

// Builds a record that can log in: the login is filled and the numeric password and its text
// agree. Tests that need an unusable or unusual record start from this one and blank or change
// single fields.
Cashier make(std::uint8_t n, std::uint32_t rightsBits) {
    Cashier c;
    c.number = n;
    c.rights = rightsBits;
    c.password = kPw;
    c.name = "Cashier " + std::to_string(n);
    c.login = "c" + std::to_string(n);
    c.passwordText = std::to_string(kPw);
    return c;
}

class ConfigCommands : public configtest::Sandbox {
protected:
    // The base SetUp must come first because it installs the temporary platform that the cashier
    // file lives in. The asserts stop a test whose cashiers were not stored, since its answer
    // codes would then mean nothing.
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_TRUE(prepareCashiers());
        ASSERT_TRUE(writeCashier(make(3, rights::Receipts)));
        ASSERT_TRUE(writeCashier(make(4, rights::CashierRecords | rights::OtherRecords)));
        ASSERT_TRUE(writeCashier(make(5, rights::Settings)));
        // Drops whatever the writes above left in the caches, so the first login of a test has to
        // come from the file.
        restart();
        clock.isValid = [](std::time_t t) { return t >= kMinTime; };
        // Records the requested time instead of changing a clock, and does so before returning the
        // result, so an attempt that reports failure is recorded too.
        clock.set = [this](std::time_t t) {
            clockSetTo.push_back(t);
            return clockSetWorks;
        };
    }

    // Expects the code to be recognised as a configuration command, which is separate from its
    // success: a refused command still returns true here and carries the refusal in the answer's
    // code.
    Answer run(std::uint16_t code, BytesView data) {
        Answer a;
        EXPECT_TRUE(runConfigCommand(code, data, clock, a));
        return a;
    }

    ClockControl clock;
    std::vector<std::time_t> clockSetTo;
    // Set to false by a test to make the clock hook report failure for a time that isValid
    // accepted.
    bool clockSetWorks = true;
};

// Uses the initial password, so it stops logging in once a test has stored a new one for cashier
// 20.
Bytes admin(BytesView payload = {}) { return withAuth(20, initialAdminPassword(), payload); }
Bytes service(BytesView payload = {}) { return withAuth(255, servicePassword(), payload); }
// Fits the cashiers SetUp stored with kPw. For another slot the login succeeds only after a test
// has written a record with that password.
Bytes as(std::uint8_t n, BytesView payload = {}) { return withAuth(n, kPw, payload); }
Bytes bytes(std::initializer_list<int> l) {
    Bytes b;
    for (int v : l) b.push_back(static_cast<char>(v));
    return b;
}
// One kind byte followed by the encoded record of 345 bytes, 346 in all. Cutting this to 345 bytes
// therefore leaves a record of 344, one byte too short.
Bytes cashierPayload(std::uint8_t kind, const Cashier& c) { return Bytes(1, static_cast<char>(kind)) + encodeCashier(c); }
Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}

}  // namespace

TEST_F(ConfigCommands, Authentication) {
    struct Case { const char* what; Bytes data; rc::Code code; std::uint8_t number; };
    // A number outside 1 to 20, other than 255, gives AuthTooShort even when all five prefix bytes
    // are present, while a wrong password gives BadCashier. The empty slot is tried with password
    // 0, so a zero password must not open an unused record. The number column is compared for
    // successful logins alone.
    const Case cases[] = {
        {"administrator", admin(), rc::Ok, 20},
        {"cashier with own password", as(5), rc::Ok, 5},
        {"wrong password", withAuth(5, kPw + 1), rc::BadCashier, 0},
        {"empty slot", withAuth(6, 0), rc::BadCashier, 0},
        {"four bytes", admin().substr(0, 4), rc::AuthTooShort, 0},
        {"nothing", Bytes(), rc::AuthTooShort, 0},
        {"cashier 0", withAuth(0, kPw), rc::AuthTooShort, 0},
        {"cashier 21", withAuth(21, kPw), rc::AuthTooShort, 0},
        {"service", service(), rc::Ok, 1},
        {"service, wrong password", withAuth(255, servicePassword() + 1), rc::BadCashier, 0},
        // The service password opens only the service cashier.
        {"service password on cashier 5", withAuth(5, servicePassword()), rc::BadCashier, 0},
    };
    for (const auto& c : cases) {
        // The two extra bytes prove that the payload starts right after the prefix. They are left
        // off short input because 4 bytes plus "xy" would make 6 and turn the case into a complete
        // prefix.
        const bool full = c.data.size() >= kAuthPrefixSize;
        const AuthResult r = authenticate(full ? c.data + "xy" : c.data);
        EXPECT_EQ(r.code, c.code) << c.what;
        if (r.ok()) {
            EXPECT_EQ(r.cashier.number, c.number) << c.what;
            EXPECT_EQ(r.payload, "xy") << c.what;
        }
    }
    // Prefix number 255 logs in as cashier number 1, but its rights and name are not those of the
    // record in slot 1.
    const Cashier svc = authenticate(service()).cashier;
    // OtherRecords is not among these rights. That is why the service cashier gets NoRight for
    // record kind 2, where cashier 4 passes the rights check and gets UnsupportedRecord.
    EXPECT_EQ(svc.rights, rights::CashierRecords | rights::Reports | rights::Settings);
    EXPECT_EQ(svc.name, "SERVICE");
    EXPECT_EQ(svc.passwordText, std::to_string(servicePassword()));
    // The service cashier is never stored.
    EXPECT_EQ(readCashierRecord(1)->rights, 0u);
}

TEST_F(ConfigCommands, RightsAndErrorCodes) {
    const Bytes readCashier5 = bytes({1, 5});
    const Bytes writable = cashierPayload(1, make(7, rights::Receipts));
    struct Case { const char* what; std::uint16_t code; Bytes data; rc::Code expected; };
    // The table also fixes the order of the checks. When writing, an unknown kind such as 9 is
    // refused as UnsupportedRecord before rights are looked at, but kind 2 needs its right first.
    // When reading, a known kind without a number is AuthTooShort, and a number outside 1 to 20 is
    // CashierUnreadable. Cases run in sequence on the same files, so accepted writes stay in place
    // for the later ones.
    const Case cases[] = {
        // 0x101: a failed login answers as a missing right.
        {"read: admin", cmd::ReadCashier, admin(readCashier5), rc::Ok},
        {"read: service", cmd::ReadCashier, service(readCashier5), rc::Ok},
        {"read: cashier with the right", cmd::ReadCashier, as(4, readCashier5), rc::Ok},
        {"read: wrong password", cmd::ReadCashier, withAuth(4, 1, readCashier5), rc::NoRight},
        {"read: short prefix", cmd::ReadCashier, Bytes("\x14\x01", 2), rc::NoRight},
        {"read: right missing", cmd::ReadCashier, as(5, readCashier5), rc::NoRight},
        {"read: kind 2 without its right", cmd::ReadCashier, service(bytes({2, 5})), rc::NoRight},
        {"read: kind 2", cmd::ReadCashier, as(4, bytes({2, 5})), rc::UnsupportedRecord},
        {"read: kind 9", cmd::ReadCashier, admin(bytes({9, 5})), rc::UnsupportedRecord},
        {"read: kind 0", cmd::ReadCashier, admin(bytes({0, 5})), rc::UnsupportedRecord},
        {"read: no kind", cmd::ReadCashier, admin(), rc::UnsupportedRecord},
        {"read: no number", cmd::ReadCashier, admin(bytes({1})), rc::AuthTooShort},
        {"read: kind 3 no number", cmd::ReadCashier, admin(bytes({3})), rc::AuthTooShort},
        {"read: number 0", cmd::ReadCashier, admin(bytes({1, 0})), rc::CashierUnreadable},
        {"read: number 21", cmd::ReadCashier, admin(bytes({1, 21})), rc::CashierUnreadable},
        // 0x102: a failed login answers with the login's code.
        {"write: admin", cmd::WriteCashier, admin(writable), rc::Ok},
        {"write: service", cmd::WriteCashier, service(writable), rc::Ok},
        {"write: wrong password", cmd::WriteCashier, withAuth(4, 1, writable), rc::BadCashier},
        {"write: short prefix", cmd::WriteCashier, Bytes("\x14", 1), rc::AuthTooShort},
        {"write: right missing", cmd::WriteCashier, as(5, writable), rc::NoRight},
        {"write: kind 2", cmd::WriteCashier, as(4, "\x02" + writable.substr(1)), rc::UnsupportedRecord},
        {"write: kind 2 without its right", cmd::WriteCashier, service("\x02" + writable.substr(1)), rc::NoRight},
        {"write: no kind", cmd::WriteCashier, admin(), rc::UnsupportedRecord},
        {"write: no kind, no right", cmd::WriteCashier, as(5), rc::UnsupportedRecord},
        {"write: kind 9 without any record right", cmd::WriteCashier, as(5, "\x09" + writable.substr(1)), rc::UnsupportedRecord},
        {"write: kind 0 as service", cmd::WriteCashier, service(Bytes(1, '\0') + writable.substr(1)), rc::UnsupportedRecord},
        {"write: 344 bytes", cmd::WriteCashier, admin(writable.substr(0, 345)), rc::BadData},
        {"write: 346 bytes", cmd::WriteCashier, admin(writable + "x"), rc::BadData},
        {"write: number 0", cmd::WriteCashier, admin(cashierPayload(1, make(0, 1))), rc::BadData},
        {"write: number 21", cmd::WriteCashier, admin(cashierPayload(1, make(21, 1))), rc::BadData},
        {"write: record 20 by cashier 4", cmd::WriteCashier, as(4, cashierPayload(1, make(20, 1))), rc::NoRight},
        {"write: record 20 by service", cmd::WriteCashier, service(cashierPayload(1, make(20, 1))), rc::NoRight},
        // 0x104
        {"clock: service", cmd::SetClock, service(le32(kMinTime)), rc::Ok},
        {"clock: right missing", cmd::SetClock, as(4, le32(kMinTime)), rc::NoRight},
        {"clock: wrong password", cmd::SetClock, withAuth(5, 1, le32(kMinTime)), rc::BadCashier},
        {"clock: 3 bytes", cmd::SetClock, as(5, le32(kMinTime).substr(0, 3)), rc::BadData},
        {"clock: 5 bytes", cmd::SetClock, as(5, le32(kMinTime) + "x"), rc::BadData},
        {"clock: too early", cmd::SetClock, as(5, le32(kMinTime - 1)), rc::TimeRejected},
        // 0x140 / 0x141: reading needs a login, no right.
        {"fr read: any cashier", cmd::ReadFrSetting, as(3, bytes({1})), rc::Ok},
        {"fr read: short prefix", cmd::ReadFrSetting, Bytes("\x03", 1), rc::AuthTooShort},
        {"fr read: wrong password", cmd::ReadFrSetting, withAuth(3, 1, bytes({1})), rc::BadCashier},
        {"fr read: no number", cmd::ReadFrSetting, as(3), rc::BadData},
        {"fr read: setting 2", cmd::ReadFrSetting, as(3, bytes({2})), rc::UnsupportedRecord},
        {"fr write", cmd::WriteFrSetting, as(5, bytes({1, 1})), rc::Ok},
        {"fr write: service", cmd::WriteFrSetting, service(bytes({1, 1})), rc::Ok},
        {"fr write: right missing", cmd::WriteFrSetting, as(3, bytes({1, 1})), rc::NoRight},
        {"fr write: no value", cmd::WriteFrSetting, as(5, bytes({1})), rc::BadData},
        {"fr write: setting 2", cmd::WriteFrSetting, as(5, bytes({2, 1})), rc::UnsupportedRecord},
        // 0x1C1 / 0x1C2
        {"printer read 1", cmd::ReadPrinterSetting, as(3, bytes({1})), rc::Ok},
        {"printer read 2", cmd::ReadPrinterSetting, as(3, bytes({2})), rc::Ok},
        {"printer read 3", cmd::ReadPrinterSetting, as(3, bytes({3})), rc::UnsupportedRecord},
        {"printer read: no number", cmd::ReadPrinterSetting, as(3), rc::BadData},
        {"printer read: wrong password", cmd::ReadPrinterSetting, withAuth(3, 9, bytes({1})), rc::BadCashier},
        {"printer write", cmd::WritePrinterSetting, as(5, bytes({2, 1, 2, 3, 4})), rc::Ok},
        {"printer write: right missing", cmd::WritePrinterSetting, as(4, bytes({1, 80})), rc::NoRight},
        {"printer write: no value", cmd::WritePrinterSetting, as(5, bytes({1})), rc::BadData},
        {"printer write: short second", cmd::WritePrinterSetting, as(5, bytes({2, 1, 2})), rc::BadData},
        {"printer write: setting 3", cmd::WritePrinterSetting, as(5, bytes({3, 1})), rc::UnsupportedRecord},
    };
    // A known start value for the check after the loop. The table's one attempt to set the width,
    // to 80, comes from cashier 4, who lacks the right.
    print::setDefaultPaperWidth(60);
    for (const auto& c : cases) {
        // Snapshots are taken anew for each case because accepted commands earlier in the table
        // change these files legitimately.
        const Bytes cashiersBefore = slurp(cashierFile());
        const Bytes printerBefore = slurp(nv("PRINTER_SETTINGS"));
        const Bytes frBefore = slurp(nv("FR_SETTINGS"));
        const std::size_t clockCalls = clockSetTo.size();
        const Answer a = run(c.code, c.data);
        EXPECT_EQ(a.code, c.expected) << c.what;
        if (a.code != rc::Ok) {
            // A rejected command changes nothing anywhere.
            EXPECT_EQ(slurp(cashierFile()), cashiersBefore) << c.what;
            EXPECT_EQ(slurp(nv("PRINTER_SETTINGS")), printerBefore) << c.what;
            EXPECT_EQ(slurp(nv("FR_SETTINGS")), frBefore) << c.what;
            EXPECT_EQ(clockSetTo.size(), clockCalls) << c.what;
            // WriteCashier is left out because it echoes its payload even when it refuses; its
            // echo has a test of its own.
            if (c.code != cmd::WriteCashier) {
                EXPECT_EQ(a.data, "") << c.what;
            }
        }
    }
    // The accepted printer write concerns setting 2, so the width must still be 60 after the whole
    // table.
    EXPECT_EQ(print::defaultPaperWidth(), 60);
}

// Slots are 345 bytes each and slot n starts at (n - 1) * 345, so slot 5 begins at byte 1380. Its
// first byte holds the cashier number.
TEST_F(ConfigCommands, ReadCashierAnswersTheFileRecord) {
    Bytes file = slurp(cashierFile());
    file[4 * 345] = 77;  // a stray number byte in slot 5
    spit(cashierFile(), file);
    // The trailing 0xEE checks that bytes after the kind and the number are ignored.
    const Answer a = run(cmd::ReadCashier, admin(bytes({1, 5, 0xEE})));
    ASSERT_EQ(a.code, rc::Ok);
    Bytes expected = file.substr(4 * 345, 345);
    // The answer carries the number that was asked for, 5, and not the 77 found in the file. Apart
    // from the two blanked password fields, the other bytes must match the file exactly.
    expected[0] = 5;
    expected.replace(5, 4, 4, '\0');      // password
    expected.replace(301, 32, 32, '\0');  // password text
    EXPECT_EQ(toHex(a.data), toHex(expected));
}

// Whoever may read records must not learn a password from them: the service
// cashier (whose password is published) would read the administrator's.
TEST_F(ConfigCommands, ReadCashierNeverAnswersAPassword) {
    struct Case { const char* what; Bytes data; std::uint8_t number; };
    const Case cases[] = {
        {"service reads the administrator", service(bytes({1, 20})), 20},
        {"cashier 4 reads itself", as(4, bytes({1, 4})), 4},
        {"administrator reads cashier 5", admin(bytes({1, 5})), 5},
    };
    for (const auto& c : cases) {
        const Answer a = run(cmd::ReadCashier, c.data);
        ASSERT_EQ(a.code, rc::Ok) << c.what;
        ASSERT_EQ(a.data.size(), kCashierRecordSize) << c.what;
        const auto rec = decodeCashier(a.data);
        ASSERT_TRUE(rec) << c.what;
        EXPECT_EQ(rec->number, c.number) << c.what;
        EXPECT_EQ(rec->password, 0u) << c.what;
        EXPECT_EQ(rec->passwordText, "") << c.what;
        EXPECT_FALSE(rec->name.empty()) << c.what;  // the rest is still there
        // Searches the whole raw answer for the password's digits, so a copy outside the decoded
        // password text field would be found as well.
        EXPECT_EQ(a.data.find(std::to_string(c.number == 20 ? initialAdminPassword() : kPw)), Bytes::npos)
            << c.what;
    }
}

TEST_F(ConfigCommands, WriteCashierEchoesItsPayload) {
    const Bytes rec = encodeCashier(make(8, rights::Receipts));
    struct Case { Bytes data; rc::Code code; Bytes echo; };
    // The echo is whatever follows the five prefix bytes and the kind byte, whether or not the
    // login succeeded; with nothing there it is empty. The literal "\x05" "abc" is split because
    // a, b and c are hex digits and would otherwise be read as part of the escape.
    const Case cases[] = {
        {admin("\x01" + rec), rc::Ok, rec},
        {withAuth(20, 1, "\x01" + rec), rc::BadCashier, rec},
        {as(5, "\x01" + rec), rc::NoRight, rec},
        {admin("\x01" + rec.substr(0, 10)), rc::BadData, rec.substr(0, 10)},
        {admin("\x05" "abc"), rc::UnsupportedRecord, "abc"},
        {Bytes("\x14\x00", 2), rc::AuthTooShort, ""},
    };
    for (const auto& c : cases) {
        const Answer a = run(cmd::WriteCashier, c.data);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(toHex(a.data), toHex(c.echo)) << a.code;
    }
}

TEST_F(ConfigCommands, WrittenCashierLogsInAtOnceAndAfterRestart) {
    Cashier c = make(9, rights::Receipts);
    c.password = 987654;
    c.passwordText = "987654";
    ASSERT_EQ(run(cmd::WriteCashier, as(4, cashierPayload(1, c))).code, rc::Ok);
    // No restart has happened yet, so the write itself must make the new password visible to
    // authenticate. The second check, after the restart, shows that it also reached the file.
    EXPECT_TRUE(authenticate(withAuth(9, 987654)).ok());
    restart();
    EXPECT_TRUE(authenticate(withAuth(9, 987654)).ok());
    // And a record overwritten by an incomplete one stops logging in.
    c.login.clear();
    // For an ordinary cashier a record without a login is accepted and simply disables the
    // cashier. The same gap in record 20 is refused with BadData.
    ASSERT_EQ(run(cmd::WriteCashier, as(4, cashierPayload(1, c))).code, rc::Ok);
    EXPECT_EQ(authenticate(withAuth(9, 987654)).code, rc::BadCashier);
}

TEST_F(ConfigCommands, AdministratorRecordRules) {
    const std::uint32_t pw = initialAdminPassword();
    // Blank name and zero password keep the administrator's own; the rights
    // are always all of them.
    Cashier c;
    c.number = 20;
    c.rights = rights::Receipts;
    c.login = "root";
    ASSERT_EQ(run(cmd::WriteCashier, admin(cashierPayload(1, c))).code, rc::Ok);
    auto stored = readCashierRecord(20);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, std::string("СИС. АДМИНИСТРАТОР"_cp866));
    EXPECT_EQ(stored->password, pw);
    // The request carried no password text, so the stored text is derived from the kept number.
    EXPECT_EQ(stored->passwordText, std::to_string(pw));
    EXPECT_EQ(stored->rights, rights::All);
    EXPECT_EQ(stored->login, "root");
    ASSERT_TRUE(authenticate(admin()).ok());

    // A new password takes effect at once.
    c = make(20, 0);
    // From here on cashier 20 logs in with 55, and the remaining commands use withAuth(20, 55)
    // instead of admin().
    c.password = 55;
    c.passwordText = "55";
    ASSERT_EQ(run(cmd::WriteCashier, admin(cashierPayload(1, c))).code, rc::Ok);
    EXPECT_EQ(authenticate(admin()).code, rc::BadCashier);
    EXPECT_TRUE(authenticate(withAuth(20, 55)).ok());

    // A record that would leave the administrator unable to log in is refused.
    const Bytes before = slurp(cashierFile());
    // Password and text are still the valid pair 55 and "55", so the cleared login is the sole
    // reason for the refusal.
    c.login.clear();
    EXPECT_EQ(run(cmd::WriteCashier, withAuth(20, 55, cashierPayload(1, c))).code, rc::BadData);
    c = make(20, 0);
    // A new nonzero password needs its text. The first write of this test had no text either, but
    // was accepted because its password was zero and the old one was kept.
    c.password = 66;
    c.passwordText.clear();
    EXPECT_EQ(run(cmd::WriteCashier, withAuth(20, 55, cashierPayload(1, c))).code, rc::BadData);
    EXPECT_EQ(slurp(cashierFile()), before);
    EXPECT_TRUE(authenticate(withAuth(20, 55)).ok());

    // A zero password keeps the administrator's number; a password text sent
    // along is stored as it came.
    c = make(20, 0);
    c.password = 0;
    c.passwordText = "77";
    ASSERT_EQ(run(cmd::WriteCashier, withAuth(20, 55, cashierPayload(1, c))).code, rc::Ok);
    stored = readCashierRecord(20);
    ASSERT_TRUE(stored);
    // Number and text now differ, 55 against "77". The login below still works with 55, which
    // shows that authentication compares the number and not the text.
    EXPECT_EQ(stored->password, 55u);
    EXPECT_EQ(stored->passwordText, "77");
    EXPECT_TRUE(authenticate(withAuth(20, 55)).ok());
}

TEST_F(ConfigCommands, CashierFileDeletedWhileRunning) {
    ASSERT_TRUE(authenticate(as(4)).ok());  // cached now
    fs::remove(cashierFile());
    // The login passes from the cache, so the error comes from reading the record itself, which
    // goes to the file.
    EXPECT_EQ(run(cmd::ReadCashier, as(4, bytes({1, 4}))).code, rc::CashierUnreadable);
    EXPECT_EQ(run(cmd::WriteCashier, as(4, cashierPayload(1, make(6, 1)))).code, rc::CashierWriteFailed);
    // 3 never cached: the memory's fault, not a wrong password.
    EXPECT_EQ(run(cmd::ReadFrSetting, as(3, bytes({1}))).code, rc::CashierUnreadable);
    // The service login does not depend on the cashier file, so it still works after the file is
    // gone.
    EXPECT_EQ(run(cmd::ReadFrSetting, service(bytes({1}))).code, rc::Ok);
    // The failed write must not have created a new file holding little more than its own record.
    EXPECT_FALSE(fs::exists(cashierFile()));
}

TEST_F(ConfigCommands, Clock) {
    platform::current().setClock(1750000000);
    // ReadClock takes no login: empty data is enough, and the arbitrary bytes sent below are
    // ignored.
    const Answer now = run(cmd::ReadClock, "");
    ASSERT_EQ(now.code, rc::Ok);
    ASSERT_EQ(now.data.size(), 4u);
    // The clock keeps running between setting and reading, hence the tolerance of five seconds.
    EXPECT_NEAR(static_cast<double>(le::get32(now.data, 0)), 1750000000.0, 5.0);
    EXPECT_EQ(run(cmd::ReadClock, "anything").code, rc::Ok);

    const Answer set = run(cmd::SetClock, as(5, le32(kMinTime + 10)));
    EXPECT_EQ(set.code, rc::Ok);
    EXPECT_EQ(set.data, le32(kMinTime + 10));
    // Comparing the whole vector also proves that the hook was called exactly once.
    EXPECT_EQ(clockSetTo, std::vector<std::time_t>{kMinTime + 10});

    // A clock that could not be set (or its setting not stored) is an error,
    // not a success the next restart would undo.
    clockSetWorks = false;
    // The time itself is valid, so the failing hook is what produces SettingWriteFailed rather
    // than TimeRejected.
    EXPECT_EQ(run(cmd::SetClock, as(5, le32(kMinTime + 20))).code, rc::SettingWriteFailed);
}

TEST_F(ConfigCommands, SettingsThroughTheHost) {
    // The third byte, 9, is surplus: the command succeeds and the file holds the single value byte
    // 1.
    ASSERT_EQ(run(cmd::WriteFrSetting, as(5, bytes({1, 1, 9}))).code, rc::Ok);
    EXPECT_EQ(slurp(nv("FR_SETTINGS")), Bytes(1, '\x01'));
    EXPECT_EQ(run(cmd::ReadFrSetting, as(3, bytes({1}))).data, Bytes(1, '\x01'));
    EXPECT_EQ(roundingMode(), 1);

    ASSERT_EQ(run(cmd::WritePrinterSetting, as(5, bytes({1, 80}))).code, rc::Ok);
    // The write takes effect on the running default at once, without a restart.
    EXPECT_EQ(print::defaultPaperWidth(), 80);
    ASSERT_EQ(run(cmd::WritePrinterSetting, as(5, bytes({2, 0x78, 0x56, 0x34, 0x12}))).code, rc::Ok);
    // The width 80 is stored as byte 0x50, followed by the four bytes of setting 2 in the order
    // they were sent. Writing setting 2 must leave the width byte before it intact.
    EXPECT_EQ(toHex(slurp(nv("PRINTER_SETTINGS"))), "5078563412");
    EXPECT_EQ(run(cmd::ReadPrinterSetting, as(3, bytes({1}))).data, Bytes(1, '\x50'));
    EXPECT_EQ(toHex(run(cmd::ReadPrinterSetting, as(3, bytes({2}))).data), "78563412");
    // The default width is not among the things the sandbox resets, so it is put back for tests
    // that run later in the same process.
    print::setDefaultPaperWidth(60);
}

TEST_F(ConfigCommands, OtherCodesAreNotConfiguration) {
    Answer a;
    // The administrator's login is valid here, so false means the code does not belong to this
    // module and not that access was refused.
    EXPECT_FALSE(runConfigCommand(cmd::WriteModelIdentity, admin(), clock, a));
    EXPECT_FALSE(runConfigCommand(0x105, admin(), clock, a));
}
