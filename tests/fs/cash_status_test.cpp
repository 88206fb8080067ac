/*
 * Checks the cash record both as 48 bytes in memory and as stored in the EEPROM file. The plain
 * tests build a record through cashIn and cashOut and compare its bytes and fields. The fixture
 * tests store and reload it through the installed platform, whose EEPROM path lies in a temporary
 * directory, so the platform has to be installed before any read or write.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/cash_status.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

class CashStatusEeprom : public ::testing::Test {
protected:
    void SetUp() override {
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        eeprom = platform::paths().eeprom;
        std::filesystem::create_directories(std::filesystem::path(eeprom).parent_path());
        // The image starts as 4096 bytes of 0xFF, so a write that strays outside the record shows
        // up in a comparison.
        std::ofstream(eeprom, std::ios::binary) << std::string(4096, '\xFF');
    }
    std::string contents() const {
        std::ifstream in(eeprom, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testsupport::TempDir tmp;
    std::string eeprom;
};

// 100000 + 5000 in and 2500 out leave 102500 in the drawer, with counts of 2 and 1.
CashStatusData sample() {
    CashStatusData c;
    c.cashIn(100000);
    c.cashIn(5000);
    c.cashOut(2500);
    return c;
}

}  // namespace

// Shift fields take bytes 0 to 19 and totals 20 to 39, each as a 2-byte count and an 8-byte sum,
// cash in before cash out. The drawer fills the last 8 bytes.
TEST(CashStatus, LayoutIsLittleEndianAt48Bytes) {
    const Bytes b = sample().toBytes();
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(le::get16(b, 0), 2);
    EXPECT_EQ(le::get64(b, 2), 105000u);
    EXPECT_EQ(le::get16(b, 10), 1);
    EXPECT_EQ(le::get64(b, 12), 2500u);
    EXPECT_EQ(le::get16(b, 20), 2);
    EXPECT_EQ(le::get64(b, 22), 105000u);
    EXPECT_EQ(le::get16(b, 30), 1);
    EXPECT_EQ(le::get64(b, 32), 2500u);
    EXPECT_EQ(le::get64(b, 40), 102500u);
    EXPECT_EQ(CashStatusData::fromBytes(b), sample());
}

TEST(CashStatus, NewShiftClearsOnlyShiftFields) {
    CashStatusData c = sample();
    c.newShift();
    EXPECT_EQ(c.shiftCashInCount, 0);
    EXPECT_EQ(c.shiftCashInSum, 0);
    EXPECT_EQ(c.shiftCashOutCount, 0);
    EXPECT_EQ(c.shiftCashOutSum, 0);
    EXPECT_EQ(c.totalCashInSum, 105000);
    EXPECT_EQ(c.cashInDrawer, 102500);
    // Bytes from 20 on hold the totals and the drawer, so this also covers the fields not checked
    // by name.
    EXPECT_EQ(c.toBytes().substr(20), sample().toBytes().substr(20));
}

TEST(CashStatus, FromBytesNeedsExactSize) {
    EXPECT_FALSE(CashStatusData::fromBytes(Bytes(47, '\0')));
    EXPECT_FALSE(CashStatusData::fromBytes(Bytes(49, '\0')));
    EXPECT_EQ(CashStatusData::fromBytes(Bytes(48, '\xFF')), CashStatusData{});
}

TEST_F(CashStatusEeprom, FreshEepromReadsAsZeros) {
    EXPECT_EQ(readCashStatus(), CashStatusData{});
}

TEST_F(CashStatusEeprom, WriteLandsAtOffset70AndLeavesTheRest) {
    ASSERT_TRUE(writeCashStatus(sample()));
    const std::string all = contents();
    ASSERT_EQ(all.size(), 4096u);
    EXPECT_EQ(all.substr(0, 70), std::string(70, '\xFF'));
    EXPECT_EQ(all.substr(70, 48), sample().toBytes());
    // The record ends at 70 + 48 = 118.
    EXPECT_EQ(all.substr(118), std::string(4096 - 118, '\xFF'));
    EXPECT_EQ(readCashStatus(), sample());

    ASSERT_TRUE(clearCashStatus());
    EXPECT_EQ(contents().substr(70, 48), std::string(48, '\0'));
    EXPECT_EQ(readCashStatus(), CashStatusData{});
}

TEST_F(CashStatusEeprom, MissingOrShortEepromFails) {
    // 100 bytes end inside the record, which needs bytes 70 to 117.
    std::ofstream(eeprom, std::ios::binary | std::ios::trunc) << std::string(100, '\xFF');
    EXPECT_FALSE(readCashStatus());
    std::filesystem::remove(eeprom);
    EXPECT_FALSE(readCashStatus());
    EXPECT_FALSE(writeCashStatus(sample()));
    // The failed write must not have created the file.
    EXPECT_FALSE(std::filesystem::exists(eeprom));
}

TEST(CashStatus, SumsThatWouldOverflowAreRefusedAndChangeNothing) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* what;
        CashStatusData start;
        bool in;
        std::int64_t amount;
    } cases[] = {
        {"cash in past the drawer's top", [] { CashStatusData c; c.cashInDrawer = kMax - 5; return c; }(), true, 6},
        {"cash in past the total", [] { CashStatusData c; c.totalCashInSum = kMax; return c; }(), true, 1},
        {"cash out past the total", [] { CashStatusData c; c.totalCashOutSum = kMax; return c; }(), false, 1},
        {"cash out below the drawer's bottom", [] { CashStatusData c; c.cashInDrawer = kMin + 1; return c; }(),
         false, 2},
    };
    for (const auto& c : cases) {
        CashStatusData d = c.start;
        EXPECT_EQ(c.in ? d.cashIn(c.amount) : d.cashOut(c.amount), rc::BadData) << c.what;
        // The whole record is compared, so a count or total raised before the drawer check refuses
        // the sum would fail here.
        EXPECT_EQ(d, c.start) << c.what;
    }
    CashStatusData ok;
    EXPECT_EQ(ok.cashIn(kMax), rc::Ok);
    EXPECT_EQ(ok.cashOut(kMax), rc::Ok);
    EXPECT_EQ(ok.cashInDrawer, 0);
}
