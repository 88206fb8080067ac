/*
 * Pins down the byte format of TLV records and the readers and writers built on it. A record is a
 * two-byte tag and a two-byte length, both little-endian, followed by the value; an STLV is a
 * record whose value is again a list of records. The tests go from single records to lists and
 * nested lists, then to the typed values stored in a record. Expected bytes are mostly written out
 * in hex, so a mistake shared by a writer and its reader does not cancel out.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/bytes.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "codec/rounding_mode.h"

namespace {

// Text that is not hex fails the running test and names the text, instead of quietly giving other
// bytes; spaces between the bytes are allowed.
Bytes hex(std::string_view h) {
    Bytes b;
    EXPECT_TRUE(fromHex(h, b)) << h;
    return b;
}

Tlv rec(std::uint16_t t, std::string_view valueHex) { return Tlv(t, hex(valueHex)); }

// ---------------------------------------------------------------- wire form

TEST(TlvWire, ParseFrontTakesOneRecordAndShortensInput) {
    // Bytes 06 04 are tag 0x0406 = 1030 and 02 00 is length 2, so the record takes six bytes and
    // nothing is left.
    Bytes in = hex("06 04 02 00 41 42");
    Tlv t;
    ASSERT_TRUE(t.parseFront(in));
    EXPECT_EQ(t.tag, tag::kItemName);
    EXPECT_EQ(t.value, "AB");
    EXPECT_TRUE(in.empty());

    in = hex("06 04 00 00 FF 00 01 00 7A");  // empty value, then a second record
    ASSERT_TRUE(t.parseFront(in));
    EXPECT_EQ(t, Tlv(1030, ""));
    EXPECT_EQ(in, hex("FF 00 01 00 7A"));
    ASSERT_TRUE(t.parseFront(in));
    EXPECT_EQ(t, Tlv(0xFF, "z"));

    // The view overload walks a buffer without copying what is left.
    const Bytes two = hex("01 00 01 00 61 02 00 00 00");
    BytesView view(two);
    ASSERT_TRUE(t.parseFront(view));
    EXPECT_EQ(view.size(), 4u);
    ASSERT_TRUE(t.parseFront(view));
    EXPECT_EQ(t, Tlv(2, ""));
    EXPECT_TRUE(view.empty());
    EXPECT_FALSE(t.parseFront(view));
}

TEST(TlvWire, FragmentsFailAndLeaveInputAlone) {
    // The cases end before the header, inside the tag, inside the length and inside the value,
    // where ten bytes are announced and nine follow. The input must stay as it was, while the old
    // contents of the record must not survive.
    for (const char* h : {"", "06", "06 04 02", "06 04 0A 00 01 02 03 04 05 06 07 08 09"}) {
        const Bytes original = hex(h);
        Bytes in = original;
        Tlv t(1, "stale");
        EXPECT_FALSE(t.parseFront(in)) << h;
        EXPECT_EQ(in, original) << h;
        EXPECT_EQ(t, Tlv()) << "output cleared for " << h;

        bool complete = true;
        // An empty input also counts as incomplete: the flag asks for at least one record, not
        // just for the absence of leftovers.
        EXPECT_TRUE(parseList(original, &complete).empty()) << h;
        EXPECT_FALSE(complete) << h;
    }
}

// Unlike parseFront, leftover bytes are a failure here, and the record is then cleared even though
// its front part could be read.
TEST(TlvWire, ParseExactNeedsExactlyOneRecord) {
    struct Case {
        const char* hex;
        bool ok;
    } cases[] = {
        {"06 04 02 00 41 42", true},
        {"06 04 00 00", true},
        {"06 04 02 00 41", false},        // short
        {"06 04 02 00 41 42 43", false},  // trailing byte
        {"06 04 02", false},
    };
    for (const auto& c : cases) {
        Tlv t(5, "x");
        EXPECT_EQ(t.parseExact(hex(c.hex)), c.ok) << c.hex;
        if (!c.ok) {
            EXPECT_EQ(t, Tlv()) << c.hex;
        }
    }
}

TEST(TlvWire, SerializeRoundTripsAndDropsInvalidRecords) {
    EXPECT_EQ(Tlv(1030, "AB").serialize(), hex("06 04 02 00 41 42"));
    EXPECT_EQ(Tlv(1030, "").serialize(), hex("06 04 00 00"));
    // Tag 0 marks an invalid record, and an invalid record writes no bytes at all, not even a
    // header.
    EXPECT_EQ(Tlv(0, "AB").serialize(), "");

    // The largest length is FE FF, which is 0xFFFE = 65534. A value of 65535 bytes is refused
    // although the number itself would fit in two bytes.
    const Tlv longest(7, Bytes(Tlv::kMaxValueSize, 'a'));
    const Bytes wire = longest.serialize();
    ASSERT_EQ(wire.size(), Tlv::kHeaderSize + Tlv::kMaxValueSize);
    EXPECT_EQ(wire.substr(0, 4), hex("07 00 FE FF"));
    Tlv back;
    EXPECT_TRUE(back.parseExact(wire));
    EXPECT_EQ(back, longest);
    // One byte more does not fit the length field as a valid record.
    EXPECT_EQ(Tlv(7, Bytes(Tlv::kMaxValueSize + 1, 'a')).serialize(), "");

    EXPECT_EQ(serialize({Tlv(1, "a"), Tlv(0, "lost"), Tlv(2, "")}), hex("01 00 01 00 61 02 00 00 00"));
}

// ---------------------------------------------------------------- lists

TEST(TlvList, TagZeroIsSkippedAndLaterRecordsStillRead) {
    bool complete = false;
    // The length of the tag 0 record is still used to step over its two bytes; otherwise FF FF
    // would be read as the next tag. Skipping it does not make the list incomplete.
    const TlvList list = parseList(hex("01 00 01 00 61  00 00 02 00 FF FF  02 00 01 00 62"), &complete);
    EXPECT_EQ(list, (TlvList{Tlv(1, "a"), Tlv(2, "b")}));
    EXPECT_TRUE(complete);

    parseList(hex("00 00 00 00"), &complete);
    EXPECT_FALSE(complete) << "nothing kept";
}

TEST(TlvList, TrailingFragmentKeepsEarlierRecordsButIsIncomplete) {
    bool complete = true;
    // The second record announces five bytes and has one. What was read before it is kept, so a
    // caller that needs the whole list must look at the flag.
    const TlvList list = parseList(hex("01 00 01 00 61  02 00 05 00 62"), &complete);
    EXPECT_EQ(list, TlvList{Tlv(1, "a")});
    EXPECT_FALSE(complete);

    EXPECT_EQ(parseList(hex("01 00 01 00 61 02"), &complete).size(), 1u);
    EXPECT_FALSE(complete);
}

TEST(TlvList, StlvRoundTripsThroughItsChildren) {
    const TlvList children{Tlv().setVln(tag::kPrice, 1250), Tlv().setString(tag::kItemName, "X"),
                           Tlv().setByte(tag::kVatRate, vat::k20)};
    Tlv stlv;
    stlv.setStlv(tag::kItem, children);
    bool complete = false;
    EXPECT_EQ(parseStlv(stlv, &complete), children);
    EXPECT_TRUE(complete);

    // Nested twice.
    Tlv outer;
    outer.setStlv(tag::kMarkedGoodsData, {stlv, Tlv(tag::kMarkingCode, "c")});
    // parseStlv opens one level only; the inner item comes back as a record whose value has to be
    // parsed again.
    const TlvList level1 = parseStlv(outer);
    ASSERT_EQ(level1.size(), 2u);
    EXPECT_EQ(parseStlv(level1[0]), children);

    // Invalid children are left out of the value; a value too long for the
    // length field makes the STLV itself invalid, so it writes nothing.
    EXPECT_EQ(Tlv().setStlv(tag::kItem, {Tlv(0, "x"), Tlv(1030, "A")}).value, hex("06 04 01 00 41"));
    // Two children of 40004 bytes each make 80008, above the limit of 65534.
    const Tlv big = Tlv().setStlv(tag::kItem, {Tlv(1030, Bytes(40000, 'a')), Tlv(1030, Bytes(40000, 'b'))});
    EXPECT_FALSE(big.isValid());
    EXPECT_EQ(big.serialize(), "");

    // An invalid STLV record gives nothing.
    EXPECT_TRUE(parseStlv(Tlv(0, stlv.value), &complete).empty());
    EXPECT_FALSE(complete);
    EXPECT_TRUE(parseStlv(Tlv(tag::kItem, "")).empty());
}

TEST(TlvList, VisitingAnStlvSeesWhatItsListHolds) {
    // The records a visit hands over and the tags it finds are exactly those
    // of parseStlv, over every kind of value the list reader meets.
    const Bytes longValue(300, 'v');  // read into the reused record, then a short one after it
    struct Case {
        const char* name;
        Tlv stlv;
    } cases[] = {
        {"plain", Tlv(tag::kItem, hex("06 04 01 00 41  AF 04 01 00 01"))},
        {"tag zero skipped", Tlv(tag::kItem, hex("00 00 01 00 FF  06 04 01 00 42"))},
        {"trailing fragment", Tlv(tag::kItem, hex("06 04 01 00 43  8B 04 05 00 01"))},
        {"long then short value", Tlv(tag::kItem, Tlv(1030, longValue).serialize() + hex("06 04 01 00 44"))},
        {"the tag looked for", Tlv(tag::kItem, hex("8B 04 02 00 01 02  06 04 00 00"))},
        {"the tag looked for, cut off", Tlv(tag::kItem, hex("06 04 00 00  8B 04 09 00 01"))},
        {"invalid stlv", Tlv(0, hex("8B 04 01 00 01"))},
        {"empty", Tlv(tag::kItem, "")},
    };
    for (const auto& c : cases) {
        TlvList seen;
        // The visitor gets a reference and copies the record at once, because the same record
        // object may be filled again for the next child.
        forEachInStlv(c.stlv, [&seen](const Tlv& t) { seen.push_back(t); });
        const TlvList list = parseStlv(c.stlv);
        EXPECT_EQ(seen, list) << c.name;
        // Tag 0 is asked for as well: such records are skipped on reading, so neither way may find
        // one.
        for (std::uint16_t t : {std::uint16_t{tag::kProductCode}, std::uint16_t{1030}, std::uint16_t{0}})
            EXPECT_EQ(stlvHas(c.stlv, t), findTlv(list, t) != nullptr) << c.name << " tag " << t;
    }
}

TEST(TlvList, MapKeepsFirstAndMultiMapKeepsAllInOrder) {
    Tlv stlv;
    stlv.setStlv(tag::kItem, {Tlv(tag::kQuantity, "first"), Tlv(tag::kItemName, "n"),
                              Tlv(tag::kQuantity, "second"), Tlv(tag::kPrice, "p")});
    bool complete = false;
    // The plain map silently drops the later of two records with the same tag; where repeats
    // matter, the multimap is the one to use, as it keeps them in the order of the list.
    const TlvMap map = parseMap(stlv, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(tag::kQuantity).value, "first");

    const TlvMultiMap multi = parseMultiMap(stlv);
    ASSERT_EQ(multi.size(), 4u);
    auto [b, e] = multi.equal_range(tag::kQuantity);
    ASSERT_EQ(std::distance(b, e), 2);
    EXPECT_EQ(b->second.value, "first");
    EXPECT_EQ(std::next(b)->second.value, "second");
    // Ascending by tag overall.
    std::vector<std::uint16_t> order;
    for (const auto& [t, _] : multi) order.push_back(t);
    EXPECT_EQ(order, (std::vector<std::uint16_t>{1023, 1023, 1030, 1079}));
}

// ---------------------------------------------------------------- fixed-size readers

TEST(TlvReaders, FixedSizeFormsCheckTheirLength) {
    // The readers return different types, so each is wrapped in a lambda that widens its result to
    // 64 bits. The lambdas capture nothing, which lets them be stored as plain function pointers.
    struct Case {
        const char* name;
        std::uint16_t tag;
        const char* valueHex;
        std::uint64_t expected;
        bool ok;
        std::uint64_t (*read)(const Tlv&, bool*);
    };
    auto byteR = [](const Tlv& t, bool* ok) -> std::uint64_t { return t.asByte(ok); };
    auto boolR = [](const Tlv& t, bool* ok) -> std::uint64_t { return t.asBool(ok); };
    auto u16R = [](const Tlv& t, bool* ok) -> std::uint64_t { return t.asUint16(ok); };
    auto u32R = [](const Tlv& t, bool* ok) -> std::uint64_t { return t.asUint32(ok); };
    auto timeR = [](const Tlv& t, bool* ok) -> std::uint64_t { return t.asUnixTime(ok); };
    // A wrong length gives 0 and a false flag, but a bool byte of 2 is a well-formed false. Tag
    // 1077 is the exception among the 32-bit readers: with six bytes the last four are read
    // big-endian, with four bytes little-endian as usual. For a time of eight bytes only the first
    // four count, and 00 E1 F5 05 is 0x05F5E100 = 100000000.
    const Case cases[] = {
        {"byte", 1055, "07", 7, true, byteR},
        {"byte empty", 1055, "", 0, false, byteR},
        {"byte long", 1055, "07 00", 0, false, byteR},
        {"bool 1", 1001, "01", 1, true, boolR},
        {"bool 0", 1001, "00", 0, true, boolR},
        {"bool 2 is not true", 1001, "02", 0, true, boolR},
        {"bool long", 1001, "01 01", 0, false, boolR},
        {"uint16", 1213, "34 12", 0x1234, true, u16R},
        {"uint16 short", 1213, "34", 0, false, u16R},
        {"uint16 long", 1213, "34 12 00", 0, false, u16R},
        {"uint32 little-endian", 1040, "78 56 34 12", 0x12345678, true, u32R},
        {"uint32 short", 1040, "78 56 34", 0, false, u32R},
        {"uint32 long", 1040, "78 56 34 12 00", 0, false, u32R},
        {"uint32 six bytes, not the fiscal sign", 1040, "00 00 12 34 56 78", 0, false, u32R},
        {"fiscal sign six bytes big-endian", 1077, "00 00 12 34 56 78", 0x12345678, true, u32R},
        {"fiscal sign leading bytes ignored", 1077, "AB CD 12 34 56 78", 0x12345678, true, u32R},
        {"fiscal sign four bytes little-endian", 1077, "78 56 34 12", 0x12345678, true, u32R},
        {"fiscal sign five bytes", 1077, "00 12 34 56 78", 0, false, u32R},
        {"unixtime 4", 1012, "00 E1 F5 05", 100000000, true, timeR},
        {"unixtime 8 takes low half", 1012, "00 E1 F5 05 01 00 00 00", 100000000, true, timeR},
        {"unixtime 5", 1012, "00 E1 F5 05 01", 0, false, timeR},
        {"unixtime empty", 1012, "", 0, false, timeR},
    };
    for (const auto& c : cases) {
        const Tlv t = rec(c.tag, c.valueHex);
        // Starts as the opposite of the expected flag, so a reader that forgets to set it fails
        // the case.
        bool ok = !c.ok;
        EXPECT_EQ(c.read(t, &ok), c.expected) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(c.read(t, nullptr), c.expected) << c.name << " (no flag)";
    }
}

TEST(TlvWriters, FixedSizeFormsAndText) {
    EXPECT_EQ(Tlv().setByte(1055, 0xA5), rec(1055, "A5"));
    EXPECT_EQ(Tlv().setBool(1001, true), rec(1001, "01"));
    EXPECT_EQ(Tlv().setBool(1001, false), rec(1001, "00"));
    EXPECT_EQ(Tlv().setUint16(1213, 0x1234), rec(1213, "34 12"));
    EXPECT_EQ(Tlv().setUint32(1040, 0x12345678), rec(1040, "78 56 34 12"));
    EXPECT_EQ(Tlv().setUnixTime(1012, 100000000), rec(1012, "00 E1 F5 05"));
    // Writing keeps blanks and NULs, and only asText trims them. The length is passed because the
    // text begins with a NUL.
    EXPECT_EQ(Tlv().setString(1048, Bytes("\0 a \0", 5)).value, Bytes("\0 a \0", 5)) << "stored unchanged";
    EXPECT_EQ(Tlv(1048, Bytes("\0\t ООО \r\n\0", 10)).asText(), "ООО");
    EXPECT_EQ(Tlv(1048, " \0 ").asText(), "");
}

// ---------------------------------------------------------------- VLN and FVLN

TEST(TlvVln, WriteDropsHighZeroBytes) {
    // Only the high end is shortened: 0x00FF00 becomes 00 FF, where the first byte is the low zero
    // and must stay. Zero still takes one byte.
    struct Case {
        std::uint64_t v;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {1, "01"},
        {0x0102, "02 01"},
        {0x00FF00, "00 FF"},
        {0xFFFFFFFFFFFFFFFFull, "FF FF FF FF FF FF FF FF"},
        {0x0100000000000000ull, "00 00 00 00 00 00 00 01"},
    };
    for (const auto& c : cases) {
        const Tlv t = Tlv().setVln(1020, c.v);
        EXPECT_EQ(t.value, hex(c.hex)) << c.v;
        EXPECT_EQ(t.asVln(), c.v) << c.v;
    }
}

// An empty value reads as 0, and bytes after the eighth are ignored, so a long value does not fail
// or overflow.
TEST(TlvVln, ReadAcceptsAnyLength) {
    struct Case {
        const char* hex;
        std::uint64_t v;
    } cases[] = {
        {"", 0},
        {"01 00 00", 1},
        {"02 01", 0x0102},
        {"01 02 03 04 05 06 07 08", 0x0807060504030201ull},
        {"01 02 03 04 05 06 07 08 09 0A", 0x0807060504030201ull},  // first eight used
    };
    for (const auto& c : cases) EXPECT_EQ(rec(1020, c.hex).asVln(), c.v) << c.hex;
    // Bytes 10 27 are 0x2710 = 10000, which at the money scale of 100 stands for 100.00.
    EXPECT_EQ(rec(1020, "10 27").asMoney(), Amount(100, 10000));
    EXPECT_EQ(rec(1020, "10 27").asMoney().scale(), 100u);
    EXPECT_EQ(Tlv().setMoney(1020, Amount::money(1250)).value, hex("E2 04"));
}

// The first byte is the number of decimals and the rest is the value without its point. Scale
// 100000 with value 150000, that is 1.5, gives 05 and then 0x0249F0 low byte first.
TEST(TlvFvln, PointByteThenMantissa) {
    EXPECT_EQ(Tlv().setFvln(1023, Amount(100, 1250)).value, hex("02 E2 04"));
    EXPECT_EQ(Tlv().setFvln(1023, Amount(100000, 150000)).value, hex("05 F0 49 02"));
    EXPECT_EQ(Tlv().setFvln(1023, Amount(1, 3)).value, hex("00 03"));
    EXPECT_EQ(Tlv().setFvln(1023, Amount(100000, 0)).value, hex("05 00"));

    // A missing mantissa is a valid zero, but a missing or bad point byte is an error, and the
    // scale then falls back to 100 while the mantissa is still read. Nine decimals are the most
    // allowed: 10 to the ninth fits in 32 bits, 10 to the tenth does not.
    struct Case {
        const char* hex;
        std::uint32_t scale;
        std::int64_t value;
        bool ok;
    } cases[] = {
        {"02 E2 04", 100, 1250, true},
        {"05 F0 49 02", 100000, 150000, true},
        {"03 01", 1000, 1, true},
        {"00 07", 1, 7, true},
        {"05", 100000, 0, true},
        {"09 01", 1000000000, 1, true},
        {"", 100, 0, false},
        {"80 05", 100, 5, false},  // point byte above 127 keeps the default scale
        {"0A 05", 100, 5, false},  // ten decimals do not fit a 32-bit scale
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        const Amount a = rec(1023, c.hex).asFvln(&ok);
        EXPECT_EQ(a.scale(), c.scale) << c.hex;
        EXPECT_EQ(a.value(), c.value) << c.hex;
        EXPECT_EQ(ok, c.ok) << c.hex;
    }
}

// ---------------------------------------------------------------- taxpayer numbers

TEST(TlvInn, AlwaysTwelveCharacters) {
    // The field has a fixed width of 12: a 10-digit number gets two spaces, and a number that
    // fails the check is replaced by twelve zeros. The input is not trimmed first, so one trailing
    // space is enough to lose the number.
    struct Case {
        const char* in;
        const char* written;
    } cases[] = {
        {"1234567894", "1234567894  "},
        {"123456789047", "123456789047"},
        {"1234567895", "000000000000"},     // wrong check digit
        {"", "000000000000"},
        {"1234567894 ", "000000000000"},    // not valid unchanged
        {"12345678941", "000000000000"},
    };
    for (const auto& c : cases) {
        const Tlv t = Tlv().setInn(tag::kUserInn, c.in);
        EXPECT_EQ(t.tag, tag::kUserInn);
        EXPECT_EQ(t.value, c.written) << c.in;
    }
}

TEST(TlvTags, NamesAreKnownForUsedTagsOnly) {
    EXPECT_EQ(tag::name(tag::kUserInn), "user INN");
    EXPECT_EQ(tag::name(1077), "fiscal sign of document");
    // An unknown tag gives an empty name and no error, so callers that print names must allow for
    // an empty one.
    EXPECT_TRUE(tag::name(4242).empty());
    EXPECT_TRUE(tag::name(0).empty());
}

}  // namespace
