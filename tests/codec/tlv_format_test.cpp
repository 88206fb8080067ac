// The format table: the checks a block of data meets, case by case, and the
// reference integrators read (docs/virtual-fiscal-storage.md), which must
// print every row the storage applies.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codec/tlv.h"
#include "codec/tlv_format.h"
#include "codec/tlv_tags.h"
#include "support/temp_dir.h"

namespace {

using tlvformat::Fault;

// Builds an item that passes the table on its own, so a case needs to state only its deviation.
// The extra records go behind the standard ones, which means a repeated tag is met as the second
// of its kind.
Tlv item(TlvList extra = {}, std::uint8_t object = 1) {
    TlvList l{Tlv().setByte(tag::kPaymentObject, object), Tlv().setByte(tag::kPaymentMethod, 4),
              Tlv().setString(tag::kItemName, "Tea"), Tlv().setVln(tag::kPrice, 100),
              Tlv().setFvln(tag::kQuantity, Amount::quantity(100000)), Tlv().setByte(tag::kMeasureUnit, 0),
              Tlv().setByte(tag::kVatRate, 11), Tlv().setVln(tag::kItemSum, 100)};
    for (const Tlv& t : extra) l.push_back(t);
    return Tlv().setStlv(tag::kItem, l);
}

TEST(TlvFormat, BlocksAgainstTheTable) {
    // The same records can pass or fail by context: the first member is the kind of document, the
    // second tells whether marked goods are allowed, as the two cases with payment object 31 show.
    const tlvformat::Context receipt{tlvformat::kReceipt, true, {}};
    const tlvformat::Context shiftClose{tlvformat::kShiftClose, true, {}};
    const tlvformat::Context plain{tlvformat::kReceipt, false, {}};
    // Where two faults meet, the value is judged before the repetition: a second 1199 of 13 is
    // BadValue, a second one of 1 is Repeated. The cut-short item holds the bytes BC 04 01, that
    // is tag 0x04BC = 1212 and half a length field. A record's level matters too: 1120 is accepted
    // inside 1119 but not directly in a receipt.
    struct Case {
        const char* name;
        TlvList records;
        tlvformat::Context ctx;
        Fault fault;
    } cases[] = {
        {"a plain item at 22%", {item()}, receipt, Fault::None},
        {"an item in a shift close", {item()}, shiftClose, Fault::Unallowed},
        {"a cashier in a shift close", {Tlv().setString(tag::kCashierName, "A")}, shiftClose, Fault::None},
        {"a 1115 at the receipt's level with one 1119",
         {Tlv().setStlv(tag::kVatRateSums, {Tlv().setStlv(tag::kVatRateSum, {Tlv().setByte(tag::kVatRate, 11),
                                                                             Tlv().setVln(tag::kVatAmount, 18)})})},
         receipt, Fault::None},
        {"a 1119 without its sum",
         {Tlv().setStlv(tag::kVatRateSums, {Tlv().setStlv(tag::kVatRateSum, {Tlv().setByte(tag::kVatRate, 11)})})},
         receipt, Fault::Missing},
        {"a 1120 at the receipt's level", {Tlv().setVln(tag::kVatAmount, 18)}, receipt, Fault::Unallowed},
        {"a second 1199, of 13", {item({Tlv().setByte(tag::kVatRate, 13)})}, receipt, Fault::BadValue},
        {"a second 1199 in an item", {item({Tlv().setByte(tag::kVatRate, 1)})}, receipt, Fault::Repeated},
        {"a 1059 cut short", {Tlv(tag::kItem, Bytes("\xBC\x04\x01", 3))}, receipt, Fault::BadValue},
        {"a storage-formed fiscal sign", {Tlv(tag::kFiscalSign, Bytes(6, '\0'))}, receipt, Fault::Unallowed},
        {"a 1212 of 31 on a plain registration", {item({}, 31)}, plain, Fault::Marking},
        {"a 1212 of 31 where marked goods are allowed", {item({}, 31)}, receipt, Fault::None},
        {"an item without 2108", {Tlv().setStlv(tag::kItem, {Tlv().setByte(tag::kPaymentObject, 1)})}, receipt,
         Fault::Missing},
        {"a text of its full size", {Tlv().setString(tag::kCustomerContact, Bytes(64, 'a'))}, receipt, Fault::None},
        {"a registration's 1205 in a receipt", {Tlv().setUint32(tag::kChangeReasons, 1)}, receipt, Fault::Unallowed},
        {"a unixtime of 3 bytes in 1174", {Tlv().setStlv(tag::kCorrectionBasis, {Tlv(tag::kCorrectionDate, Bytes(3, '\0'))})},
         receipt, Fault::BadValue},
    };
    for (const Case& c : cases) {
        // The check reads the wire form, so the records are serialised first, and nested lists are
        // judged from their bytes.
        const auto f = tlvformat::check(serialize(c.records), c.ctx);
        EXPECT_EQ(f.fault, c.fault) << c.name << ": " << f.why;
    }
}

// Each rule names a tag of the register's table, and the storage-formed ones
// may stand nowhere a host could put them without refusal.
TEST(TlvFormat, TableIsConsistent) {
    for (const auto& r : tlvformat::rules()) {
        EXPECT_NE(tag::find(r.tag), nullptr) << r.tag;
        // A rule without any place could never let its tag through.
        EXPECT_NE(r.places, 0u) << r.tag;
        // For these kinds the maximum is also the exact size, so zero would leave no room for a
        // value.
        if (tlvformat::fixedSize(r.kind)) {
            EXPECT_GT(r.maxSize, 0) << r.tag;
        }
    }
}

// The wording must equal the size column of the docs letter for letter. A VLN has at least one
// byte, as zero is written as 00, and an FVLN at least two: the point byte and one byte of
// mantissa.
std::string sizeText(const tlvformat::Rule& r) {
    using K = tlvformat::Kind;
    const std::string n = std::to_string(r.maxSize);
    if (tlvformat::fixedSize(r.kind)) return "exactly " + n;
    if (r.kind == K::Vln) return "1 to " + n;
    if (r.kind == K::Fvln) return "2 to " + n;
    return "up to " + n;
}

// Finds the source tree through the cache CMake leaves in the build directory, so the test does
// not depend on where it is started. If the entry is not found the path is empty, and the docs are
// then looked for relative to the current directory.
std::filesystem::path sourceDir() {
    std::ifstream cache(testsupport::buildDir() / "CMakeCache.txt");
    const std::string key = "fiscal_register_SOURCE_DIR:STATIC=";
    for (std::string line; std::getline(cache, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return {};
}

// The printed reference is the table the storage applies, row for row.
TEST(TlvFormat, ReferenceInTheDocsIsTheTable) {
    std::ifstream in(sourceDir() / "docs/virtual-fiscal-storage.md");
    ASSERT_TRUE(in) << "docs/virtual-fiscal-storage.md not found";
    std::stringstream doc;
    doc << in.rdbuf();
    const std::string text = doc.str();
    for (const auto& r : tlvformat::rules()) {
        // Rebuilds the table line as the docs print it, including the single spaces around the
        // bars. Changing a rule, a tag name or one of the text functions therefore calls for the
        // same change in the docs.
        const std::string row = "| " + std::to_string(r.tag) + " | " + std::string(tag::name(r.tag)) + " | " +
                                std::string(tlvformat::kindName(r.kind)) + " | " + sizeText(r) + " | " +
                                tlvformat::valuesText(r.values) + " | " + (r.repeats ? "yes" : "no") + " | " +
                                tlvformat::placesText(r.places) + " | " +
                                (r.storageFormed ? "storage" : "register or host") + " |";
        // Each row is looked for in the whole text, so the order of rows in the docs is free.
        EXPECT_NE(text.find(row), std::string::npos) << "not in the docs: " << row;
    }
}

}  // namespace
