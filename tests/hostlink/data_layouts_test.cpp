// The layout table trace show names every byte by: a few layouts decoded
// field by field, the choice among one command's layouts, and the bytes no
// layout covers marked as unnamed.
#include <gtest/gtest.h>

#include <string>

#include "hostclient/data_layouts.h"

namespace {

using namespace hostclient::layout;

// Appends value by value, so zero bytes stay in the result, where a string built from a plain C
// literal would end at the first one. Values above 0x7F keep their bit pattern when narrowed: 0xE0
// goes in as the byte E0.
Bytes bytes(std::initializer_list<int> b) {
    Bytes out;
    for (int c : b) out += static_cast<char>(c);
    return out;
}

// The same command number can mean different records by line and direction, so a row gives both
// along with the data. Numbers are little-endian: E0 47 00 00 00 is 0x47E0 = 18400 and shows as
// total=184.00, while 9C followed by seven FF is -100 as a signed value and shows as amount=-1.00.
// A date takes five bytes: 26 12 18 5 50 is 2026-12-18 05:50.
TEST(DataLayouts, FieldsByName) {
    struct Case {
        const char* what;
        Line line;
        Dir dir;
        std::uint16_t command;
        Bytes data;
        const char* shown;
    } cases[] = {
        {"storage status", Line::Storage, Dir::Answer, 0x30,
         bytes({3, 0, 0, 1, 0, 26, 12, 18, 5, 50}) + "9999078900000001" + bytes({6, 0, 0, 0}),
         "life phase=3; open document=0; document data received=0; shift open=1; warnings=0x0; "
         "last document date-time=2026-12-18 05:50; storage number=\"9999078900000001\"; last FD=6"},
        {"finish receipt request: leading zeros, 5-byte total", Line::Host, Dir::Request, 0x16,
         bytes({0, 0, 0, 0, 0, 1, 0xE0, 0x47, 0, 0, 0}), "date-time=none; operation type=1; total=184.00"},
        {"archive document: a receipt", Line::Host, Dir::Answer, 0x40,
         bytes({3, 1, 26, 12, 18, 5, 50, 3, 0, 0, 0, 0x28, 0xC7, 0x04, 0x36, 1, 0xE0, 0x47, 0, 0, 0}),
         "document type=3; OFD acknowledged=1; date-time=2026-12-18 05:50; FD=3; fiscal sign=906282792; "
         "operation type=1; total=184.00"},
        {"archive document: a shift report", Line::Storage, Dir::Answer, 0x40,
         bytes({5, 0, 26, 12, 18, 5, 50, 6, 0, 0, 0, 1, 0, 0, 0, 2, 0}),
         "document type=5; OFD acknowledged=0; date-time=2026-12-18 05:50; FD=6; fiscal sign=1; shift number=2"},
        {"archive request without its optional print byte", Line::Host, Dir::Request, 0x40,
         bytes({20, 30, 0, 0, 0, 3, 0, 0, 0}), "cashier=20; password=(hidden); FD=3"},
        {"cash out: a signed 64-bit amount", Line::Host, Dir::Request, 0x1A4,
         bytes({20, 30, 0, 0, 0, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         "cashier=20; password=(hidden); amount=-1.00"},
        {"registration parameter with a registration number", Line::Storage, Dir::Request, 0x44,
         bytes({1, 0xF5, 0x03}), "registration number=1; tag=1013"},
        {"registration parameter without", Line::Storage, Dir::Request, 0x44, bytes({0xF5, 0x03}), "tag=1013"},
        {"a host code passed to the storage", Line::Host, Dir::Answer, 0x10, bytes({1, 2, 0, 5, 0}),
         "shift open=1; shift number=2; receipts in the shift=5"},
        {"TLVs by tag name", Line::Host, Dir::Request, 0x07, bytes({0x1E, 0x04, 1, 0, 1}),
         "TLVs: 1054 calculation sign=01"},
        {"bytes past the layout", Line::Host, Dir::Answer, 0x133, bytes({1, 1, 9, 0xAB}),
         "version major=1; version minor=1; version patch=9; unnamed: 1 bytes AB"},
        {"a field cut short", Line::Storage, Dir::Answer, 0x3D, bytes({1, 0, 0, 0, 7}),
         "documents that fit=1; unnamed: 1 bytes 07 (kilobytes left cut short)"},
        {"a command without a layout", Line::Host, Dir::Answer, 0x1FF, bytes({1, 2}), "unnamed: 2 bytes 01 02"},
        {"no TLV list where one belongs", Line::Storage, Dir::Answer, 0x46, bytes({1, 2}),
         "unnamed: 2 bytes 01 02 (not a TLV list)"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.line, c.dir, c.command, c.data), c.shown) << c.what;
    // With no command there is nothing to choose a layout by, so the byte is reported as unnamed
    // rather than guessed at.
    EXPECT_EQ(describe(Line::Host, Dir::Answer, std::nullopt, bytes({1})), "unnamed: 1 bytes 01");
    // Empty data gives empty text, not a report of zero unnamed bytes.
    EXPECT_EQ(describe(Line::Host, Dir::Answer, 0x133, ""), "");
}

// The sizes of the fixed records match the documented ones: a layout that
// lost or gained a field would shift every name after it.
TEST(DataLayouts, RecordSizes) {
    // Command 0x43 is listed with 60 and with 64 bytes. The data is zeros in both rows, so only
    // its length can tell the two layouts apart.
    struct Case {
        Line line;
        Dir dir;
        std::uint16_t command;
        std::size_t size;
    } cases[] = {
        {Line::Storage, Dir::Answer, 0x30, 30},  {Line::Storage, Dir::Answer, 0x36, 354},
        {Line::Host, Dir::Answer, 0x131, 66},    {Line::Host, Dir::Answer, 0x1A2, 48},
        {Line::Host, Dir::Answer, 0x101, 345},   {Line::Storage, Dir::Answer, 0x20, 13},
        {Line::Storage, Dir::Answer, 0x43, 60},  {Line::Storage, Dir::Answer, 0x43, 64},
        {Line::Host, Dir::Request, 0xA3, 56},
    };
    for (const auto& c : cases) {
        const Bytes data(c.size, '\0');
        const auto fields = fieldsOf(c.line, c.dir, c.command, data);
        // Fatal on purpose: with no fields the walk below would check nothing and end would stay
        // 0.
        ASSERT_FALSE(fields.empty()) << c.command;
        std::size_t end = 0;
        for (const auto& f : fields) {
            // A field must start exactly where the one before it ended, so a gap or an overlap is
            // reported at the first field it moves.
            EXPECT_EQ(f.offset, end) << c.command << " " << f.name;
            // A size of 0 marks a field that runs to the end of the data, so its length is
            // whatever the record has left after its offset.
            end = f.offset + (f.size ? f.size : c.size - f.offset);
        }
        EXPECT_EQ(end, c.size) << c.command;
        // Checks describe() against the same record: the fields may add up to the size and still
        // be of no use if the text leaves bytes unnamed.
        EXPECT_EQ(describe(c.line, c.dir, c.command, data).find(kUnnamed), std::string::npos) << c.command;
    }
}

}  // namespace
