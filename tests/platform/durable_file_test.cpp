/*
 * Makes one chosen step of a file write fail at a time and checks both the returned result and
 * what is then on disk. Replacing a file is all or nothing, while a write in place only promises
 * that the failure is reported. The virtual clock and the cash record go through the same faults
 * on a sandbox platform. The fault hook and the installed platform are shared by the whole
 * process, so the fixture resets both after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/cash_status.h"
#include "platform/durable_file.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

using platform::durable::Step;
namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so tests that care about the difference ask fs::exists
// as well.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DurableFile : public ::testing::Test {
protected:
    void TearDown() override {
        platform::durable::setFaultHook({});
        platform::install(platform::makeBoardPlatform());
    }
    // The hook returns true for the step that is to fail, whatever the path. It stays in force
    // until another one is set, so a test must clear it before a write that should succeed.
    static void failAt(Step step) {
        platform::durable::setFaultHook([step](Step s, const std::string&) { return s == step; });
    }
    std::string file(const char* name) const { return tmp.str() + "/" + name; }

    testsupport::TempDir tmp;
};

}  // namespace

TEST_F(DurableFile, ReplaceFailsAtEveryStepAndKeepsTheOldFile) {
    const std::string path = file("f");
    ASSERT_TRUE(platform::durable::replaceFile(path, "old"));
    for (const Step step : {Step::Open, Step::Write, Step::Sync, Step::Close, Step::Rename}) {
        failAt(step);
        EXPECT_FALSE(platform::durable::replaceFile(path, "new contents")) << static_cast<int>(step);
        EXPECT_EQ(slurp(path), "old") << static_cast<int>(step);
        // Besides keeping the old contents, a failed replacement must not leave its temporary
        // ".new" file.
        EXPECT_FALSE(fs::exists(path + ".new")) << static_cast<int>(step);
    }
    platform::durable::setFaultHook({});
    EXPECT_TRUE(platform::durable::replaceFile(path, "new contents"));
    EXPECT_EQ(slurp(path), "new contents");
}

TEST_F(DurableFile, ReplaceIntoAMissingFolderFails) {
    EXPECT_FALSE(platform::durable::replaceFile(file("no/such/f"), "x"));
}

TEST_F(DurableFile, InPlaceWritesNeverCreateAndReportEveryStep) {
    const std::string path = file("eeprom");
    EXPECT_FALSE(platform::durable::writeInPlace(path, 0, "x"));
    EXPECT_FALSE(fs::exists(path));
    // The temporary stream is closed at the end of this statement, so the 16 bytes are in the file
    // before the write in place starts.
    std::ofstream(path, std::ios::binary) << std::string(16, '\xFF');
    ASSERT_TRUE(platform::durable::writeInPlace(path, 4, "ab"));
    EXPECT_EQ(slurp(path), std::string(4, '\xFF') + "ab" + std::string(10, '\xFF'));
    // There is no Rename step in a write in place. The contents are not compared here, since a
    // fault at Sync or Close comes after the bytes have been written.
    for (const Step step : {Step::Open, Step::Write, Step::Sync, Step::Close}) {
        failAt(step);
        EXPECT_FALSE(platform::durable::writeInPlace(path, 4, "cd")) << static_cast<int>(step);
    }
}

// The virtual battery-backed clock: a setting that cannot be stored is
// refused and the clock keeps its time, before and after a restart.
TEST_F(DurableFile, VirtualClockSettingThatCannotBeStoredChangesNothing) {
    auto p = platform::makeSandboxPlatform(tmp.str());
    platform::install(p);
    const std::time_t later = platform::now() + 2 * 86400;
    ASSERT_TRUE(p->setClock(later));
    for (const Step step : {Step::Open, Step::Write, Step::Sync, Step::Close, Step::Rename}) {
        failAt(step);
        EXPECT_FALSE(p->setClock(later + 100 * 86400)) << static_cast<int>(step);
        // The refused setting lies 100 days further on, so a limit of one day tells the two times
        // apart and still leaves room for the clock to run during the test.
        EXPECT_LT(p->now(), later + 86400) << static_cast<int>(step);
    }
    platform::durable::setFaultHook({});
    auto restarted = platform::makeSandboxPlatform(tmp.str());
    EXPECT_GE(restarted->now(), later);
    EXPECT_LT(restarted->now(), later + 86400);
}

TEST_F(DurableFile, CashRecordWriteFailuresAreReported) {
    auto p = platform::makeSandboxPlatform(tmp.str());
    platform::install(p);
    std::ofstream(platform::paths().eeprom, std::ios::binary) << std::string(4096, '\xFF');
    CashStatusData c;
    ASSERT_EQ(c.cashIn(500), rc::Ok);
    ASSERT_TRUE(writeCashStatus(c));
    CashStatusData more = c;
    ASSERT_EQ(more.cashIn(700), rc::Ok);
    // Open and Write have to come first: once a fault at Sync or Close has let the new record
    // through, a comparison with the old one would no longer hold.
    for (const Step step : {Step::Open, Step::Write, Step::Sync, Step::Close}) {
        failAt(step);
        EXPECT_FALSE(writeCashStatus(more)) << static_cast<int>(step);
        // Cleared before the record is read back, so that the reading runs without a fault.
        platform::durable::setFaultHook({});
        // Before the write the old record is untouched; after it the record
        // may be new, but the caller has been told it is not safe.
        if (step == Step::Open || step == Step::Write) {
            EXPECT_EQ(readCashStatus(), c) << static_cast<int>(step);
        }
    }
}
