/*
 * Tests the 70-byte model record at the start of the EEPROM and the 16-byte device identifier at
 * offset 4080, from decoding to start-up, writing and dumping. A test puts an image into the
 * sandbox's EEPROM file, calls the code and compares the file byte for byte. At start loadIdentity
 * either accepts the record or erases the whole chip, and it hands on an identifier that may exist
 * in memory alone. The write command takes that record and identifier, computes the check value
 * from them and stores both, after which further writes are refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "config/auth.h"
#include "config/build_settings.h"
#include "config/cashiers.h"
#include "config/eeprom.h"
#include "config/identity.h"
#include "codec/model_data.h"
#include "config_fixture.h"
#include "base/crc.h"

using namespace config;
using configtest::withAuth;
namespace fs = std::filesystem;

namespace {

class Identity : public configtest::Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_TRUE(prepareCashiers());
    }
    void eepromOf(BytesView content) { spit(eeprom(), content); }
    // The bytes 00 to 0F, a fixed identifier that makes the check value in CheckValueAndValidity a
    // constant.
    static Bytes id16() {
        Bytes b;
        for (int i = 0; i < 16; ++i) b.push_back(static_cast<char>(i));
        return b;
    }
    // A whole EEPROM image with `record` at 0 and `id` at 4080.
    static Bytes image(const ModelData& record, BytesView id) {
        Bytes b(4096, '\0');
        b.replace(0, 70, record.toBytes());
        b.replace(4080, 16, id);
        return b;
    }
    static ModelData validRecord(BytesView id) {
        ModelData m = ModelData::makeDefault();
        std::copy_n("0123456789", 10, m.serialNumber.begin());
        // The check value comes last because it covers the serial number set on the line before;
        // changing the serial afterwards would leave it out of date.
        m.checkValue = m.computeCheckValue(id);
        return m;
    }
    Answer write13F(BytesView data, const ModelData& current, BytesView id,
                    std::optional<ModelData>& written) {
        return writeModelIdentityCommand(data, current, id, written);
    }
    static Bytes admin(BytesView payload) { return withAuth(20, initialAdminPassword(), payload); }
};

}  // namespace

TEST_F(Identity, DefaultRecordAndReadRules) {
    const ModelData d = ModelData::makeDefault();
    const Bytes b = d.toBytes();
    ASSERT_EQ(b.size(), 70u);
    EXPECT_EQ(toHex(b.substr(0, 6)), "D10741000000");
    EXPECT_EQ(b.substr(26, 32), std::string("VEKTRIS CR-7700") + std::string(17, '\0'));
    EXPECT_EQ(b.substr(58, 8), std::string("012") + std::string(5, '\0'));
    EXPECT_FALSE(d.isValid());

    // A zeroed record is readable although it was never filled in: the Read functions put the
    // defaults in place of zero numbers and empty texts.
    ModelData blank;  // every byte 0
    EXPECT_EQ(blank.formatVersionRead(), 2001);
    EXPECT_EQ(blank.modelCodeRead(), 65u);
    EXPECT_EQ(blank.modelNameText(), "VEKTRIS CR-7700");
    EXPECT_EQ(blank.versionTextRead(), "012");
    // A model code with its top bit set counts as unset and reads as 65, while an ordinary code
    // such as 66 is returned as stored.
    blank.modelCode = 0x80000042u;  // top bit set
    EXPECT_EQ(blank.modelCodeRead(), 65u);
    blank.modelCode = 66;
    EXPECT_EQ(blank.modelCodeRead(), 66u);

    // Full fields have no terminator and are read whole.
    Bytes full = b;
    full.replace(6, 20, std::string(20, '7'));
    full.replace(26, 32, std::string(32, 'N'));
    full.replace(58, 8, "ABCDEFGH");
    const ModelData f = ModelData::fromBytes(full);
    EXPECT_EQ(f.serialText(), std::string(20, '7'));
    EXPECT_EQ(f.modelNameText(), std::string(32, 'N'));
    EXPECT_EQ(f.versionTextRead(), "ABCDEFGH");
    EXPECT_EQ(f.toBytes(), full);

    // The last byte decides, not the first NUL: a set last byte takes the
    // whole field, NULs inside included (so such a serial is not valid).
    Bytes gap = b;
    gap.replace(6, 20, std::string("12") + std::string(17, '\0') + "9");
    gap.replace(26, 32, std::string("AB") + std::string(29, '\0') + "Z");
    gap.replace(58, 8, std::string("1") + std::string(6, '\0') + "2");
    const ModelData g = ModelData::fromBytes(gap);
    EXPECT_EQ(g.serialText(), gap.substr(6, 20));
    EXPECT_EQ(g.modelNameText(), gap.substr(26, 32));
    EXPECT_EQ(g.versionTextRead(), gap.substr(58, 8));
    ModelData gv = g;
    // Check value 1 is neither 0 nor all ones, the two values that make a record invalid by
    // themselves, so the NULs inside the serial must be the reason here.
    gv.checkValue = 1;
    EXPECT_FALSE(gv.isValid());
}

TEST_F(Identity, CheckValueAndValidity) {
    ModelData m = validRecord(id16());
    // CRC-32 of "2001", the serial text and the 16 identifier bytes.
    EXPECT_EQ(m.checkValue, 0x6E4BC269u);
    EXPECT_TRUE(m.isValid());
    // Each row spoils one field of a valid record. isValid() is given no identifier, so it judges
    // the fields by themselves and cannot compute the check value again.
    struct Case { const char* what; void (*spoil)(ModelData&); };
    const Case cases[] = {
        {"check value 0", [](ModelData& x) { x.checkValue = 0; }},
        {"check value all ones", [](ModelData& x) { x.checkValue = 0xFFFFFFFFu; }},
        {"no serial", [](ModelData& x) { x.serialNumber.fill('\0'); }},
        {"letter in serial", [](ModelData& x) { x.serialNumber[3] = 'A'; }},
        {"format version 0", [](ModelData& x) { x.formatVersion = 0; }},
    };
    for (const auto& c : cases) {
        // A new copy for every row keeps one spoiled field from hiding the effect of the next.
        ModelData x = m;
        c.spoil(x);
        EXPECT_FALSE(x.isValid()) << c.what;
    }
}

TEST_F(Identity, StartUpLoad) {
    const ModelData good = validRecord(id16());
    ModelData otherVersion = good;
    otherVersion.formatVersion = 2002;
    ModelData otherModel = good;
    otherModel.modelCode = 66;
    // The format version and the model code decide whether a record is kept. Zeros pass because
    // they read as 2001 and 65; FF bytes do not.
    struct Case {
        const char* what;
        Bytes eeprom;
        bool modelLoaded;
        bool erased;
    };
    const Case cases[] = {
        {"our record", image(good, id16()), true, false},
        {"all zeros reads as ours", Bytes(4096, '\0'), true, false},
        {"other format version", image(otherVersion, id16()), false, true},
        {"other model code", image(otherModel, id16()), false, true},
        {"never written", Bytes(4096, '\xFF'), false, true},
    };
    for (const auto& c : cases) {
        eepromOf(c.eeprom);
        const LoadedIdentity r = loadIdentity();
        EXPECT_EQ(r.model.has_value(), c.modelLoaded) << c.what;
        EXPECT_EQ(r.erased, c.erased) << c.what;
        // An identifier is returned even when the chip was just erased. In that case the file
        // still shows FF at 4080, so the new identifier is held by the caller alone until a model
        // identity is written.
        ASSERT_TRUE(r.deviceId) << c.what;
        EXPECT_EQ(r.deviceId->size(), 16u) << c.what;
        const Bytes after = slurp(eeprom());
        if (c.erased) {
            EXPECT_EQ(after, Bytes(4096, '\xFF')) << c.what;  // identifier, cash record and all
        } else {
            EXPECT_EQ(after, c.eeprom) << c.what;
            EXPECT_EQ(*r.deviceId, c.eeprom.substr(4080, 16)) << c.what;
        }
    }
    eepromOf(image(good, id16()));
    EXPECT_EQ(loadIdentity().model, good);
}

TEST_F(Identity, FreshEepromGetsARandomIdentifier) {
    eepromOf(Bytes(4096, '\xFF'));
    const auto first = loadIdentity().deviceId;
    eepromOf(Bytes(4096, '\xFF'));
    const auto second = loadIdentity().deviceId;
    ASSERT_TRUE(first && second);
    // An identifier of FF bytes means none was stored, so it must be replaced. Two starts from the
    // same blank image have to differ, which rules out a fixed substitute.
    EXPECT_NE(*first, Bytes(16, '\xFF'));
    EXPECT_NE(*first, *second);
    // An EEPROM whose record is ours keeps the new identifier written.
    Bytes img(4096, '\xFF');
    // The record is accepted but its identifier area is blank. Nothing is erased, so the generated
    // identifier can be stored at once.
    img.replace(0, 70, validRecord(id16()).toBytes());
    eepromOf(img);
    const auto kept = loadIdentity();
    ASSERT_TRUE(kept.deviceId && kept.model);
    EXPECT_EQ(slurp(eeprom()).substr(4080, 16), *kept.deviceId);
}

TEST_F(Identity, MissingOrShortEeprom) {
    fs::remove(eeprom());
    LoadedIdentity r = loadIdentity();
    EXPECT_FALSE(r.model);
    EXPECT_FALSE(r.deviceId);
    EXPECT_FALSE(fs::exists(eeprom()));  // never created

    // Too short to hold an identifier: the model data still loads.
    eepromOf(validRecord(id16()).toBytes());
    r = loadIdentity();
    EXPECT_TRUE(r.model);
    EXPECT_FALSE(r.deviceId);
}

TEST_F(Identity, ErasedTextBytesReadAsNul) {
    Bytes img(4096, '\xFF');
    // D1 07 is 2001 and 41 00 00 00 is 65, which is enough for the record to be kept. The serial
    // ends where the FF bytes begin, and the blank name and version give their defaults.
    img[0] = '\xD1';
    img[1] = '\x07';
    img.replace(2, 4, Bytes("\x41\0\0\0", 4));
    img.replace(6, 4, "1234");
    eepromOf(img);
    const LoadedIdentity r = loadIdentity();
    ASSERT_TRUE(r.model);
    EXPECT_EQ(r.model->serialText(), "1234");
    EXPECT_EQ(r.model->modelNameText(), "VEKTRIS CR-7700");
    EXPECT_EQ(r.model->versionTextRead(), "012");
    // Numbers are not treated like the texts: the erased check value stays all ones, and that
    // makes the record invalid and so still open to a write.
    EXPECT_EQ(r.model->checkValue, 0xFFFFFFFFu);
    EXPECT_FALSE(r.model->isValid());
}

TEST_F(Identity, WriteOnceThen280) {
    eepromOf(Bytes(4096, '\xFF'));
    const LoadedIdentity boot = loadIdentity();
    ASSERT_TRUE(boot.deviceId);
    // The blank chip gave no model, so the write starts from the default record, while the
    // identifier comes from the same load.
    const ModelData current = boot.model.value_or(ModelData::makeDefault());
    std::optional<ModelData> written;
    ASSERT_EQ(write13F(admin("0123456789"), current, *boot.deviceId, written).code, rc::Ok);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->isValid());

    Bytes expected;
    le::put16(expected, 2001);
    le::put32(expected, 65);
    expected += std::string("0123456789") + std::string(10, '\0');
    expected += std::string("VEKTRIS CR-7700") + std::string(17, '\0');
    expected += std::string("012") + std::string(5, '\0');
    // The identifier of this start goes into the check value. With any other one the comparison
    // after the next load would fail.
    le::put32(expected, crc::crc32("20010123456789" + *boot.deviceId));
    EXPECT_EQ(toHex(slurp(eeprom()).substr(0, 70)), toHex(expected));
    EXPECT_EQ(written->toBytes(), expected);

    std::optional<ModelData> again;
    // The record passed as current is now valid, and that is what blocks the second write; the
    // output argument stays empty.
    EXPECT_EQ(write13F(admin("555"), *written, *boot.deviceId, again).code, rc::ModelDataWritten);
    EXPECT_FALSE(again);
    // Still written after a restart, with the identifier its check value was
    // made with (the erase at start had removed it from the EEPROM).
    EXPECT_EQ(slurp(eeprom()).substr(4080, 16), *boot.deviceId);
    const LoadedIdentity next = loadIdentity();
    EXPECT_EQ(next.model, written);
    EXPECT_EQ(next.deviceId, boot.deviceId);
    // Recomputing from the loaded values closes the circle: the serial and the identifier in the
    // file belong together.
    EXPECT_EQ(next.model->checkValue, next.model->computeCheckValue(*next.deviceId));
}

TEST_F(Identity, WriteErrors) {
    eepromOf(Bytes(4096, '\xFF'));
    const ModelData fresh = ModelData::makeDefault();
    const Bytes id = id16();
    const Bytes before = slurp(eeprom());
    struct Case { const char* what; Bytes data; rc::Code code; };
    // The rows also fix the order of the checks. The service cashier with 21 digits gets BadData,
    // but with a good serial gets NoRight, so the length is tested before the right.
    const Case cases[] = {
        {"21 digits", admin(std::string(21, '1')), rc::BadData},
        {"21 digits before the right", withAuth(255, servicePassword(), std::string(21, '1')), rc::BadData},
        {"letter", admin("12345A"), rc::BadData},
        {"empty serial", admin(""), rc::BadData},
        {"service cashier has no right", withAuth(255, servicePassword(), "123"), rc::NoRight},
        {"wrong password", withAuth(20, initialAdminPassword() + 1, "123"), rc::BadCashier},
        {"no prefix", Bytes("\x14", 1), rc::AuthTooShort},
    };
    for (const auto& c : cases) {
        std::optional<ModelData> written;
        EXPECT_EQ(write13F(c.data, fresh, id, written).code, c.code) << c.what;
        EXPECT_FALSE(written) << c.what;
        // A refused command must not touch the chip, whichever check stopped it.
        EXPECT_EQ(slurp(eeprom()), before) << c.what;
    }
    std::optional<ModelData> written;
    // Twenty digits fill the field with no room for a terminator, and the text must still be read
    // back whole.
    ASSERT_EQ(write13F(admin(std::string(20, '9')), fresh, id, written).code, rc::Ok);  // 20 is the most
    ASSERT_TRUE(written);
    EXPECT_EQ(written->serialText(), std::string(20, '9'));

    fs::remove(eeprom());
    EXPECT_EQ(write13F(admin("123"), fresh, id, written).code, rc::EepromUnavailable);
    // The variable held the record of the write above, so this also shows that a failed write
    // clears it.
    EXPECT_FALSE(written);
}

TEST_F(Identity, DumpAfterErase) {
    Bytes img;
    // Multiples of 7 cut to a byte make a pattern in which a shifted or repeated byte shows: 00,
    // 07, 0E, and 38 as the ninth. The file is twice the 4 KiB that the erase and the dump cover.
    for (int i = 0; i < 8192; ++i) img.push_back(static_cast<char>(i * 7));
    eepromOf(img);
    std::ostringstream before;
    ASSERT_TRUE(eeprom::dumpEeprom(before));
    std::istringstream lines(before.str());
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first.substr(0, 36), "00070E151C232A31  383F464D545B6269  ");

    ASSERT_TRUE(eeprom::eraseEeprom());
    const Bytes after = slurp(eeprom());
    EXPECT_EQ(after.substr(0, 4096), Bytes(4096, '\xFF'));
    EXPECT_EQ(after.substr(4096), img.substr(4096));  // only the first 4 KiB

    std::ostringstream out;
    ASSERT_TRUE(eeprom::dumpEeprom(out));
    std::string ff;
    for (int g = 0; g < 8; ++g) ff += std::string(16, 'F') + "  ";
    std::string expected;
    for (int i = 0; i < 64; ++i) expected += ff + "\n";
    EXPECT_EQ(out.str(), expected);
}

TEST_F(Identity, DumpOfShortOrMissingEeprom) {
    // One byte more than a dump line: the first line is full, and the second has a single stored
    // byte before the FF filling.
    eepromOf(Bytes(65, '\x01'));
    std::ostringstream out;
    ASSERT_TRUE(eeprom::dumpEeprom(out));
    std::istringstream in(out.str());
    std::string line;
    int n = 0;
    std::getline(in, line);
    ++n;
    EXPECT_EQ(line.substr(0, 18), "0101010101010101  ");
    std::getline(in, line);
    ++n;
    EXPECT_EQ(line.substr(0, 20), "01FFFFFFFFFFFFFF  FF");  // past the end: FF
    // Eight groups of 16 digits and two spaces make 144, so the last group begins at 7 * 18 = 126.
    EXPECT_EQ(line.size(), 144u);
    EXPECT_EQ(line.substr(126), "FFFFFFFFFFFFFFFF  ");  // the last group keeps its two spaces
    while (std::getline(in, line)) ++n;
    EXPECT_EQ(n, 64);

    fs::remove(eeprom());
    std::ostringstream none;
    EXPECT_FALSE(eeprom::dumpEeprom(none));
    // Failure is found before any output, so a caller does not get part of a dump. Erasing a
    // missing EEPROM fails as well and does not create the file.
    EXPECT_EQ(none.str(), "");
    EXPECT_FALSE(eeprom::eraseEeprom());
    EXPECT_FALSE(fs::exists(eeprom()));
}
