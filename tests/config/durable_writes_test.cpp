/*
 * Makes one step of a durable file write fail at a time and checks that a register command answers
 * an error while the old file contents and the values held in memory stay in force. A test first
 * stores a known value, sets a fault with failAt and sends the command through run, then compares
 * the file, the live value and the folder with what was there before. The fault hook and the paper
 * width are shared by the whole process, so TearDown has to put both back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/auth.h"
#include "config/build_settings.h"
#include "config/cashiers.h"
#include "config/config_commands.h"
#include "config/settings.h"
#include "config_fixture.h"
#include "platform/durable_file.h"
#include "print/paper_width.h"

using namespace config;
using configtest::withAuth;
using platform::durable::Step;
namespace fs = std::filesystem;

namespace {

// Step::DirSync is left out because the loops over this list expect the old contents to stay; the
// folder sync has its own test, which looks at the error answer alone.
constexpr Step kSteps[] = {Step::Open, Step::Write, Step::Sync, Step::Close, Step::Rename};

// Every persistent write of the register's own files must either land whole
// or answer an error and leave the old contents (file and memory alike).
class DurableWrites : public configtest::Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_TRUE(prepareCashiers());
    }
    // Without the reset a fault or a paper width set by one test would carry over into the next.
    // The hook is cleared first, so the sandbox is taken down with no fault active.
    void TearDown() override {
        platform::durable::setFaultHook({});
        print::setDefaultPaperWidth(60);
        Sandbox::TearDown();
    }
    static void failAt(Step step) {
        // A hook that returns true makes that step fail, on whatever path it happens, until the
        // hook is replaced or cleared.
        platform::durable::setFaultHook([step](Step s, const std::string&) { return s == step; });
    }
    static void noFaults() { platform::durable::setFaultHook({}); }
    // No temporary file is left behind by a failed write.
    static void expectNoLeftovers() {
        // The register's own files have no extension, so an entry with one is a temporary file
        // that was not removed.
        for (const auto& e : fs::directory_iterator(platform::paths().nvDir))
            EXPECT_EQ(e.path().extension(), "") << e.path();
    }
    static Bytes admin(BytesView payload) { return withAuth(kAdminCashier, initialAdminPassword(), payload); }
    static Answer run(std::uint16_t code, BytesView data) {
        Answer a;
        ClockControl clock;
        EXPECT_TRUE(runConfigCommand(code, data, clock, a));
        return a;
    }
};

Cashier cashier(std::uint32_t password) {
    Cashier c;
    c.number = 6;
    c.rights = rights::Receipts;
    c.password = password;
    c.name = "Sidorova";
    c.login = "sidorova";
    c.passwordText = std::to_string(password);
    return c;
}

}  // namespace

TEST_F(DurableWrites, PrinterSettingFailureKeepsFileAndLayout) {
    ASSERT_EQ(run(cmd::WritePrinterSetting, admin(Bytes("\x01\x50", 2))).code, rc::Ok);
    const Bytes before = slurp(nv("PRINTER_SETTINGS"));
    for (const Step step : kSteps) {
        // Width 80 (0x50) is in force while 48 (0x30) is being refused. A layout changed before
        // the file was safely replaced would show 48 here.
        failAt(step);
        EXPECT_EQ(run(cmd::WritePrinterSetting, admin(Bytes("\x01\x30", 2))).code, rc::SettingWriteFailed)
            << static_cast<int>(step);
        EXPECT_EQ(slurp(nv("PRINTER_SETTINGS")), before) << static_cast<int>(step);
        EXPECT_EQ(print::defaultPaperWidth(), 80) << static_cast<int>(step);
        expectNoLeftovers();
    }
    noFaults();
    EXPECT_EQ(run(cmd::WritePrinterSetting, admin(Bytes("\x01\x30", 2))).code, rc::Ok);
    EXPECT_EQ(print::defaultPaperWidth(), 48);
}

TEST_F(DurableWrites, RegisterSettingFailureKeepsFileAndCache) {
    ASSERT_EQ(setFrSetting(kSettingRoundingMode, "\x01"), rc::Ok);
    for (const Step step : kSteps) {
        failAt(step);
        EXPECT_EQ(run(cmd::WriteFrSetting, admin(Bytes("\x01\x00", 2))).code, rc::SettingWriteFailed)
            << static_cast<int>(step);
        EXPECT_EQ(slurp(nv("FR_SETTINGS")), Bytes(1, '\x01'));
        // The cached mode is checked besides the file, since updating it before a failed write
        // would leave the two different until a restart.
        EXPECT_EQ(roundingMode(), 1);
        expectNoLeftovers();
    }
}

TEST_F(DurableWrites, CashierWriteFailureKeepsTheOldRecordAndLogin) {
    ASSERT_TRUE(writeCashier(cashier(1111)));
    const Bytes before = slurp(cashierFile());
    for (const Step step : kSteps) {
        failAt(step);
        EXPECT_EQ(run(cmd::WriteCashier, admin("\x01" + encodeCashier(cashier(2222)))).code,
                  rc::CashierWriteFailed)
            << static_cast<int>(step);
        // The fault covers just the write. Logging in before restart() tests the record held in
        // memory, and logging in after it tests the one read from the file.
        noFaults();
        EXPECT_EQ(slurp(cashierFile()), before);
        EXPECT_EQ(authenticate(withAuth(6, 1111)).code, rc::Ok);
        restart();
        EXPECT_EQ(authenticate(withAuth(6, 1111)).code, rc::Ok);
        expectNoLeftovers();
    }
}

// A write reaches the disk whole: the file is replaced, never patched, so
// the other records and setting bytes stay as they were.
TEST_F(DurableWrites, ReplacedFilesKeepWhatTheWriteDidNotTouch) {
    ASSERT_TRUE(writeCashier(cashier(1111)));
    Bytes expected = slurp(cashierFile());
    Cashier seven = cashier(3333);
    seven.number = 7;
    ASSERT_TRUE(writeCashier(seven));
    // Records lie in order of cashier number starting from 1, so number 7 begins at six record
    // sizes. The other bytes of the expected file are left as read before the write.
    expected.replace(6 * kCashierRecordSize, kCashierRecordSize, encodeCashier(seven));
    EXPECT_EQ(slurp(cashierFile()), expected);

    // The paper width is byte 0. The five bytes after it, the odd 0xEE at the end included, must
    // come through the replacement unchanged.
    spit(nv("PRINTER_SETTINGS"), Bytes("\x50\x01\x02\x03\x04\xEE", 6));
    ASSERT_EQ(setPrinterSetting(kSettingPaperWidth, "\x40"), rc::Ok);
    EXPECT_EQ(slurp(nv("PRINTER_SETTINGS")), Bytes("\x40\x01\x02\x03\x04\xEE", 6));
    expectNoLeftovers();
}

TEST_F(DurableWrites, AFailedFolderSyncIsReported) {
    failAt(Step::DirSync);
    EXPECT_EQ(setFrSetting(kSettingRoundingMode, "\x01"), rc::SettingWriteFailed);
}
