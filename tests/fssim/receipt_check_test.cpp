// The virtual storage's receipt check on its own: the edges of its rules
// (rounding either way, one kopeck of tolerance, advances without a name,
// VAT totals per item) that the register-level tests do not reach.

#include <gtest/gtest.h>

#include <optional>

#include "fs/fs_msg.h"
#include "fs/fs_receipt_check.h"
#include "fs/fs_tlv.h"

namespace {

namespace tlv = fssim::tlv;

struct ItemSpec {
    std::uint64_t price = 500;
    std::uint64_t quantity = 1000;  // with `decimals`
    std::uint8_t decimals = 3;
    std::uint64_t sum = 500;
    std::uint8_t rate = 1;
    std::optional<std::uint64_t> vat;
    std::uint8_t method = 4;
    const char* name = "A";
};

Bytes item(const ItemSpec& s) {
    Bytes q(1, static_cast<char>(s.decimals));
    for (std::uint64_t v = s.quantity; v != 0; v >>= 8) q.push_back(static_cast<char>(v & 0xFF));
    Bytes in = tlv::text(1030, s.name) + tlv::vln(1079, s.price) + tlv::make(1023, q) + tlv::byte(1199, s.rate) +
               tlv::vln(1043, s.sum) + tlv::byte(1212, 1) + tlv::byte(1214, s.method);
    if (s.vat) in += tlv::vln(1200, *s.vat);
    return tlv::make(1059, in);
}

TEST(ReceiptCheck, ItemRules) {
    constexpr std::uint8_t kWrong = fs::ans::BadRequisite, kMissing = fs::ans::MissingData;
    struct Case {
        const char* name;
        ItemSpec spec;
        std::uint8_t code;
    };
    // 0.50 x 6.650 = 3.325: 3.32 and 3.33 are both the register's rounding.
    const Case cases[] = {
        {"plain", {}, 0},
        {"rounded down", {50, 6650, 3, 332}, 0},
        {"rounded half up", {50, 6650, 3, 333}, 0},
        {"one kopeck beyond the rounding", {50, 6650, 3, 334}, 0},
        {"two kopecks beyond", {50, 6650, 3, 335}, kWrong},
        {"two kopecks short", {50, 6650, 3, 330}, kWrong},
        {"quantity 0", {500, 0, 3, 0}, kWrong},
        {"seven decimals", {500, 10000000, 7, 500}, kWrong},
        {"VAT 1/6 of 5.00 is 0.83", {500, 1000, 3, 500, 1, 83}, 0},
        {"VAT 0.85 on 5.00", {500, 1000, 3, 500, 1, 85}, kWrong},
        {"VAT 1/11 at 10/110", {1100, 1000, 3, 1100, 4, 100}, 0},
        {"no VAT at 0%", {500, 1000, 3, 500, 5, 0}, 0},
        {"VAT at 0%", {500, 1000, 3, 500, 5, 1}, kWrong},
        {"rate 0", {500, 1000, 3, 500, 0}, kWrong},
        {"rate 13", {500, 1000, 3, 500, 13}, kWrong},
        // The rates since 2026: 22/122, 5/105 and 7/107 of the sum.
        {"VAT 22/122 of 1.22 is 0.22", {122, 1000, 3, 122, 11, 22}, 0},
        {"VAT 0.24 on 1.22 at 22%", {122, 1000, 3, 122, 11, 24}, kWrong},
        {"VAT 22/122 of 100.00 is 18.03", {10000, 1000, 3, 10000, 12, 1803}, 0},
        {"VAT 5/105 of 10.00 is 0.48", {1000, 1000, 3, 1000, 7, 48}, 0},
        {"VAT 7/107 of 10.00 is 0.65", {1000, 1000, 3, 1000, 10, 65}, 0},
        {"VAT 0.70 on 10.00 at 7%", {1000, 1000, 3, 1000, 8, 70}, kWrong},
        {"method 8", {500, 1000, 3, 500, 1, std::nullopt, 8}, kWrong},
        {"no name", {500, 1000, 3, 500, 1, std::nullopt, 4, ""}, kMissing},
        {"advance without a name", {500, 1000, 3, 500, 1, std::nullopt, 3, ""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fssim::CheckVerdict v = fssim::checkReceiptData(item(c.spec), 1);
        EXPECT_EQ(v.code, c.code) << v.why;
        EXPECT_EQ(v.why.empty(), c.code == 0);
    }
    // An item without its price.
    const Bytes bare = tlv::make(1059, tlv::text(1030, "A") + tlv::byte(1199, 1));
    EXPECT_EQ(fssim::checkReceiptData(bare, 1).code, kMissing);
}

TEST(ReceiptCheck, WholeReceipt) {
    const Bytes head = tlv::byte(1054, 1) + tlv::byte(1055, 1);
    // Three items at 20%: 1.00 each, VAT 0.17 each, 0.50 together by the
    // total's own rounding; one kopeck per item is allowed.
    const Bytes items = item({100, 1000, 3, 100}) + item({100, 1000, 3, 100}) + item({100, 1000, 3, 100});
    const Bytes paid = tlv::vln(1031, 100) + tlv::vln(1081, 200);
    EXPECT_FALSE(fssim::checkReceiptWhole(head + items + paid, 1, 300, false));
    EXPECT_FALSE(fssim::checkReceiptWhole(head + items + paid + tlv::vln(1102, 50), 1, 300, false));
    EXPECT_FALSE(fssim::checkReceiptWhole(head + items + paid + tlv::vln(1102, 48), 1, 300, false));
    EXPECT_EQ(fssim::checkReceiptWhole(head + items + paid + tlv::vln(1102, 47), 1, 300, false).code,
              fs::ans::BadRequisite);
    // A VAT total for a rate no item has.
    EXPECT_EQ(fssim::checkReceiptWhole(head + items + paid + tlv::vln(1103, 1), 1, 300, false).code,
              fs::ans::BadRequisite);
    // Nothing paid is not the total.
    EXPECT_EQ(fssim::checkReceiptWhole(head + items, 1, 300, false).code, fs::ans::BadParameters);
    // A correction wants both its type and its basis.
    const Bytes basis = tlv::make(1174, tlv::text(1179, "15"));
    EXPECT_EQ(fssim::checkReceiptWhole(head + items + paid, 1, 300, true).code, fs::ans::MissingData);
    EXPECT_FALSE(fssim::checkReceiptWhole(head + tlv::byte(1173, 0) + basis + items + paid, 1, 300, true));
    // Tax systems: one bit, one of those registered (general and patent).
    EXPECT_FALSE(fssim::checkReceiptData(tlv::byte(1055, 0x20), 0x21));
    EXPECT_EQ(fssim::checkReceiptData(tlv::byte(1055, 0x21), 0x21).code, fs::ans::BadRequisite);
    EXPECT_EQ(fssim::checkReceiptData(tlv::byte(1055, 0x04), 0x21).code, fs::ans::BadRequisite);
}

}  // namespace
