// Cashiers, settings and identity through the virtual register: real frames
// on DIR/host, restarts of fiscal-sim on the same directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/build_settings.h"
#include "config/cashiers.h"
#include "config/config_commands.h"
#include "codec/model_data.h"
#include "config/settings.h"
#include "base/crc.h"
#include "platform/platform.h"
#include "support/sim_runner.h"

using namespace config;
using testsupport::SimRunner;

namespace {

// In these tests both identity reads are sent without a login prefix, and they answer with data or
// NoModelData instead of a login error.
constexpr std::uint16_t kModelIdentity = 0x131;
constexpr std::uint16_t kDeviceIdentity = 0x132;

// Builds the prefix that the authenticated commands here expect: one byte of cashier number, four
// bytes of password with the lowest first, then the command's own payload. login(3, 3141, one(1))
// gives 03 45 0C 00 00 01, since 3141 is 0x0C45.
Bytes login(std::uint8_t cashier, std::uint32_t password, BytesView payload = {}) {
    Bytes b;
    le::put8(b, cashier);
    le::put32(b, password);
    b.append(payload);
    return b;
}
Bytes admin(BytesView payload = {}) { return login(20, initialAdminPassword(), payload); }
Bytes one(int v) { return Bytes(1, static_cast<char>(v)); }

// A file that cannot be opened gives empty Bytes and no error, so a missing file shows up as a
// failed comparison in the caller.
Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The dump of an erased EEPROM: 64 lines of 64 bytes make 4096. A line has eight groups of 16 hex
// digits, and the last group keeps its two trailing spaces too.
std::string allFfDump() {
    std::string line;
    for (int g = 0; g < 8; ++g) line += std::string(16, 'F') + "  ";
    std::string out;
    for (int i = 0; i < 64; ++i) out += line + "\n";
    return out;
}

// The register writes its taxpayer-number self-check ("1" or "0", no line
// end) before anything else; the dump follows it.
constexpr std::size_t kDumpBytes = 64 * (128 + 8 * 2 + 1);
// Takes the dump from the end of the output, so the leading self-check character may be either
// value. With 145 characters a line the dump is 9280 long and the whole output 9281. Output that
// is too short fails the expectation and comes back as it is, so a caller can still take a prefix
// of it.
std::string dumpOf(const std::string& out) {
    EXPECT_EQ(out.size(), kDumpBytes + 1) << out;
    return out.size() >= kDumpBytes ? out.substr(out.size() - kDumpBytes) : out;
}

// GoogleTest builds a new fixture object for every test, so each test talks to its own SimRunner
// and leaves no settings in it for the next one.
class ConfigSim : public ::testing::Test {
protected:
    hostclient::Answer exec(std::uint16_t code, BytesView data = {}) { return sim.client().exec(code, data); }
    SimRunner sim;
};

}  // namespace

TEST_F(ConfigSim, FreshRegisterAcceptsOnlyTheAdministrator) {
    const Bytes readSetting = one(kSettingRoundingMode);
    EXPECT_EQ(exec(cmd::ReadFrSetting, admin(readSetting)).code, rc::Ok);
    // The same request with the password off by one, which shows that the Ok above depended on the
    // password.
    EXPECT_EQ(exec(cmd::ReadFrSetting, login(20, initialAdminPassword() + 1, readSetting)).code, rc::BadCashier);
    for (std::uint8_t n : {1, 7, 19}) {
        // Zero is tried because an unused record could match an empty password, and the
        // administrator's password because it must not open another cashier number.
        for (std::uint32_t pw : {0u, initialAdminPassword()})
            EXPECT_EQ(exec(cmd::ReadFrSetting, login(n, pw, readSetting)).code, rc::BadCashier) << int(n) << " " << pw;
    }
    // The refused logins have changed nothing: the file still holds exactly the default records.
    EXPECT_EQ(slurp(sim.dir() + "/nv/CASHIERS"), defaultCashierFile());
}

TEST_F(ConfigSim, WrittenCashierLogsInAtOnceAndAfterRestart) {
    Cashier c;
    c.number = 3;
    c.rights = rights::Receipts | rights::Settings;
    // The password is held twice, as a number and as text, and the two must agree; logins send the
    // number.
    c.password = 3141;
    c.passwordText = "3141";
    c.name = "Petrova";
    c.login = "petrova";
    const Bytes rec = encodeCashier(c);
    // The payload is a record kind byte followed by the encoded cashier record.
    const auto w = exec(cmd::WriteCashier, admin(one(kRecordKindCashier) + rec));
    EXPECT_EQ(w.code, rc::Ok);
    EXPECT_EQ(w.data, rec);  // the payload comes back
    // Sets setting 1 to the value 1. The login works without a restart, and rights::Settings in
    // the new record is what this cashier brings to the command. The explicit length keeps the
    // literal a byte string of known size.
    EXPECT_EQ(exec(cmd::WriteFrSetting, login(3, 3141, Bytes("\x01\x01", 2))).code, rc::Ok);

    sim.restart();
    EXPECT_EQ(exec(cmd::ReadFrSetting, login(3, 3141, one(1))).code, rc::Ok);
    // The read payload is the record kind 1 and then the cashier number 3.
    const auto r = exec(cmd::ReadCashier, admin(Bytes("\x01\x03", 2)));
    ASSERT_EQ(r.code, rc::Ok);
    Cashier shown = c;  // the record as written, its password withheld
    shown.password = 0;
    shown.passwordText.clear();
    EXPECT_EQ(r.data, encodeCashier(shown));
    // The failed-login quirk of the record read.
    EXPECT_EQ(exec(cmd::ReadCashier, login(3, 1, Bytes("\x01\x03", 2))).code, rc::NoRight);
}

TEST_F(ConfigSim, SettingsAndIdentitySurviveARestart) {
    // Until a serial number is written there is no model data to answer with, although the device
    // identity below is already there.
    EXPECT_EQ(exec(kModelIdentity).code, rc::NoModelData);
    const auto dev = exec(kDeviceIdentity);
    ASSERT_EQ(dev.code, rc::Ok);
    ASSERT_EQ(dev.data.size(), 27u);
    // The last 16 of the 27 bytes are the device identifier. The size is asserted first because
    // substr(11) throws on a shorter string.
    const Bytes deviceId = dev.data.substr(11);

    ASSERT_EQ(exec(cmd::WriteFrSetting, admin(Bytes("\x01\x01", 2))).code, rc::Ok);
    ASSERT_EQ(exec(cmd::WritePrinterSetting, admin(Bytes("\x01\x50", 2))).code, rc::Ok);
    // Setting 2 takes four bytes. They are read back after the restart in the order they were
    // sent, so the register must not swap them.
    ASSERT_EQ(exec(cmd::WritePrinterSetting, admin(Bytes("\x02\x78\x56\x34\x12", 5))).code, rc::Ok);
    ASSERT_EQ(exec(cmd::WriteModelIdentity, admin("0012345678")).code, rc::Ok);

    // The answer is the stored record without its check value: 2 bytes of format version, 4 of
    // model code, 20 of serial, 32 of name and 8 of version text, 66 in all. Short texts are
    // padded with NULs to the full field.
    Bytes expected;
    le::put16(expected, 2001);
    le::put32(expected, 65);
    expected += std::string("0012345678") + std::string(10, '\0');
    expected += std::string("VEKTRIS CR-7700") + std::string(17, '\0');
    expected += std::string("012") + std::string(5, '\0');
    auto model = exec(kModelIdentity);
    ASSERT_EQ(model.code, rc::Ok);
    EXPECT_EQ(toHex(model.data), toHex(expected));
    // The stored check value ties the serial number to this device.
    const Bytes stored = slurp(sim.dir() + "/sys/bus/i2c/devices/0-0050/eeprom");
    // The check value follows those 66 bytes. It covers the format version as text, the serial
    // without its padding and the 16 identifier bytes, so the same serial on another device gives
    // a different value.
    EXPECT_EQ(le::get32(stored, 66), crc::crc32("20010012345678" + deviceId));

    sim.restart();
    EXPECT_EQ(exec(cmd::ReadFrSetting, admin(one(1))).data, one(1));
    EXPECT_EQ(exec(cmd::ReadPrinterSetting, admin(one(1))).data, one(0x50));
    EXPECT_EQ(toHex(exec(cmd::ReadPrinterSetting, admin(one(2))).data), "78563412");
    model = exec(kModelIdentity);
    ASSERT_EQ(model.code, rc::Ok);
    EXPECT_EQ(toHex(model.data), toHex(expected));
    // The identifier must stay the same over a restart, or the stored check value would no longer
    // fit it.
    EXPECT_EQ(exec(kDeviceIdentity).data.substr(11), deviceId);
    // The write-once rule is kept by the stored record and not by memory: a different serial is
    // still refused after the restart.
    EXPECT_EQ(exec(cmd::WriteModelIdentity, admin("99")).code, rc::ModelDataWritten);
}

TEST_F(ConfigSim, Clock) {
    const std::uint32_t later = 2000000000;  // 2033
    Bytes t;
    le::put32(t, later);
    const auto set = exec(cmd::SetClock, admin(t));
    ASSERT_EQ(set.code, rc::Ok);
    EXPECT_EQ(set.data, t);
    auto now = exec(cmd::ReadClock);
    ASSERT_EQ(now.code, rc::Ok);
    // The clock runs on between setting and reading, so a few seconds of difference are allowed.
    // After the restart below the margin is wider, to cover the start-up.
    EXPECT_NEAR(static_cast<double>(le::get32(now.data, 0)), later, 10.0);

    Bytes early;
    le::put32(early, 1000000000);  // 2001: before the program was built
    EXPECT_EQ(exec(cmd::SetClock, admin(early)).code, rc::TimeRejected);
    sim.restart();
    // This read checks two things: the accepted time lasts over a restart, and the rejected one
    // left no trace.
    now = exec(cmd::ReadClock);
    EXPECT_NEAR(static_cast<double>(le::get32(now.data, 0)), later, 30.0);
}

TEST_F(ConfigSim, ServiceModesEraseAndDumpTheEeprom) {
    ASSERT_EQ(exec(cmd::WriteModelIdentity, admin("777")).code, rc::Ok);
    // The register is stopped before the service modes run, so two processes do not work on the
    // same EEPROM file at once.
    ASSERT_EQ(sim.stop(), 0);
    const std::string program = testsupport::builtProgram("fiscal-sim");

    auto d = testsupport::runProgram(program, {"--dir", sim.dir(), "-d"});
    EXPECT_EQ(d.exitCode, 0);
    // The identity's first bytes: format 2001, model 65, serial "777".
    EXPECT_EQ(dumpOf(d.out).substr(0, 20), "D107410000003737  37");

    const auto c = testsupport::runProgram(program, {"--dir", sim.dir(), "-c"});
    EXPECT_EQ(c.exitCode, 0);
    EXPECT_EQ(dumpOf(c.out), allFfDump());
    // The -c run printed an erased dump itself; a separate -d run shows that the erase reached the
    // file.
    d = testsupport::runProgram(program, {"--dir", sim.dir(), "-d"});
    EXPECT_EQ(d.exitCode, 0);
    EXPECT_EQ(dumpOf(d.out), allFfDump());

    // Erased, the identity can be written again.
    sim.restart();
    EXPECT_EQ(exec(kModelIdentity).code, rc::NoModelData);
    EXPECT_EQ(exec(cmd::WriteModelIdentity, admin("778")).code, rc::Ok);
}

namespace {

// fiscalctl against the running register, standard error included; `env`
// is put in front of the command as its environment ("NAME=value").
testsupport::ProgramRun fiscalctl(const SimRunner& sim, const std::vector<std::string>& args,
                                  const std::string& env = "env -u FISCALCTL_PASSWORD") {
    // The environment part goes in unquoted so that the shell splits it into words, which means it
    // must hold no shell special characters. The default removes an inherited FISCALCTL_PASSWORD
    // that could otherwise stand in for a missing option.
    std::string cmd = env + " " + platform::shellQuote(testsupport::builtProgram("fiscalctl")) +
                      " --port " + platform::shellQuote(sim.hostPort());
    for (const auto& a : args) cmd += " " + platform::shellQuote(a);
    // Joining standard error to the output lets the password searches below cover both streams.
    return testsupport::runProgram("/bin/sh", {"-c", cmd + " 2>&1"});
}

}  // namespace

TEST_F(ConfigSim, FiscalctlWritesCashiersAndNeverShowsPasswords) {
    const std::string adminPw = std::to_string(initialAdminPassword());
    const std::string secret = "918273645";
    auto r = fiscalctl(sim, {"--cashier", "20", "--password", adminPw, "cashier", "write", "6", "--name",
                             "Кузнецов", "--login", "kuz", "--rights", "0x4", "--new-password", secret});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Кузнецов"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;

    // The register never shows the stored password, so a write without a new
    // one would store the zero it read and lock the cashier out: refused
    // before the first byte.
    r = fiscalctl(sim, {"--cashier", "20", "--password", adminPw, "cashier", "write", "6", "--name", "Петров"});
    // Exit code 64 marks a command refused by fiscalctl itself, while an error answered by the
    // register gives 1, as further down.
    EXPECT_EQ(r.exitCode, 64) << r.out;

    // The new cashier logs in, and nothing fiscalctl prints holds a password.
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"--cashier", "6", "--password", secret, "cashier", "read", "20"},
             std::vector<std::string>{"--json", "--cashier", "20", "--password", adminPw, "cashier", "read", "6"},
             std::vector<std::string>{"--cashier", "6", "--password", secret, "printer-setting", "write", "1", "80"},
         }) {
        // Exit codes are left unchecked here because the first command is meant to fail; what
        // counts is that success and error output alike stay free of passwords.
        r = fiscalctl(sim, args);
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
        // The administrator's password is searched for with its quotes, as a JSON string value, so
        // the same digits inside another number do not count.
        EXPECT_EQ(r.out.find("\"" + adminPw + "\""), std::string::npos) << r.out;
    }
    r = fiscalctl(sim, {"--cashier", "6", "--password", secret, "cashier", "read", "20"});
    EXPECT_EQ(r.exitCode, 1) << r.out;  // cashier 6 has no right to cashier records
    EXPECT_NE(r.out.find("error 14"), std::string::npos) << r.out;
    r = fiscalctl(sim, {"--json", "--cashier", "20", "--password", adminPw, "cashier", "read", "6"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\"rights\":\"0x4\""), std::string::npos) << r.out;

    // Wrong or malformed passwords are not repeated back.
    for (const std::string& wrong : {std::string("918273646"), std::string("9182x3645")}) {
        r = fiscalctl(sim, {"--cashier", "6", "--password", wrong, "clock", "set", "now"});
        EXPECT_NE(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out.find(wrong), std::string::npos) << r.out;
    }
    // The last command of the loop above wrote 80 to printer setting 1. Reading it back proves
    // that cashier 6 could log in and that rights 0x4 are enough for it.
    EXPECT_EQ(exec(cmd::ReadPrinterSetting, admin(one(1))).data, one(80));
}

TEST_F(ConfigSim, FiscalctlTakesThePasswordFromTheEnvironment) {
    const std::string adminPw = std::to_string(initialAdminPassword());
    const std::string wrongPw = std::to_string(initialAdminPassword() + 1);
    const std::vector<std::string> read = {"--cashier", "20", "register-setting", "read", "1"};
    struct Case { const char* what; std::string env; std::vector<std::string> extra; bool ok; };
    // The second and third rows belong together: the same wrong environment password fails alone
    // and does no harm once the option is given, so the option must have been the one used.
    const Case cases[] = {
        {"environment only", "env FISCALCTL_PASSWORD=" + adminPw, {}, true},
        {"option wins over the environment", "env FISCALCTL_PASSWORD=" + wrongPw, {"--password", adminPw}, true},
        {"wrong password in the environment", "env FISCALCTL_PASSWORD=" + wrongPw, {}, false},
        {"neither", "env -u FISCALCTL_PASSWORD", {}, false},
    };
    for (const auto& c : cases) {
        // The password option has to stand before the subcommand, so the extra arguments go first.
        std::vector<std::string> args = c.extra;
        args.insert(args.end(), read.begin(), read.end());
        const auto r = fiscalctl(sim, args, c.env);
        EXPECT_EQ(r.exitCode == 0, c.ok) << c.what << ": " << r.out;
    }
}
