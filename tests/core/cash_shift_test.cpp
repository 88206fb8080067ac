#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/cash_status.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

class CashShift : public ::testing::Test {
protected:
    void SetUp() override {
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        std::ofstream(platform::paths().eeprom, std::ios::binary) << std::string(4096, '\xFF');
        ASSERT_EQ(shiftCash.cashIn(1500), rc::Ok);
        ASSERT_EQ(shiftCash.cashOut(200), rc::Ok);
        ASSERT_TRUE(writeCashStatus(shiftCash));
    }
    void TearDown() override { platform::install(platform::makeBoardPlatform()); }

    testsupport::TempDir tmp;
    CashStatusData shiftCash;  // one cash-in and one cash-out in the current shift
};

}  // namespace

// A kill between the storage signing a shift opening and the register
// starting the cash record afresh must not carry the old shift's figures
// into the new one.
TEST_F(CashShift, StartUpResetsTheShiftFiguresOfAnotherShift) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> recordShift;  // nothing: no CASH_SHIFT file yet
        std::uint32_t storageShift;
        bool reset;
    } cases[] = {
        {"same shift", 7, 7, false},
        {"the storage opened shift 8, the record stayed in 7", 7, 8, true},
        {"record from before the file existed", std::nullopt, 8, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeCashStatus(shiftCash));
        std::filesystem::remove(platform::paths().nvFile("CASH_SHIFT"));
        if (c.recordShift) {
            ASSERT_TRUE(writeCashShift(*c.recordShift));
        }

        EXPECT_EQ(alignCashShift(c.storageShift), c.reset) << c.what;
        const auto now = readCashStatus();
        ASSERT_TRUE(now) << c.what;
        CashStatusData want = shiftCash;
        if (c.reset) want.newShift();
        EXPECT_EQ(*now, want) << c.what;
        EXPECT_EQ(now->cashInDrawer, 1300) << c.what;  // the drawer and totals stay
        EXPECT_EQ(now->totalCashInCount, 1) << c.what;
        EXPECT_EQ(readCashShift(), c.storageShift) << c.what;
        // A second start changes nothing more.
        EXPECT_FALSE(alignCashShift(c.storageShift)) << c.what;
    }
}

TEST_F(CashShift, AResetThatCannotBeStoredIsTriedAgainAtTheNextStart) {
    ASSERT_TRUE(writeCashShift(3));
    std::filesystem::remove(platform::paths().eeprom);
    EXPECT_FALSE(alignCashShift(4));
    EXPECT_EQ(readCashShift(), 3u);
}
