// The exact bytes the register sends: the style prefix and every symbol.
#include <gtest/gtest.h>

#include "print/escpos.h"

namespace {

// Spaces in the text only group the bytes for the reader. Text that is not hex fails the test and
// is named in the message.
Bytes hex(std::string_view h) {
    Bytes out;
    EXPECT_TRUE(fromHex(h, out)) << h;
    return out;
}

// The prefix is four commands of three bytes: alignment (1B61), line spacing (1B33), print mode
// (1B21) and reverse (1D42). In the print mode, 01 is the small font, 08 bold and 30 double height
// and width, so double size in the small font is 31, and double, bold and large together are 38.
TEST(EscPos, StylePrefix) {
    // The low bits of the style word hold the width. The alignment bits act only together with the
    // wide value; with the narrow one the text stays at the left.
    constexpr std::uint32_t narrow = 60, wide = 80;
    using S = PrintStyle;
    // The spacing field starts at bit 15, and an odd value acts like the even one below it: 2 and
    // 3 both give 47, 4 and 5 both give 8D. The tested values 6 and 31 give FF, the largest a
    // single byte can carry.
    struct Case {
        const char* name;
        std::uint32_t word;
        const char* bytes;
    } cases[] = {
        {"plain narrow", narrow, "1B6100 1B3301 1B2101 1D4200"},
        {"narrow ignores right", narrow | S::kRightBit, "1B6100 1B3301 1B2101 1D4200"},
        {"narrow ignores centre", narrow | S::kCentreBit, "1B6100 1B3301 1B2101 1D4200"},
        {"wide right", wide | S::kRightBit, "1B6102 1B3301 1B2101 1D4200"},
        {"wide centre", wide | S::kCentreBit, "1B6101 1B3301 1B2101 1D4200"},
        {"wide right wins over centre", wide | S::kRightBit | S::kCentreBit, "1B6102 1B3301 1B2101 1D4200"},
        {"wide left", wide | S::kLeftBit, "1B6100 1B3301 1B2101 1D4200"},
        {"large font", narrow | S::kLargeFontBit, "1B6100 1B3301 1B2100 1D4200"},
        {"font bit 13 only", narrow | (1u << 13), "1B6100 1B3301 1B2101 1D4200"},
        {"bold", narrow | S::kBoldBit, "1B6100 1B3301 1B2109 1D4200"},
        {"double size", narrow | S::kDoubleSizeBit, "1B6100 1B3301 1B2131 1D4200"},
        {"double bold large", narrow | S::kDoubleSizeBit | S::kBoldBit | S::kLargeFontBit,
         "1B6100 1B3301 1B2138 1D4200"},
        {"reverse", narrow | S::kReverseBit, "1B6100 1B3301 1B2101 1D4201"},
        {"host attribute has no effect", narrow | S::kHostAttrBit, "1B6100 1B3301 1B2101 1D4200"},
        {"spacing 1 is 0", narrow | (1u << 15), "1B6100 1B3301 1B2101 1D4200"},
        {"spacing 2", narrow | (2u << 15), "1B6100 1B3347 1B2101 1D4200"},
        {"spacing 3 is 2", narrow | (3u << 15), "1B6100 1B3347 1B2101 1D4200"},
        {"spacing 4", narrow | (4u << 15), "1B6100 1B338D 1B2101 1D4200"},
        {"spacing 5 is 4", narrow | (5u << 15), "1B6100 1B338D 1B2101 1D4200"},
        {"spacing 6", narrow | (6u << 15), "1B6100 1B33FF 1B2101 1D4200"},
        {"spacing 31", narrow | (31u << 15), "1B6100 1B33FF 1B2101 1D4200"},
    };
    // Both sides go through toHex, which removes the grouping spaces and makes a mismatch
    // readable.
    for (const auto& c : cases)
        EXPECT_EQ(toHex(escpos::stylePrefix(PrintStyle::fromWord(c.word))), toHex(hex(c.bytes))) << c.name;
}

TEST(EscPos, FixedSequences) {
    struct Case {
        // A view with its own length, since sequences such as 1D6400 contain a zero byte that
        // would end a C string early.
        std::string_view seq;
        const char* bytes;
    } cases[] = {
        {escpos::kPrepare1, "1D6400"},
        {escpos::kPrepare2, "1D500000"},
        {escpos::kCodePage, "1B7407"},
        {escpos::kFinish, "1B33FF0A1B69"},
        {escpos::kPaperStatus, "1D7201"},
        {escpos::kClearBuffer, "10140801031401060208"},
        {escpos::kInitialise, "1B40"},
        {escpos::kAutoStatusOff, "1D6100"},
    };
    for (const auto& c : cases) EXPECT_EQ(toHex(c.seq), toHex(hex(c.bytes)));
    // Width and height are sent low byte first: 5 becomes 05 00, and 1030, which is 0x0406,
    // becomes 06 04.
    EXPECT_EQ(toHex(escpos::rasterHeader(5, 1030)), toHex(hex("1D763030 0500 0604")));
}

TEST(EscPos, Barcodes) {
    struct Case {
        const char* name;
        int type;
        // Types 1 to 3 end with a zero byte, so data containing one is refused. Type 4 sends a
        // length byte instead, which also counts the two characters "{A": 10 digits give 0C, 253
        // characters give FF, and 254 no longer fit.
        Bytes data;
        // Types 6 and 7 are accepted only with this flag, and then give the same bytes as type 4.
        bool extended;
        // An empty value means the symbol is refused as a whole, with no part of a sequence
        // returned.
        std::optional<Bytes> seq;
    } cases[] = {
        {"codabar", 1, "A12,3B", false, hex("1D77021D6B06") + "A12.3B" + Bytes(1, '\0')},
        {"code39 comma becomes full stop", 2, "12,34,5", false, hex("1D77011D6B04") + "12.34.5" + Bytes(1, '\0')},
        {"type 3", 3, "123", false, hex("1D77021D6B07") + "123" + Bytes(1, '\0')},
        {"code128 n counts the set selector", 4, "0123456789", false,
         hex("1D68601D77031D6B49") + "\x0C{A0123456789"},
        {"code128 comma", 4, "1,2", false, hex("1D68601D77031D6B49") + "\x05{A1.2"},
        {"code128 longest", 4, Bytes(253, 'x'), false, hex("1D68601D77031D6B49") + "\xFF{A" + Bytes(253, 'x')},
        {"code128 too long for its length byte", 4, Bytes(254, 'x'), false, std::nullopt},
        {"pdf417 keeps commas", 10, "a,b", false, hex("1D286B0300304403") + hex("1D286B0600305030") + "a,b" + hex("1D286B0300305130")},
        {"type 5", 5, "123", false, std::nullopt},
        {"type 0", 0, "123", false, std::nullopt},
        {"type 6 only in layout", 6, "12", false, std::nullopt},
        {"type 6 in layout", 6, "12", true, hex("1D68601D77031D6B49") + "\x04{A12"},
        {"type 7 in layout", 7, "12", true, hex("1D68601D77031D6B49") + "\x04{A12"},
        {"empty", 2, "", false, std::nullopt},
        {"NUL would end a terminated symbol", 2, Bytes("1\0" "2", 3), false, std::nullopt},
        {"NUL is fine with a length", 4, Bytes("1\0" "2", 3), false, hex("1D68601D77031D6B49") + "\x05{A" + Bytes("1\0" "2", 3)},
    };
    for (const auto& c : cases) {
        const auto got = escpos::barcodeSequence(c.data, c.type, c.extended);
        // Must stop the test on a mismatch, because the comparison below reads both values.
        ASSERT_EQ(got.has_value(), c.seq.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(toHex(*got), toHex(*c.seq)) << c.name;
        }
    }
}

TEST(EscPos, QrSequence) {
    // Model, module size and error correction level come first, then the data is stored, and the
    // print command goes last because it prints what has been stored.
    const Bytes head = hex("1D286B0400314132 00 1D286B03003143 04 1D286B03003145 33");
    const Bytes print = hex("1D286B0300315130");
    EXPECT_EQ(toHex(*escpos::qrSequence("t=1")), toHex(head + hex("1D286B0600315030") + "t=1" + print));
    const Bytes longest(7000, 'q');
    // The length counts three bytes of the command besides the data, low byte first: 7000 + 3 is
    // 7003, or 0x1B5B, sent as 5B 1B. For "t=1" it is 06 00.
    EXPECT_EQ(toHex(*escpos::qrSequence(longest)), toHex(head + hex("1D286B5B1B315030") + longest + print));
    // 7000 bytes is the most that is taken; one more is refused, not cut short.
    EXPECT_FALSE(escpos::qrSequence(Bytes(7001, 'q')));
    EXPECT_FALSE(escpos::qrSequence(""));
}

}  // namespace
