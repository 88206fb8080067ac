// The start banner's text block.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codec/model_data.h"
#include "base/cp866.h"
#include "app/start_banner.h"
#include "codec/reg_data.h"
#include "codec/fs_status.h"
#include "print/paper_width.h"

using namespace cp866::literals;

namespace {

class StartBanner : public ::testing::Test {
protected:
    // The time zone is fixed before any banner is built, so that `now` is printed as 12:30:45 on
    // every machine. The registration data is filled in for all tests; those that want none pass a
    // null pointer.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        model = ModelData::makeDefault();
        const std::string serial = "0012345678";
        // Copies ten characters with no terminator, so the field must have room for at least ten.
        std::copy(serial.begin(), serial.end(), model.serialNumber.begin());
        reg.userName = "ООО Ромашка"_cp866;
        reg.settlementAddress = "г. Москва, ул. Ленина, 1"_cp866;
        reg.settlementPlace = "Магазин"_cp866;
        reg.userInn = "7707083893";
        reg.regNumber = "0000000001012345";
    }
    // The default paper width is shared by the whole process, and one test changes it.
    void TearDown() override { print::setDefaultPaperWidth(print::kInitialPaperWidth); }

    static FsFullStatus statusInPhase(std::uint8_t phase) {
        FsFullStatus s;
        FsStatusBlock b;
        b.phase = phase;
        s.statusBlock = b;
        return s;
    }

    ModelData model;
    RegData reg;
    const std::time_t now = 1718454645;  // 15.06.2024 12:30:45 UTC
};

// A missing status and phase 1 give the same five lines, even though registration data is passed.
// The last check covers the opposite case: phase 3 without the data also stays at five.
TEST_F(StartBanner, WithoutRegistration) {
    const FsFullStatus notFiscal = statusInPhase(1);
    // The cast gives both list entries the same pointer type; a bare nullptr would keep the loop
    // from compiling.
    for (const FsFullStatus* status : {static_cast<const FsFullStatus*>(nullptr), &notFiscal}) {
        const auto b = banner::build(model, status, &reg, now);
        const std::vector<Bytes> lines = {
            Bytes(34, '*'),
            "VEKTRIS CR-7700 012",
            Bytes("ЗН"_cp866) + "\t0012345678",
            "15.06.2024\t12:30:45",
            Bytes(34, '*'),
        };
        EXPECT_EQ(b.lines, lines);
        EXPECT_EQ(b.style.word(), 60u | (3u << 13) | 0x0C000000u);
    }
    const FsFullStatus fiscal = statusInPhase(3);
    EXPECT_EQ(banner::build(model, &fiscal, nullptr, now).lines.size(), 5u);
}

// Five registration lines are inserted after the model name, which moves the serial number from
// index 2 to 7 and makes ten lines in all.
TEST_F(StartBanner, InFiscalModeWithRegistration) {
    const FsFullStatus fiscal = statusInPhase(3);
    const auto b = banner::build(model, &fiscal, &reg, now);
    ASSERT_EQ(b.lines.size(), 10u);
    EXPECT_EQ(b.lines[2], reg.userName);
    EXPECT_EQ(b.lines[3], reg.settlementAddress);
    EXPECT_EQ(b.lines[4], reg.settlementPlace);
    EXPECT_EQ(b.lines[5], Bytes("ИНН"_cp866) + "\t7707083893");
    EXPECT_EQ(b.lines[6], Bytes("РН ККТ"_cp866) + "\t0000000001012345");
    EXPECT_EQ(b.lines[7], Bytes("ЗН"_cp866) + "\t0012345678");
}

TEST_F(StartBanner, RendersCentredOnNarrowPaperAndStarsFollowTheWidth) {
    // The date and time lines have 10 and 8 characters, so 16 spaces between them fill the 34
    // columns.
    const auto narrow = banner::build(model, nullptr, nullptr, now).render(false);
    // Model line: 19 bytes centred in 34.
    EXPECT_NE(narrow.find("\n       VEKTRIS CR-7700 012\n"), Bytes::npos);
    // Two-column lines fill the line.
    EXPECT_NE(narrow.find("\n15.06.2024" + std::string(16, ' ') + "12:30:45\n"), Bytes::npos);

    // The width must be set before build(), which makes the star lines: 48 stars here against 34
    // before.
    print::setDefaultPaperWidth(80);
    const auto wide = banner::build(model, nullptr, nullptr, now);
    EXPECT_EQ(wide.lines.front(), Bytes(48, '*'));
    EXPECT_NE(wide.render(false).find("\nVEKTRIS CR-7700 012\n"), Bytes::npos);  // the printer centres
}

}  // namespace
