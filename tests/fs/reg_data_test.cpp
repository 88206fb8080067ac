/*
 * Checks how registration data is filled, when it counts as registered, and which data
 * RegDataValidator refuses. The data arrives either as single TLVs through setFromTlv() or as one
 * fixed-layout block through applyRegBlock(). The validator tests start from goodReg(), which
 * passes, and change one thing at a time, so an error code points at that change. The last test
 * goes through SharedState, which outlives a test and is therefore reset at both ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec/model_data.h"
#include "core/shared_state.h"
#include "codec/inn_checks.h"
#include "codec/reg_data.h"
#include "fiscal/reg_data_validator.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "codec/fs_status.h"

using namespace std::string_literals;

namespace {

// These values depend on each other: registration numbers below are computed from the serial and
// taxpayer number, so changing either constant changes the numbers too. Tests break a value by
// altering its last digit.
const std::string kSerial = "00000000381001234567";
const std::string kUserInn = "7707083893";
const std::string kOtherInn = "7736207543";

// A registration number that passes the check for the serial and taxpayer number.
std::string validRegNumber(const std::string& seq = "0000000001", const std::string& inn = kUserInn,
                           const std::string& serial = kSerial) {
    // The check is computed with six zeros in the place it will take, then printed with leading
    // zeros to keep the number at 16 digits. A check of 42, for example, would give
    // 0000000001000042.
    const long crc = expectedRegNumberCheck(seq + "000000", serial, inn);
    char tail[8];
    std::snprintf(tail, sizeof tail, "%06ld", crc);
    return seq + tail;
}

// Passes validation against kSerial when no storage status is given. The work modes are left
// unset, so the ofd fields are required, and so are the change reasons, which is why a fiscal
// storage refuses this same data.
RegData goodReg() {
    RegData r;
    r.userInn = kUserInn;
    r.regNumber = validRegNumber();
    r.serialNumber = kSerial;
    r.settlementAddress = "Moscow, Red Square 1";
    r.settlementPlace = "Shop";
    r.userName = "LLC Horns and Hooves";
    r.ofdInn = kOtherInn;
    r.ofdName = "OFD";
    r.taxAuthoritySite = "www.nalog.gov.ru";
    r.senderEmail = "noreply@ofd.ru";
    r.cashierName = "Ivanov";
    r.fsNumber = "9999078900001234";
    r.taxSystems = 0x01;
    return r;
}

// Phase 3 is what the validator treats as fiscal; a test lowers it to 1 to get a storage that is
// not. The storage number equals the one in goodReg().
FsFullStatus fiscalStatus() {
    FsFullStatus st;
    FsStatusBlock b;
    b.phase = 3;
    b.fsNumber = "9999078900001234";
    st.statusBlock = b;
    return st;
}

}  // namespace

TEST(RegData, SetFromTlvTrimsTheListedTextsOnly) {
    RegData r;
    // The s suffix keeps embedded zero bytes; a plain literal would end at the first one. Where
    // trimming applies, it takes both spaces and zero bytes, so " \0LLC\0 " becomes "LLC", while
    // the address, serial number and extra data keep every byte.
    const struct {
        std::uint16_t tag;
        Bytes value;
    } in[] = {
        {tag::kUserName, " \0LLC\0 "s},
        {tag::kSettlementAddress, " addr "s},
        {tag::kSerialNumber, " 001 "s},
        {tag::kRegNumber, "  0000000001012345\0"s},
        {tag::kExtraRegData, " raw\0"s},
        {tag::kFsNumber, "9999078900001234  "s},
        {tag::kKktVersion, " 012 "s},
    };
    for (const auto& t : in) EXPECT_TRUE(r.setFromTlv(Tlv(t.tag, t.value))) << t.tag;
    EXPECT_EQ(r.userName, "LLC");
    EXPECT_EQ(r.settlementAddress, " addr ");
    EXPECT_EQ(r.serialNumber, " 001 ");
    EXPECT_EQ(r.regNumber, "0000000001012345");
    EXPECT_EQ(r.extraData, " raw\0"s);
    EXPECT_EQ(r.fsNumber, "9999078900001234");
    EXPECT_EQ(r.kktVersion, "012");
}

TEST(RegData, SetFromTlvNumbersAndModes) {
    RegData r;
    Tlv t;
    // Each mode arrives as its own TLV and sets or clears just its own bit in workModes, so
    // turning encryption off below leaves the autonomous bit standing.
    r.setFromTlv(t.setBool(tag::kAutonomousMode, true));
    r.setFromTlv(t.setBool(tag::kEncryption, true));
    EXPECT_EQ(r.workModes, workmode::Autonomous | workmode::Encryption);
    r.setFromTlv(t.setBool(tag::kEncryption, false));
    EXPECT_EQ(r.workModes, workmode::Autonomous);
    r.setFromTlv(t.setByte(tag::kTaxSystems, 0x11));
    r.setFromTlv(t.setByte(tag::kFsFormatVersion, 4));
    r.setFromTlv(t.setUint16(tag::kKeyResource, 365));
    r.setFromTlv(t.setUint32(tag::kUsageFlags, 0x104));
    r.setFromTlv(t.setUint32(tag::kChangeReasons, 0x80000001));
    r.setFromTlv(t.setUint32(tag::kDocNumber, 17));
    r.setFromTlv(t.setUnixTime(tag::kDateTime, 1700000000));
    // The value is six bytes long, and the sign is read from the last four, high byte first: 12 34
    // 56 78 gives 0x12345678.
    r.setFromTlv(Tlv(tag::kFiscalSign, "\x00\x00\x12\x34\x56\x78"s));
    EXPECT_EQ(r.taxSystems, 0x11);
    EXPECT_EQ(r.fsFormatVersion, 4);
    EXPECT_EQ(r.keyResource, 365);
    EXPECT_EQ(r.usageFlags, 0x104u);
    EXPECT_EQ(r.changeReasons, 0x80000001u);
    EXPECT_EQ(r.docNumber, 17u);
    EXPECT_EQ(r.docTime, 1700000000);
    EXPECT_EQ(r.fiscalSign, 0x12345678u);
    EXPECT_FALSE(r.setFromTlv(Tlv(tag::kItemName, "x")));

    // The document number belongs to RegData alone: the core part refuses the tag that the full
    // record accepted above.
    CoreRegData core;
    EXPECT_FALSE(core.setFromTlv(t.setUint32(tag::kDocNumber, 17)));

    r.clear();
    EXPECT_EQ(r.workModes, 0u);
    EXPECT_EQ(r.docNumber, 0u);
    EXPECT_TRUE(r.kktVersion.empty());
    EXPECT_TRUE(r.fsNumber.empty());
}

TEST(RegData, IsRegistered) {
    EXPECT_TRUE(goodReg().isRegistered());
    RegData r = goodReg();
    r.fsNumber.clear();
    EXPECT_FALSE(r.isRegistered());
    // The qualified call runs the core check, which does not ask for a storage number; the full
    // check above fails on the same object for lack of one.
    EXPECT_TRUE(static_cast<const CoreRegData&>(r).CoreRegData::isRegistered());
    r = goodReg();
    r.userInn = kUserInn + " trailing";  // normalised before the check
    EXPECT_TRUE(r.isRegistered());
    r = goodReg();
    // The registration number was made for the serial ending in 7, so its check no longer fits
    // this one.
    r.serialNumber = "00000000381001234568";
    EXPECT_FALSE(r.isRegistered());
    EXPECT_FALSE(RegData().isRegistered());
}

namespace {

// Builds the 47 fixed bytes: 12 + 20 + 3 single bytes + 12, with the optional change reasons from
// offset 47. One number is padded with spaces and the other with zero bytes, so both kinds of
// padding are exercised.
Bytes block(std::uint8_t tax, std::uint8_t modes, std::uint8_t ext, std::string reasons = {}) {
    Bytes b = "7707083893  ";                       // 12
    b += "0000000001012345    ";                     // 20
    b.push_back(static_cast<char>(tax));
    b.push_back(static_cast<char>(modes));
    b.push_back(static_cast<char>(ext));
    b += "7736207543\0\0"s;                          // 12
    b += reasons;
    return b;
}

}  // namespace

TEST(RegBlock, FieldsAndVersions) {
    CoreRegData r;
    // A stale version must be overwritten. The block carries neither versions nor a serial number:
    // the serial comes from the argument, and the versions are filled in by applyRegBlock()
    // itself.
    r.kktVersion = "old";
    ASSERT_TRUE(applyRegBlock(block(0x01, 0, 0), false, kSerial, r));
    EXPECT_EQ(r.userInn, "7707083893");
    EXPECT_EQ(r.regNumber, "0000000001012345");
    EXPECT_EQ(r.ofdInn, "7736207543");
    EXPECT_EQ(r.serialNumber, kSerial);
    EXPECT_EQ(r.kktFormatVersion, 4);
    EXPECT_EQ(r.formatVersion, 4);
    EXPECT_EQ(r.kktVersion, "012");
    EXPECT_EQ(r.changeReasons, 0u);

    CoreRegData shortOne;
    // At 46 bytes the block is one short of its fixed part. It must be refused before any field is
    // written, as the empty taxpayer number shows.
    EXPECT_FALSE(applyRegBlock(block(0, 0, 0).substr(0, 46), false, kSerial, shortOne));
    EXPECT_TRUE(shortOne.userInn.empty());
}

TEST(RegBlock, TaxSystemsByte) {
    // Only the bits in 0x37 survive, and unknown ones are dropped without an error: 0x41 becomes
    // 0x01, and 0x08 becomes 0.
    const std::pair<int, int> cases[] = {
        {0x01, 0x01}, {0x37, 0x37}, {0x41, 0x01}, {0x08, 0x00}, {0x80, 0x00}, {0xFF, 0x37}, {0x20, 0x20},
    };
    for (auto [in, out] : cases) {
        CoreRegData r;
        applyRegBlock(block(static_cast<std::uint8_t>(in), 0, 0), false, kSerial, r);
        EXPECT_EQ(r.taxSystems, out) << std::hex << in;
    }
}

TEST(RegBlock, WorkModesAndUsageFlagBits) {
    // Each case sets a single input bit, so two swapped mappings cannot hide each other. The three
    // low bits of the modes byte go to workModes; its other five and all eight extended bits go to
    // usageFlags, in no regular order: 0x08 gives 0x200 in the first byte but 0x2 in the second.
    struct Case {
        std::uint8_t modes;
        std::uint8_t ext;
        std::uint32_t workModes;
        std::uint32_t usage;
    } cases[] = {
        {0x04, 0, workmode::Automatic, 0},
        {0x02, 0, workmode::Autonomous, 0},
        {0x01, 0, workmode::Encryption, 0},
        {0x08, 0, 0, 0x200},
        {0x10, 0, 0, 0x4},
        {0x20, 0, 0, 0x20},
        {0x40, 0, 0, 0x8000},
        {0x80, 0, 0, 0x10000},
        {0, 0x01, 0, 0x40},
        {0, 0x02, 0, 0x400},
        {0, 0x04, 0, 0x800},
        {0, 0x08, 0, 0x2},
        {0, 0x10, 0, 0x100},
        {0, 0x20, 0, 0x1000},
        {0, 0x40, 0, 0x2000},
        {0, 0x80, 0, 0x4000},
    };
    for (const auto& c : cases) {
        CoreRegData r;
        applyRegBlock(block(0, c.modes, c.ext), false, kSerial, r);
        EXPECT_EQ(r.workModes, c.workModes) << int(c.modes) << "/" << int(c.ext);
        EXPECT_EQ(r.usageFlags, c.usage) << int(c.modes) << "/" << int(c.ext);
    }
}

TEST(RegBlock, UntouchedUsageFlagsSurviveAndOthersAreCleared) {
    CoreRegData r;
    // The first four flags have no bit in the block, so they must be kept. The last two, 0x2 and
    // 0x4000, are carried by extended bits 0x08 and 0x80, which are zero here, so they are
    // cleared.
    r.usageFlags = 0x1 | 0x8 | 0x10 | 0x80 | 0x2 | 0x4000;
    applyRegBlock(block(0, 0, 0), false, kSerial, r);
    EXPECT_EQ(r.usageFlags, 0x1u | 0x8 | 0x10 | 0x80);
}

TEST(RegBlock, ChangeReasonsOnlyForReRegistrationWithTheField) {
    // Stored low byte first, so 05 00 00 80 reads as 0x80000005.
    const std::string reasons = "\x05\x00\x00\x80"s;
    CoreRegData r;
    applyRegBlock(block(0, 0, 0, reasons), true, kSerial, r);
    EXPECT_EQ(r.changeReasons, 0x80000005u);
    CoreRegData first;
    applyRegBlock(block(0, 0, 0, reasons), false, kSerial, first);
    EXPECT_EQ(first.changeReasons, 0u);
    CoreRegData cut;
    // Two of the four bytes count as no field at all: the result is 0, not a partial value of 5.
    applyRegBlock(block(0, 0, 0, reasons.substr(0, 2)), true, kSerial, cut);
    EXPECT_EQ(cut.changeReasons, 0u);
}

TEST(RegDataValidator, Rules) {
    // The taxpayer number has its own code, 12, and the registration number 13; the remaining
    // field rules here share 11. Length limits are tested from just above, and for the address
    // also at the limit: 256 passes, 257 fails. The long email is 61 + 4 = 65 characters.
    struct Case {
        const char* name;
        void (*change)(RegData&);
        rc::Code expected;
    } cases[] = {
        {"good", [](RegData&) {}, rc::Ok},
        {"user inn zeros", [](RegData& r) { r.userInn = "0000000000"; }, 12},
        {"user inn bad digit", [](RegData& r) { r.userInn = "7707083894"; }, 12},
        {"reg number for another serial", [](RegData& r) { r.regNumber = validRegNumber("0000000001", kUserInn, "1"); }, 13},
        {"reg number 17 digits", [](RegData& r) { r.regNumber = "0" + r.regNumber; }, 13},
        {"address empty", [](RegData& r) { r.settlementAddress.clear(); }, 11},
        {"address 257", [](RegData& r) { r.settlementAddress = std::string(257, 'a'); }, 11},
        {"address 256", [](RegData& r) { r.settlementAddress = std::string(256, 'a'); }, rc::Ok},
        {"ofd inn empty", [](RegData& r) { r.ofdInn.clear(); }, 11},
        {"ofd inn bad", [](RegData& r) { r.ofdInn = "7736207544"; }, 11},
        {"cashier empty", [](RegData& r) { r.cashierName.clear(); }, 11},
        {"cashier empty automatic", [](RegData& r) { r.cashierName.clear(); r.workModes = workmode::Automatic; }, rc::Ok},
        {"cashier 65", [](RegData& r) { r.cashierName = std::string(65, 'c'); }, 11},
        {"automat 21", [](RegData& r) { r.automatNumber = std::string(21, '1'); }, 11},
        {"ofd name empty", [](RegData& r) { r.ofdName.clear(); }, 11},
        {"user name empty", [](RegData& r) { r.userName.clear(); }, 11},
        {"site empty", [](RegData& r) { r.taxAuthoritySite.clear(); }, 11},
        {"email none", [](RegData& r) { r.senderEmail = "none"; }, rc::Ok},
        {"email without point", [](RegData& r) { r.senderEmail = "a@b"; }, 11},
        {"email without at", [](RegData& r) { r.senderEmail = "a.b"; }, 11},
        {"email empty", [](RegData& r) { r.senderEmail.clear(); }, 11},
        {"email 65", [](RegData& r) { r.senderEmail = std::string(61, 'a') + "@b.c"; }, 11},
        {"place empty", [](RegData& r) { r.settlementPlace.clear(); }, 11},
        {"cashier inn bad", [](RegData& r) { r.cashierInn = "123"; }, 11},
        {"cashier inn placeholder", [](RegData& r) { r.cashierInn = "000000000000"; }, rc::Ok},
        {"extra requisite 33", [](RegData& r) { r.extraRequisite = std::string(33, 'x'); }, 11},
        {"extra data 33", [](RegData& r) { r.extraData = std::string(33, 'x'); }, 11},
        {"autonomous without ofd data",
         [](RegData& r) {
             // Autonomous mode lifts the need for these four fields, each of which is refused when
             // empty in the online cases above.
             r.workModes = workmode::Autonomous;
             r.ofdInn.clear(); r.ofdName.clear(); r.taxAuthoritySite.clear(); r.senderEmail.clear();
         },
         rc::Ok},
        {"autonomous with encryption", [](RegData& r) { r.workModes = workmode::Autonomous | workmode::Encryption; }, 11},
        {"autonomous internet only", [](RegData& r) { r.workModes = workmode::Autonomous; r.usageFlags = usage::InternetOnly; }, 11},
        {"internet only online", [](RegData& r) { r.usageFlags = usage::InternetOnly; }, rc::Ok},
        {"tax systems 0x40", [](RegData& r) { r.taxSystems = 0x41; }, 11},
        {"no tax system", [](RegData& r) { r.taxSystems = 0; }, 11},
    };
    for (const auto& c : cases) {
        // Fresh data and a fresh validator for each case, so neither a change nor an error code
        // carries over. Without a storage status, change reasons are not asked for.
        RegData r = goodReg();
        c.change(r);
        RegDataValidator v;
        EXPECT_EQ(v.validate(r, &kSerial, nullptr, nullptr), c.expected == rc::Ok) << c.name;
        EXPECT_EQ(v.error(), c.expected) << c.name;
    }
}

TEST(RegDataValidator, ModelDataAndStorageState) {
    RegDataValidator v;
    // Without a serial number to check against, even good data fails, with 18.
    EXPECT_FALSE(v.validate(goodReg(), nullptr, nullptr, nullptr));
    EXPECT_EQ(v.error(), 18);

    const FsFullStatus fiscal = fiscalStatus();
    RegData reReg = goodReg();
    EXPECT_FALSE(v.validate(reReg, &kSerial, &fiscal, nullptr));
    EXPECT_EQ(v.error(), 11);  // change reasons needed once fiscal
    reReg.changeReasons = 0x1;
    EXPECT_TRUE(v.validate(reReg, &kSerial, &fiscal, nullptr));

    RegData current = goodReg();
    // Padding around the current number is ignored when the two are compared.
    current.regNumber = "  " + current.regNumber + " ";
    EXPECT_TRUE(v.validate(reReg, &kSerial, &fiscal, &current));

    // The new data still has a number that passes its own check; 13 here means that it differs
    // from the current registration.
    current.regNumber = validRegNumber("0000000002");
    EXPECT_FALSE(v.validate(reReg, &kSerial, &fiscal, &current));
    EXPECT_EQ(v.error(), 13);

    current = goodReg();
    current.serialNumber = "other";
    EXPECT_FALSE(v.validate(reReg, &kSerial, &fiscal, &current));
    EXPECT_EQ(v.error(), 9);

    // Not fiscal yet: neither the reasons nor the current data matter.
    FsFullStatus ready = fiscalStatus();
    // The current data passed below still has the serial "other" that gave 9 above, and goodReg()
    // has no change reasons, yet both go through in phase 1.
    ready.statusBlock->phase = 1;
    EXPECT_TRUE(v.validate(goodReg(), &kSerial, &ready, &current));
}

TEST(RegDataValidator, SharedStateModelData) {
    SharedState::reset();
    RegDataValidator v;
    // The default identity has no serial number and no check value.
    EXPECT_FALSE(v.validate(goodReg()));
    EXPECT_EQ(v.error(), 18);

    ModelData m = ModelData::makeDefault();
    // Copies all 20 characters, so the serialNumber array must hold at least that many. The serial
    // has to be kSerial because the number in goodReg() was computed for it.
    std::copy(kSerial.begin(), kSerial.end(), m.serialNumber.begin());
    m.checkValue = 1;
    ASSERT_TRUE(m.isValid());
    SharedState::setModelData(m);
    EXPECT_TRUE(v.validate(goodReg())) << v.error();
    // Puts the default identity back so that later tests in the same process do not see this model
    // data.
    SharedState::reset();
}
