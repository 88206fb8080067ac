/*
 * These tests hold the register's stored configuration to its exact bytes, because the cashier
 * register, the register settings and the printer settings are fixed binary layouts. A typical
 * test writes a file directly or through a setter, calls the code under test, then compares the
 * raw file or the value read back. Two paths are kept apart throughout: direct reads of a file,
 * and values answered from memory, which can differ from the file or outlive it. The paper width
 * and the rounding provider are process-wide, so tests that change them put them back before they
 * end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/build_settings.h"
#include "config/cashiers.h"
#include "config/settings.h"
#include "config_fixture.h"
#include "base/cp866.h"
#include "config/startup.h"
#include "print/paper_width.h"
#include "codec/rounding_mode.h"

using namespace cp866::literals;
using namespace config;
namespace fs = std::filesystem;

namespace {

class CashierFile : public configtest::Sandbox {};
class SettingsFiles : public configtest::Sandbox {};

// Every field that authentication insists on is filled, so a test can spoil one and know the
// refusal comes from that one. The text form of the password is derived from the number to keep
// the two in step.
Cashier sample(std::uint8_t number, std::uint32_t password = 1234) {
    Cashier c;
    c.number = number;
    c.rights = rights::Receipts | rights::ShiftOpen;
    c.password = password;
    c.name = std::string("ИВАНОВА А.А."_cp866);
    c.login = "ivanova";
    c.passwordText = std::to_string(password);
    c.inn = "772345678901";
    return c;
}

}  // namespace

// The register is 20 records of 345 bytes, 6900 in all, and record n starts at (n - 1) * 345.
// Records 1 to 19 hold their number and zeros; record 20 is the administrator.
TEST_F(CashierFile, DefaultFileByteForByte) {
    ASSERT_TRUE(prepareCashiers());
    const Bytes file = slurp(cashierFile());
    ASSERT_EQ(file.size(), 6900u);
    for (unsigned n = 1; n <= 19; ++n) {
        Bytes expected(345, '\0');
        expected[0] = static_cast<char>(n);
        EXPECT_EQ(file.substr((n - 1) * 345, 345), expected) << "record " << n;
    }
    Bytes admin(345, '\0');
    admin[0] = 20;
    // Rights are a little-endian 32-bit field at offset 1, so FF 1F 00 00 reads as 0x1FFF.
    admin[1] = '\xFF';
    admin[2] = '\x1F';
    const std::uint32_t pw = initialAdminPassword();
    // The numeric password takes bytes 5 to 8, lowest byte first. The same password is stored
    // again as decimal text at offset 301.
    for (int i = 0; i < 4; ++i) admin[5 + static_cast<std::size_t>(i)] = static_cast<char>(pw >> (8 * i));
    const auto name = "СИС. АДМИНИСТРАТОР"_cp866;
    admin.replace(13, name.size(), name);
    admin.replace(269, 2, "su");
    const std::string pwText = std::to_string(pw);
    admin.replace(301, pwText.size(), pwText);
    EXPECT_EQ(toHex(file.substr(19 * 345)), toHex(admin));
    EXPECT_FALSE(fs::exists(cashierFile() + ".new"));  // no stray temporary file
}

// Preparation reports success as soon as a file is there and does not check its size: 100 bytes
// are accepted where a full register has 6900.
TEST_F(CashierFile, PrepareKeepsAnExistingFile) {
    const Bytes custom(100, 'x');  // even a damaged one: it is not ours to replace
    spit(cashierFile(), custom);
    ASSERT_TRUE(prepareCashiers());
    EXPECT_EQ(slurp(cashierFile()), custom);
}

TEST_F(CashierFile, FreshRegisterKnowsOnlyTheAdministrator) {
    ASSERT_TRUE(prepareCashiers());
    const std::uint32_t pw = initialAdminPassword();
    const auto admin = findCashier(20, pw);
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->rights, rights::All);
    EXPECT_EQ(admin->login, "su");
    EXPECT_FALSE(findCashier(20, pw + 1));
    for (unsigned n = 1; n <= 19; ++n) {
        // Password 0 equals what the blank record stores, so a plain comparison would let it in;
        // the refusal has to come from the completeness check.
        EXPECT_FALSE(findCashier(n, 0)) << n;  // incomplete records never log in
        EXPECT_FALSE(findCashier(n, pw)) << n;
    }
    EXPECT_FALSE(findCashier(0, pw));
    EXPECT_FALSE(findCashier(21, pw));
}

// The three text fields give up their last byte to a terminator, so 256 bytes hold 255 characters
// and 32 hold 31. The cut happens on encoding, and decoding returns the shortened text.
TEST_F(CashierFile, EncodingCutsFieldsToTheirSizes) {
    Cashier c = sample(3);
    c.name = std::string(300, 'N');
    c.login = std::string(40, 'L');
    c.passwordText = std::string(40, '7');
    c.inn = "12345678901234";
    const Bytes rec = encodeCashier(c);
    ASSERT_EQ(rec.size(), 345u);
    EXPECT_EQ(rec.substr(9, 4), Bytes(4, '\0'));  // reserved
    EXPECT_EQ(rec.substr(13, 256), std::string(255, 'N') + '\0');
    EXPECT_EQ(rec.substr(269, 32), std::string(31, 'L') + '\0');
    EXPECT_EQ(rec.substr(301, 32), std::string(31, '7') + '\0');
    EXPECT_EQ(rec.substr(333, 12), "123456789012");  // all 12 bytes, no terminator
    const auto back = decodeCashier(rec);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, std::string(255, 'N'));
    EXPECT_EQ(back->inn, "123456789012");
}

// Only a record of exactly 345 bytes is decoded; one byte less or more yields nothing. With every
// byte 'A' (0x41), the numeric fields show the same pattern, hence rights of 0x41414141.
TEST_F(CashierFile, DecodingStopsAtTheTerminatorBytes) {
    // A record with no NUL anywhere: texts must not run into the next field.
    Bytes rec(345, 'A');
    const auto c = decodeCashier(rec);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, std::string(255, 'A'));
    EXPECT_EQ(c->login, std::string(31, 'A'));
    EXPECT_EQ(c->passwordText, std::string(31, 'A'));
    EXPECT_EQ(c->inn, std::string(12, 'A'));
    EXPECT_EQ(c->rights, 0x41414141u);
    EXPECT_FALSE(decodeCashier(Bytes(344, '\0')));
    EXPECT_FALSE(decodeCashier(Bytes(346, '\0')));
}

// A write replaces one slot in place. Cashier 7 occupies bytes 2070 to 2414, and the records on
// both sides must come through unchanged, as must the file size.
TEST_F(CashierFile, WriteAndReadBack) {
    ASSERT_TRUE(prepareCashiers());
    const Cashier c = sample(7);
    ASSERT_TRUE(writeCashier(c));
    const Bytes file = slurp(cashierFile());
    ASSERT_EQ(file.size(), 6900u);
    EXPECT_EQ(file.substr(6 * 345, 345), encodeCashier(c));
    EXPECT_EQ(file.substr(5 * 345, 345), defaultCashierFile().substr(5 * 345, 345));  // neighbours kept
    EXPECT_EQ(file.substr(7 * 345, 345), defaultCashierFile().substr(7 * 345, 345));
    EXPECT_EQ(readCashierRecord(7), c);
    EXPECT_EQ(findCashier(7, 1234), c);
}

TEST_F(CashierFile, ReadRecordTakesTheRequestedNumber) {
    Bytes file = defaultCashierFile();
    // Slot 3 starts at 2 * 345 = 690, and its first byte is the stored number. The caller's number
    // wins over it, so a record found by position is returned as the cashier who was asked for.
    file[2 * 345] = 9;  // slot 3 claims to be number 9
    spit(cashierFile(), file);
    const auto c = readCashierRecord(3);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->number, 3);
    EXPECT_FALSE(readCashierRecord(0));
    EXPECT_FALSE(readCashierRecord(21));
}

// The file is cut to 6655 bytes: 19 whole records and 100 bytes of the twentieth. Record 19 must
// stay readable, since damage at the end does not spoil what lies before it.
TEST_F(CashierFile, ShortOrMissingFile) {
    // Records that are not whole in the file cannot be read.
    spit(cashierFile(), defaultCashierFile().substr(0, 345 * 19 + 100));
    EXPECT_TRUE(readCashierRecord(19));
    EXPECT_FALSE(readCashierRecord(20));
    EXPECT_FALSE(findCashier(20, initialAdminPassword()));
    fs::remove(cashierFile());
    EXPECT_FALSE(readCashierRecord(1));
    EXPECT_FALSE(writeCashier(sample(2)));
    EXPECT_FALSE(fs::exists(cashierFile()));  // a write never creates the file
}

TEST_F(CashierFile, IncompleteRecordsNeverAuthenticate) {
    ASSERT_TRUE(prepareCashiers());
    // Each case starts from a complete record and removes one thing. The password tried is the one
    // the spoiled record holds, so a mismatch can't be the reason for the refusal.
    struct Case { const char* what; void (*spoil)(Cashier&); std::uint32_t tryPassword; };
    const Case cases[] = {
        {"password 0", [](Cashier& c) { c.password = 0; }, 0},
        {"rights 0", [](Cashier& c) { c.rights = 0; }, 1234},
        {"empty name", [](Cashier& c) { c.name.clear(); }, 1234},
        {"empty login", [](Cashier& c) { c.login.clear(); }, 1234},
        {"empty password text", [](Cashier& c) { c.passwordText.clear(); }, 1234},
    };
    for (const auto& k : cases) {
        Cashier c = sample(4);
        k.spoil(c);
        ASSERT_TRUE(writeCashier(c));
        EXPECT_FALSE(findCashier(4, k.tryPassword)) << k.what;
        // The lookup is repeated after a restart because the first answer may rest on what was
        // held in memory, while the second has to follow from the stored record.
        restart();
        EXPECT_FALSE(findCashier(4, k.tryPassword)) << k.what << " after restart";
    }
}

// The lookup at password 111 fills the cache before the second write, so the test fails if a write
// leaves the old entry in place.
TEST_F(CashierFile, CacheFollowsWritesAndOutlivesTheFile) {
    ASSERT_TRUE(prepareCashiers());
    ASSERT_TRUE(writeCashier(sample(5, 111)));
    ASSERT_TRUE(findCashier(5, 111));
    // A change takes effect with the next authentication.
    ASSERT_TRUE(writeCashier(sample(5, 222)));
    EXPECT_FALSE(findCashier(5, 111));
    EXPECT_TRUE(findCashier(5, 222));
    // A failed lookup caches too; the file is read once per cashier.
    EXPECT_FALSE(findCashier(20, 9999));
    fs::remove(cashierFile());
    EXPECT_TRUE(findCashier(5, 222));
    // The earlier attempt with 9999 was refused but still loaded record 20. That is why the right
    // password works now although the file is gone.
    EXPECT_TRUE(findCashier(20, initialAdminPassword()));
    EXPECT_FALSE(findCashier(6, 1234));  // never cached, file gone
    // readCashierRecord goes to the file, not the cache.
    EXPECT_FALSE(readCashierRecord(5));
}

TEST_F(SettingsFiles, RegisterSettingDefaultsSaveAndCache) {
    EXPECT_EQ(loadFrSettings().roundingMode, 0);
    EXPECT_EQ(roundingMode(), 0);
    // The settings file is a single byte holding the rounding mode, and a successful save updates
    // the cached value along with it.
    ASSERT_TRUE(saveFrSettings({1}));
    EXPECT_EQ(slurp(nv("FR_SETTINGS")), Bytes(1, '\x01'));
    EXPECT_EQ(roundingMode(), 1);
    // The cache is what counts until a reload.
    spit(nv("FR_SETTINGS"), "\x05");
    EXPECT_EQ(roundingMode(), 1);
    reloadFrSettings();
    EXPECT_EQ(roundingMode(), 5);
    // loadFrSettings reads the file itself, so it sees the emptied file at once, whereas
    // roundingMode keeps to the cached value until a reload.
    spit(nv("FR_SETTINGS"), "");
    EXPECT_EQ(loadFrSettings().roundingMode, 0);  // empty file: the default
}

// Removing the directory makes the save fail. The value in use must then stay at 1, or the
// register would work with a setting that the next start does not find.
TEST_F(SettingsFiles, RegisterSettingUnwritableKeepsTheOldValue) {
    ASSERT_TRUE(saveFrSettings({1}));
    fs::remove_all(platform::paths().nvDir);
    EXPECT_FALSE(saveFrSettings({7}));
    EXPECT_EQ(roundingMode(), 1);
    EXPECT_EQ(setFrSetting(kSettingRoundingMode, "\x07"), rc::SettingWriteFailed);
    EXPECT_EQ(roundingMode(), 1);
}

// Setting 1 is the only number known here; reading another gives nothing and writing it gives
// UnsupportedRecord. An empty value for setting 1 is refused with the same code.
TEST_F(SettingsFiles, RegisterSettingByNumber) {
    EXPECT_EQ(getFrSetting(1), Bytes(1, '\0'));
    EXPECT_FALSE(getFrSetting(2));
    EXPECT_FALSE(getFrSetting(0));
    EXPECT_EQ(setFrSetting(1, "\x01\x02\x03"), rc::Ok);  // first byte only
    EXPECT_EQ(getFrSetting(1), Bytes(1, '\x01'));
    EXPECT_EQ(setFrSetting(2, "\x01"), rc::UnsupportedRecord);
    EXPECT_EQ(setFrSetting(1, ""), rc::UnsupportedRecord);
    restart();
    EXPECT_EQ(roundingMode(), 1);
}

TEST_F(SettingsFiles, PrinterFileLayouts) {
    // The layout is one width byte followed by a little-endian 32-bit value. Bytes 30 78 56 34 12
    // give width 48 and 0x12345678; bytes past the fifth are ignored, and an empty file gives
    // width 60.
    struct Case { Bytes file; std::uint8_t width; std::uint32_t second; };
    const Case cases[] = {
        {Bytes(1, '\x50'), 80, 0},                      // one byte: width only
        {Bytes("\x50\x01\x02\x03", 4), 80, 0},          // second setting incomplete
        {Bytes("\x30\x78\x56\x34\x12", 5), 48, 0x12345678},
        {Bytes("\x30\x78\x56\x34\x12\xEE", 6), 48, 0x12345678},
        {Bytes(), 60, 0},
    };
    for (const auto& c : cases) {
        spit(nv("PRINTER_SETTINGS"), c.file);
        const PrinterSettings s = loadPrinterSettings();
        EXPECT_EQ(s.paperWidth, c.width) << toHex(c.file);
        EXPECT_EQ(s.second, c.second) << toHex(c.file);
    }
    fs::remove(nv("PRINTER_SETTINGS"));
    EXPECT_EQ(loadPrinterSettings().paperWidth, 60);
    ASSERT_TRUE(savePrinterSettings({80, 0xA1B2C3D4}));
    EXPECT_EQ(toHex(slurp(nv("PRINTER_SETTINGS"))), "50D4C3B2A1");
}

// Both settings share one file, so storing one must carry the other along. After the calls below
// the file reads 50 01 02 03 04: width 80 and the first four bytes given for setting 2.
TEST_F(SettingsFiles, PrinterSettingsByNumber) {
    print::setDefaultPaperWidth(60);
    EXPECT_EQ(getPrinterSetting(1), Bytes(1, '\x3C'));
    EXPECT_EQ(getPrinterSetting(2), Bytes(4, '\0'));
    EXPECT_FALSE(getPrinterSetting(3));
    EXPECT_EQ(setPrinterSetting(2, "\x01\x02\x03\x04\x05"), rc::Ok);
    EXPECT_EQ(setPrinterSetting(2, "\x01\x02\x03"), rc::BadData);  // nothing half-read
    EXPECT_EQ(setPrinterSetting(3, "\x01"), rc::UnsupportedRecord);
    EXPECT_EQ(setPrinterSetting(1, "\x50\x00"), rc::Ok);
    EXPECT_EQ(print::defaultPaperWidth(), 80);
    EXPECT_EQ(toHex(slurp(nv("PRINTER_SETTINGS"))), "5001020304");
    // At start the stored width becomes the layout's default.
    print::setDefaultPaperWidth(60);
    applyPrinterSettings();
    EXPECT_EQ(print::defaultPaperWidth(), 80);
    // A width that cannot be stored is refused and does not reach the layout:
    // it would be lost by the next restart.
    fs::remove_all(platform::paths().nvDir);
    EXPECT_EQ(setPrinterSetting(1, "\x40"), rc::SettingWriteFailed);
    EXPECT_EQ(print::defaultPaperWidth(), 80);
    print::setDefaultPaperWidth(60);
}

// The files are written before prepareAtStart so that the values must come from storage: width
// 0x50 is 80, and mode 1 is half-even rounding.
TEST_F(SettingsFiles, StartPreparesFilesAndInstallsTheSettings) {
    spit(nv("PRINTER_SETTINGS"), "\x50");
    spit(nv("FR_SETTINGS"), "\x01");
    print::setDefaultPaperWidth(60);
    prepareAtStart();
    EXPECT_EQ(slurp(cashierFile()), defaultCashierFile());
    EXPECT_EQ(print::defaultPaperWidth(), 80);
    EXPECT_EQ(rounding::mode(), rounding::kHalfEven);
    // The receipts follow a change of the setting at once.
    ASSERT_EQ(setFrSetting(kSettingRoundingMode, Bytes(1, '\0')), rc::Ok);
    EXPECT_EQ(rounding::mode(), rounding::kHalfUp);
    // The installed provider would otherwise stay in force for later tests in this process and tie
    // their rounding to the stored setting.
    rounding::setProvider(nullptr);
    print::setDefaultPaperWidth(60);
}
