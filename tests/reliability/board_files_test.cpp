// The board's files and clock gone wrong, in the sandbox of fiscal-sim: the
// /nv/ settings missing, short or impossible to write, the EEPROM missing or
// erased, and the battery clock set back before the last fiscal document.
// The register must start, answer the host and keep what the storage holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
#include <fstream>

#include "receipts_sim/receipt_sim_fixture.h"

using namespace receiptsim;
namespace fsys = std::filesystem;

namespace {

constexpr std::uint16_t kIdentity = 0x131;
constexpr std::uint16_t kProtocol = 0x133;
constexpr std::uint16_t kReadFrSetting = 0x140;
constexpr std::uint16_t kSetClock = 0x104;

const char* const kNvFiles[] = {"CASHIERS", "FR_SETTINGS", "PRINTER_SETTINGS"};

enum class NvDamage { Missing, Short, Unwritable };

class BoardFiles : public ReceiptSim {
protected:
    std::string nv(const std::string& file) { return sim.dir() + "/nv/" + file; }
    std::string eeprom() { return sim.dir() + "/sys/bus/i2c/devices/0-0050/eeprom"; }

    void damageNv(NvDamage d) {
        for (const char* f : kNvFiles) {
            fsys::remove_all(nv(f));
            if (d == NvDamage::Short) std::ofstream(nv(f), std::ios::binary) << '\x01';
            // A folder in the file's place: neither readable nor writable as
            // a file, even for root.
            if (d == NvDamage::Unwritable) fsys::create_directory(nv(f));
        }
    }

    // The register answers, still knows the storage and sells.
    void expectServes() {
        EXPECT_EQ(exec(kProtocol).data, Bytes({1, 1, 9}));
        EXPECT_EQ(exec(0x30).code, rc::Ok);
        EXPECT_EQ(exec(0x10).code, rc::Ok);
    }
};

TEST_F(BoardFiles, DamagedSettingsFilesNeverStopTheRegister) {
    prepare();
    for (NvDamage d : {NvDamage::Missing, NvDamage::Short, NvDamage::Unwritable}) {
        SCOPED_TRACE(static_cast<int>(d));
        sim.stop();
        damageNv(d);
        sim.restart();
        expectServes();
        // Settings commands answer with a code, whatever it is, and the
        // register goes on serving.
        const auto s = exec(kReadFrSetting, admin(Bytes(1, '\0')));
        (void)s;
        expectServes();
        const std::uint32_t before = le::get32(exec(0x30).data, 26);
        // A document still goes through the storage when the cashier file
        // is usable; without it the begin is refused, never half made.
        const auto begin = exec(0x18, admin(beginPayload(0)));
        if (begin.code == rc::Ok) {
            EXPECT_EQ(exec(0x19).code, rc::Ok);
            EXPECT_EQ(le::get32(exec(0x30).data, 26), before + 1);
        } else {
            EXPECT_EQ(le::get32(exec(0x30).data, 26), before);
        }
        EXPECT_EQ(openDocument(), 0);
    }
}

TEST_F(BoardFiles, MissingOrErasedEepromLeavesTheRegisterWithoutIdentity) {
    prepare();
    ASSERT_EQ(exec(kIdentity).code, rc::Ok);
    for (bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "all 0xFF" : "missing");
        sim.stop();
        fsys::remove(eeprom());
        if (erase) std::ofstream(eeprom(), std::ios::binary) << std::string(4096, '\xFF');
        sim.restart();
        EXPECT_EQ(exec(kIdentity).code, rc::NoModelData);
        EXPECT_EQ(exec(kProtocol).data, Bytes({1, 1, 9}));
        // Without identity no document begins; the storage keeps what it has.
        const std::uint32_t before = le::get32(exec(0x30).data, 26);
        EXPECT_NE(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
        EXPECT_EQ(le::get32(exec(0x30).data, 26), before);
        EXPECT_EQ(openDocument(), 0);
        // The identity can be written again and the register sells.
        ASSERT_EQ(exec(kWriteIdentity, admin(kSerial)).code, rc::Ok);
        sim.restart();
        ASSERT_EQ(exec(0x15, admin(beginPayload(0))).code, rc::Ok);
        ASSERT_EQ(exec(0x06).code, rc::Ok);
    }
}

TEST_F(BoardFiles, ClockSetBackBeforeTheLastDocument) {
    prepare();
    auto le32 = [](std::uint32_t v) {
        Bytes b;
        le::put32(b, v);
        return b;
    };
    auto lastDoc = [&] { return le::get32(exec(0x30).data, 26); };
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    // A document two days ahead of the machine's time.
    ASSERT_EQ(exec(kSetClock, admin(le32(now + 2 * 86400))).code, rc::Ok);
    ASSERT_EQ(exec(0x18, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x19).code, rc::Ok);
    const std::uint32_t before = lastDoc();

    // Set back before it by the host: refused with 279, nothing changes and
    // the register serves on (a report still goes through).
    EXPECT_EQ(exec(kSetClock, admin(le32(now))).code, rc::TimeRejected);
    EXPECT_EQ(lastDoc(), before);
    expectServes();
    ASSERT_EQ(exec(0x18, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x19).code, rc::Ok);
    EXPECT_EQ(lastDoc(), before + 1);

    // The battery clock itself gone back: the start-up puts the clock at the
    // last document, documents go on, numbered on from the last one.
    sim.stop();
    std::ofstream(sim.dir() + "/clock") << 0 << "\n";
    sim.restart();
    expectServes();
    ASSERT_EQ(exec(0x18, admin(beginPayload(0))).code, rc::Ok);
    ASSERT_EQ(exec(0x19).code, rc::Ok);
    EXPECT_EQ(lastDoc(), before + 2);
    EXPECT_EQ(openDocument(), 0);
}

}  // namespace
