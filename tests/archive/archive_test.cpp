// Archive documents: decoding the storage's find-document and
// registration-result answers, and the printed copies. Expected lines are
// written from the documented layouts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/cp866.h"
#include "fs/fs_archive.h"
#include "fs/fs_driver.h"
#include "fs/fs_msg.h"

using namespace cp866::literals;

namespace {

// Short names for the style bits that block() hands to PrintStyle::set; they combine with |, as in
// signBlock.
constexpr std::uint32_t kLeft = PrintStyle::kLeftBit;
constexpr std::uint32_t kRight = PrintStyle::kRightBit;
constexpr std::uint32_t kCentre = PrintStyle::kCentreBit;
constexpr std::uint32_t kBold = PrintStyle::kBoldBit;

// Fixes the time zone before each test, because the expected times come from mktime, which reads
// local time.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // POSIX counts the offset westwards, so "MSK-3" means UTC+3, and it has no summer-time
        // rule. The variable stays set for the whole process; tzset makes the C library take it up
        // at once.
        setenv("TZ", "MSK-3", 1);
        tzset();
    }
};

// The expected time stamp for a local date and time, with seconds at zero. It depends on the zone
// set in SetUp.
std::time_t at(int y, int mo, int d, int h, int mi) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_isdst = 0;
    return std::mktime(&tm);
}

// Four bytes, lowest first: 17 becomes 11 00 00 00 in hex.
Bytes le32(std::uint32_t v) {
    Bytes b;
    le::put32(b, v);
    return b;
}
Bytes le16(std::uint16_t v) {
    Bytes b;
    le::put16(b, v);
    return b;
}
// Fills a text up to its fixed field width with spaces. resize also cuts, so a text longer than n
// would lose its end without notice.
Bytes pad(std::string_view s, std::size_t n) {
    Bytes b(s);
    b.resize(n, ' ');
    return b;
}
// The five-byte date-time: year less 2000, month, day, hour, minute, one binary byte each.
// 12.03.2026 14:05 is 1A 03 0C 0E 05 in hex. Years outside 2000 to 2255 do not fit the byte.
Bytes dt(int y, int mo, int d, int h, int mi) {
    return Bytes{static_cast<char>(y - 2000), static_cast<char>(mo), static_cast<char>(d), static_cast<char>(h),
                 static_cast<char>(mi)};
}

// Date-time 12.03.2026 14:05, the given number and sign.
Bytes head(std::uint32_t number, std::uint32_t sign) { return dt(2026, 3, 12, 14, 5) + le32(number) + le32(sign); }
// INN and registration number.
Bytes owner() { return pad("7701234567", 12) + pad("0000000001012345", 20); }
// A find-document answer: the type byte, the acknowledgement byte (1 or 0), then the fields. The
// field lengths named in the tests leave out these two bytes.
Bytes found(std::uint8_t type, bool ack, BytesView fields) {
    return Bytes{static_cast<char>(type), static_cast<char>(ack ? 1 : 0)} + Bytes(fields);
}

// Builds an expected block. The lines are copied into Bytes before the call returns, so callers
// may pass views of temporaries such as the result of tab().
PrintBuffer block(std::uint32_t font, std::uint32_t bits, std::initializer_list<std::string_view> lines) {
    PrintStyle s;
    s.setFont(font);
    s.set(bits);
    return PrintBuffer(std::vector<Bytes>(lines.begin(), lines.end()), s);
}
// A two-column line. Comparisons see the tab itself, since blocks() is checked before any
// rendering.
Bytes tab(std::string_view l, std::string_view r) { return Bytes(l) + "\t" + Bytes(r); }

// Dumps blocks as text for failure messages: font and style word first, then the lines, still in
// CP866 bytes.
std::string printable(const std::vector<PrintBuffer>& blocks) {
    std::string out;
    for (const auto& b : blocks) {
        out += "[font " + std::to_string(b.style.font()) + " word " + std::to_string(b.style.word()) + "]\n";
        for (const auto& l : b.lines) out += l + "\n";
    }
    return out;
}

// The macro splits its arguments at commas outside parentheses, so an expected vector written in
// place with braces must be wrapped in parentheses. Both dumps are built only when the comparison
// fails.
#define EXPECT_BLOCKS(actual, expected) \
    EXPECT_EQ(actual, expected) << printable(actual) << "---- expected\n" << printable(expected)

// The closing block with the fiscal sign. The caller passes the digits already padded to ten, so
// the zero padding is checked against a literal and not computed here.
PrintBuffer signBlock(std::string_view digits) {
    const Bytes line = Bytes("ФП"_cp866) + " " + Bytes(digits);
    return block(3, kCentre | kBold, {line});
}

}  // namespace

// Type and exact length together decide whether a document is made; a wrong length, a blank owner
// field or an unknown type must give an empty result.
TEST_F(ArchiveTest, FindDocumentAnswersByKindAndSize) {
    struct Case {
        const char* what;
        std::uint8_t type;
        // What follows the type and acknowledgement bytes; found() puts those in front.
        Bytes fields;
        // False when the factory must return an empty result.
        bool made;
    };
    // head() is 13 bytes and owner() 32, which gives the accepted lengths: shift reports 13+2=15,
    // receipts 13+1+5=19, calculation state 13+4+3=20, storage close 13+32=45. A registration has
    // 47 (1.05) or 60 (1.2) bytes, a re-registration 48, 60 or 64. So 48 is refused for type 1 and
    // accepted for type 11, and 47 the other way round.
    const Case cases[] = {
        {"shift open", 2, head(5, 1) + le16(3), true},
        {"shift open one byte short", 2, (head(5, 1) + le16(3)).substr(0, 14), false},
        {"shift close one byte long", 5, head(5, 1) + le16(3) + "x", false},
        {"receipt", 3, head(5, 1) + Bytes("\x01", 1) + Bytes(5, '\0'), true},
        {"strict form correction", 41, head(5, 1) + Bytes("\x01", 1) + Bytes(5, '\0'), true},
        {"receipt of 18", 3, head(5, 1) + Bytes("\x01", 1) + Bytes(4, '\0'), false},
        {"calculation state", 21, head(5, 1) + le32(2) + Bytes("\x1a\x03\x01", 3), true},
        {"storage close", 6, head(5, 1) + owner(), true},
        {"storage close without INN", 6, head(5, 1) + Bytes(12, ' ') + pad("1", 20), false},
        {"storage close without reg. number", 6, head(5, 1) + pad("1", 12) + Bytes(19, ' ') + Bytes(1, '\0'), false},
        {"registration 1.05", 1, head(1, 1) + owner() + Bytes("\x01\x00", 2), true},
        {"registration 1.2", 1, head(1, 1) + owner() + Bytes("\x01\x00\x00", 3) + pad("7704211201", 12), true},
        {"registration of 48", 1, head(1, 1) + owner() + Bytes("\x01\x00\x00", 3), false},
        {"re-registration 48", 11, head(1, 1) + owner() + Bytes("\x01\x00\x02", 3), true},
        {"re-registration 60", 11, head(1, 1) + owner() + Bytes("\x01\x00\x00", 3) + pad("7704211201", 12), true},
        {"re-registration 64", 11, head(1, 1) + owner() + Bytes("\x01\x00\x00", 3) + pad("7704211201", 12) + le32(1), true},
        {"re-registration 47", 11, head(1, 1) + owner() + Bytes("\x01\x00", 2), false},
        {"unknown type 7", 7, head(5, 1) + le16(3), false},
        {"unknown type 0", 0, head(5, 1) + le16(3), false},
    };
    for (const Case& c : cases) {
        // Names the table row in the output of a failing check.
        SCOPED_TRACE(c.what);
        const FsArchiveDocument d = makeArchiveDocument(found(c.type, true, c.fields), {});
        // The cast is needed because the comparison is with a bool. ASSERT ends the whole test
        // here, so the rows after a wrong one are not run.
        ASSERT_EQ(static_cast<bool>(d), c.made);
        // A refused answer has no document to look into.
        if (!d) continue;
        EXPECT_EQ(d->docType, c.type);
        EXPECT_TRUE(d->ticketReceived);
        EXPECT_EQ(d->dateTime, at(2026, 3, 12, 14, 5));
        // The raw data keeps the whole answer, type and acknowledgement bytes included.
        EXPECT_EQ(d->rawData, found(c.type, true, c.fields));
        EXPECT_FALSE(d->fromRegistrationRead);
    }
    // Too short for any kind: a type and acknowledgement byte with no fields, then nothing at all.
    EXPECT_FALSE(makeArchiveDocument("\x02\x01", {}));
    EXPECT_FALSE(makeArchiveDocument("", {}));
}

// Checks where each field sits and how wide it is, with values that a narrower or shifted read
// would get wrong.
TEST_F(ArchiveTest, FieldsOfEachKind) {
    const auto open = makeArchiveDocument(found(2, false, head(7, 0xA1B2C3D4) + le16(300)), {});
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->ticketReceived);
    EXPECT_EQ(open->documentNumber, 7u);
    EXPECT_EQ(open->fiscalSign, 0xA1B2C3D4u);
    // 300 is stored as 2C 01, so both bytes and their order count.
    EXPECT_EQ(open->shiftNumber(), 300);
    // A kind without a total reports zero money.
    EXPECT_EQ(open->total(), Amount::money(0));

    // Total: 5-byte little-endian kopecks.
    const auto receipt = makeArchiveDocument(found(31, true, head(9, 1) + Bytes("\x02", 1) + Bytes("\x01\x00\x00\x00\x01", 5)), {});
    ASSERT_TRUE(receipt);
    // A cast to a reference throws std::bad_cast on a wrong class, so each such cast also checks
    // which class the factory made.
    const auto& check = dynamic_cast<const FsArchiveReportCheck&>(*receipt);
    // Type 31 is a correction but not a strict form; both flags come from the type, not from the
    // fields.
    EXPECT_EQ(check.isCorrection, 1);
    EXPECT_EQ(check.isBso, 0);
    EXPECT_EQ(check.operationType, 2);
    // The bytes 01 00 00 00 01 make 1 + 2^32 = 4294967297 kopecks, a value that is lost if the
    // fifth byte is dropped.
    EXPECT_EQ(receipt->total(), Amount::money(0x0100000001LL));
    // A receipt's fields hold no shift number, so the common accessor gives 0.
    EXPECT_EQ(receipt->shiftNumber(), 0);

    // A count of 70000 needs more than 16 bits. The three date bytes 1A 02 1C are 28.02.2026 and
    // are read as local midnight.
    const auto state = makeArchiveDocument(found(21, true, head(9, 1) + le32(70000) + Bytes("\x1a\x02\x1c", 3)), {});
    ASSERT_TRUE(state);
    const auto& s = dynamic_cast<const FsArchiveReportCycleState&>(*state);
    EXPECT_EQ(s.pendingCount, 70000u);
    EXPECT_EQ(s.firstPendingDate, at(2026, 2, 28, 0, 0));

    // Texts lose their padding; an OFD INN of zeros means no OFD.
    const auto reg = makeArchiveDocument(
        found(1, true, head(1, 2) + pad("  7701234567", 12) + pad("0000000001012345", 19) + Bytes(1, '\0') +
                           "\x05\x22\x41" + Bytes(12, '0')),
        {});
    ASSERT_TRUE(reg);
    const auto& r = dynamic_cast<const FsArchiveRegReport&>(*reg);
    EXPECT_EQ(r.inn, "7701234567");
    EXPECT_EQ(r.regNumber, "0000000001012345");
    // The three bytes after the owner fields are, in order, the tax systems, the work mode and the
    // extended mode.
    EXPECT_EQ(r.taxSystems, 0x05);
    EXPECT_EQ(r.workMode, 0x22);
    EXPECT_EQ(r.extendedMode, 0x41);
    EXPECT_EQ(r.ofdInn, "");
    // The 60-byte layout, with extended mode and OFD INN, is format 4; the shorter ones are format
    // 2.
    EXPECT_EQ(r.formatVersion, 4);

    // 13+32+3=48 bytes: the old layout, whose last byte is a single reason code. The 32-bit
    // reasons mask then stays 0.
    const auto old = makeArchiveDocument(found(11, true, head(1, 2) + owner() + Bytes("\x01\x00\x06", 3)), {});
    ASSERT_TRUE(old);
    const auto& o = dynamic_cast<const FsArchiveReRegReport&>(*old);
    EXPECT_EQ(o.formatVersion, 2);
    EXPECT_EQ(o.reasonCode, 6);
    EXPECT_EQ(o.reasons, 0u);

    const auto rereg = makeArchiveDocument(
        found(11, true, head(1, 2) + owner() + Bytes("\x01\x00\x00", 3) + pad("7704211201", 12) + le32(0x0B)), {});
    ASSERT_TRUE(rereg);
    const auto& n = dynamic_cast<const FsArchiveReRegReport&>(*rereg);
    // The four bytes after the OFD INN are the reasons mask, present only in the 64-byte form.
    EXPECT_EQ(n.reasons, 0x0Bu);
    EXPECT_EQ(n.ofdInn, "7704211201");
}

// Unlike a find-document answer, this one has no type or acknowledgement byte, and its document
// number and sign come last. Kind and format therefore have to follow from the length.
TEST_F(ArchiveTest, RegistrationResultCarriesNumberAndSignAtItsEnd) {
    const Bytes body105 = owner() + Bytes("\x01\x02", 2);
    const Bytes body12 = owner() + Bytes("\x01\x00\x01", 3) + pad("7704211201", 12);
    // The last eight bytes: document number 4, then the sign, both little-endian.
    const Bytes tail = le32(4) + le32(0x01020304);
    struct Case {
        const char* what;
        Bytes data;
        std::uint8_t type;
        std::uint8_t format;
        std::uint8_t reasonCode;
        std::uint32_t reasons;
    };
    // Total lengths, with 5 bytes of date and 8 of tail: 5+34+8=47 and 5+47+8=60 are
    // registrations; 48, with one reason byte, and 64, with a four-byte mask, are
    // re-registrations. The mask 0x80000001 uses the lowest and highest bits, so a cut or signed
    // read would show.
    const Case cases[] = {
        {"registration 1.05", dt(2026, 3, 12, 14, 5) + body105 + tail, 1, 2, 0, 0},
        {"registration 1.2", dt(2026, 3, 12, 14, 5) + body12 + tail, 1, 4, 0, 0},
        {"re-registration 1.05", dt(2026, 3, 12, 14, 5) + body105 + Bytes("\x03", 1) + tail, 11, 2, 3, 0},
        {"re-registration 1.2", dt(2026, 3, 12, 14, 5) + body12 + le32(0x80000001) + tail, 11, 4, 0, 0x80000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = makeRegistrationDocument(c.data, {"line"});
        ASSERT_TRUE(d);
        EXPECT_EQ(d->docType, c.type);
        EXPECT_TRUE(d->fromRegistrationRead);
        // Set although the answer carries no acknowledgement byte.
        EXPECT_TRUE(d->ticketReceived);
        EXPECT_EQ(d->formatVersion, c.format);
        EXPECT_EQ(d->documentNumber, 4u);
        EXPECT_EQ(d->fiscalSign, 0x01020304u);
        EXPECT_EQ(d->dateTime, at(2026, 3, 12, 14, 5));
        EXPECT_EQ(d->headerLines, std::vector<Bytes>{"line"});
        EXPECT_EQ(d->rawData, c.data);
        // Runs for all four rows, so a re-registration must be usable as a FsArchiveRegReport too.
        const auto& r = dynamic_cast<const FsArchiveRegReport&>(*d);
        EXPECT_EQ(r.inn, "7701234567");
        EXPECT_EQ(r.regNumber, "0000000001012345");
        // Only a re-registration has reasons; for type 1 the two reason columns are unused.
        if (c.type == 11) {
            const auto& rr = dynamic_cast<const FsArchiveReRegReport&>(*d);
            EXPECT_EQ(rr.reasonCode, c.reasonCode);
            EXPECT_EQ(rr.reasons, c.reasons);
        }
    }
    // The length is a valid 47, so the blank INN alone causes the refusal.
    EXPECT_FALSE(makeRegistrationDocument(dt(2026, 3, 12, 14, 5) + Bytes(12, ' ') + pad("1", 20) + Bytes("\x01\x02", 2) + tail, {}));
    // Two extra bytes make 49, a length that belongs to no layout.
    EXPECT_FALSE(makeRegistrationDocument(dt(2026, 3, 12, 14, 5) + body105 + "xx" + tail, {}));
    EXPECT_FALSE(makeRegistrationDocument("", {}));
    EXPECT_FALSE(makeRegistrationDocument("\x01", {}));
}

// Each table turns bits into names: one name per known bit, and nothing for a bit without one.
TEST_F(ArchiveTest, NameTables) {
    EXPECT_EQ(taxSystemNames(0x03), "ОСН, УСН доход"_cp866);
    // 0x05 is bits 0 and 2, so the name of bit 1 is skipped.
    EXPECT_EQ(taxSystemNames(0x05), "ОСН, УСН доход-расход"_cp866);
    EXPECT_EQ(taxSystemNames(0x3F), "ОСН, УСН доход, УСН доход-расход, ЕНВД, ЕСХН, ПАТЕНТ"_cp866);
    EXPECT_EQ(taxSystemNames(0), "");
    // Bits 6 and 7 have no tax system; the result is empty, with no stray separator.
    EXPECT_EQ(taxSystemNames(0xC0), "");

    // Bit n is printed as reason n+1: 0x0B has bits 0, 1 and 3, which gives 1, 2, 4.
    EXPECT_EQ(reasonList(0x0B), "1, 2, 4");
    EXPECT_EQ(reasonList(0x80000000u), "32");
    EXPECT_EQ(reasonList(0), "");

    EXPECT_TRUE(usageConditionLines(0).empty());
    // Four flags but three lines, as 0x1 has no text. The vector comparison also fixes the order,
    // which does not follow the flag values: here 0x200 comes before 0x2, while in
    // RegistrationCopies 0x40 comes before 0x200.
    EXPECT_EQ(usageConditionLines(0x2000 | 0x200 | 0x2 | 0x1),
              (std::vector<std::string>{std::string("ПРИНТЕР В АВТОМАТЕ"_cp866), std::string("ККТ ДЛЯ УСЛУГ"_cp866),
                                        std::string("СТРАХОВАНИЕ"_cp866)}));
    EXPECT_EQ(usageConditionLines(0x4 | 0x20 | 0x40 | 0x100 | 0x400 | 0x800 | 0x1000).size(), 7u);

    // Which mode bit makes which condition.
    struct Bit {
        // m is the work mode byte, x the extended mode byte.
        std::uint8_t m, x;
        std::uint32_t flag;
    };
    // Each row but the last two sets one bit. Those two set the bits that make no condition; work
    // mode bits 0x01, 0x02 and 0x04 are printed as mode lines instead, as RegistrationCopies
    // shows.
    const Bit bits[] = {{0x08, 0, 0x200}, {0x10, 0, 0x4},   {0x20, 0, 0x20},   {0, 0x01, 0x40},
                        {0, 0x02, 0x400}, {0, 0x04, 0x800}, {0, 0x08, 0x2},    {0, 0x10, 0x100},
                        {0, 0x20, 0x1000}, {0, 0x40, 0x2000}, {0x07, 0x80, 0}, {0xC0, 0, 0}};
    // The casts to int print the bytes as numbers; a uint8_t would be streamed as a character.
    for (const Bit& b : bits) EXPECT_EQ(usageFlagsFromModes(b.m, b.x), b.flag) << int(b.m) << " " << int(b.x);
}

// A copy has a centred header, a left-aligned body and the sign. The caller's header lines come
// before the request title.
TEST_F(ArchiveTest, ShiftReportCopies) {
    const auto open = makeArchiveDocument(found(2, true, head(17, 123) + le16(4)), {Bytes("ООО ТЕСТ"_cp866)});
    ASSERT_TRUE(open);
    // The sign 123 is padded with zeros to ten digits.
    const std::vector<PrintBuffer> expected{
        block(2, kCentre, {"ООО ТЕСТ"_cp866, "ЗАПРОС ФД ПО НОМЕРУ"_cp866, "Отчет об откр. см."_cp866}),
        block(2, kLeft,
              {"КВИТАНЦИЯ ОФД ПОЛУЧЕНА"_cp866, tab("ДАТА"_cp866, "12.03.2026 14:05"), tab("СМЕНА"_cp866, "4"),
               tab("ФД"_cp866, "17")}),
        signBlock("0000000123"),
    };
    EXPECT_BLOCKS(open->blocks(), expected);

    // Largest sign and shift number: 4294967295 fills all ten digits and must not turn negative.
    // With no header lines the request title comes first.
    const auto close = makeArchiveDocument(found(5, false, head(18, 4294967295u) + le16(65535)), {});
    ASSERT_TRUE(close);
    const std::vector<PrintBuffer> closeExpected{
        block(2, kCentre, {"ЗАПРОС ФД ПО НОМЕРУ"_cp866, "Отч. о закр. см."_cp866}),
        block(2, kLeft,
              {"КВИТАНЦИЯ ОФД НЕ ПОЛУЧЕНА"_cp866, tab("ДАТА"_cp866, "12.03.2026 14:05"), tab("СМЕНА"_cp866, "65535"),
               tab("ФД"_cp866, "18")}),
        signBlock("4294967295"),
    };
    EXPECT_BLOCKS(close->blocks(), closeExpected);

    // The rendered text is the blocks' text, without the finishing feed and cut.
    Bytes joined;
    for (const auto& b : open->blocks()) joined += b.render(false);
    EXPECT_EQ(open->render(), joined);
    // The header and body renderings are one block each; the sign block appears only in the full
    // rendering.
    EXPECT_EQ(open->renderHeader(), expected[0].render(false));
    EXPECT_EQ(open->renderBody(), expected[1].render(false));
}

// The four receipt types share one layout and differ only in the title. They print a total where
// shift reports print the shift number.
TEST_F(ArchiveTest, ReceiptCopiesNameTheirKind) {
    const struct {
        std::uint8_t type;
        std::string_view name;
    } kinds[] = {{3, "Кассовый чек"_cp866}, {4, "БСО"_cp866}, {31, "Чек коррекции"_cp866}, {41, "БСО коррекции"_cp866}};
    for (const auto& k : kinds) {
        // The total EE 34 00 00 00 is 0x34EE = 13550 kopecks, printed as 135.50.
        const auto d = makeArchiveDocument(found(k.type, true, head(30, 9) + Bytes("\x01", 1) + Bytes("\xEE\x34\x00\x00\x00", 5)), {});
        ASSERT_TRUE(d);
        const std::vector<PrintBuffer> expected{
            block(2, kCentre, {"ЗАПРОС ФД ПО НОМЕРУ"_cp866, Bytes(k.name)}),
            block(2, kLeft,
                  {"КВИТАНЦИЯ ОФД ПОЛУЧЕНА"_cp866, tab("ДАТА"_cp866, "12.03.2026 14:05"), tab("ИТОГ"_cp866, "135.50"),
                   tab("ФД"_cp866, "30")}),
            signBlock("0000000009"),
        };
        EXPECT_BLOCKS(d->blocks(), expected);
    }
}

TEST_F(ArchiveTest, CalculationStateAndStorageCloseCopies) {
    // Three documents are pending, the first since 1A 01 05, which is printed as 05.01.2026.
    const auto state = makeArchiveDocument(found(21, false, head(40, 77) + le32(3) + Bytes("\x1a\x01\x05", 3)), {});
    ASSERT_TRUE(state);
    EXPECT_BLOCKS(state->blocks(),
                  (std::vector<PrintBuffer>{
                      block(2, kCentre, {"ЗАПРОС ФД ПО НОМЕРУ"_cp866, "Отчет о расч."_cp866}),
                      block(2, kLeft,
                            {"КВИТАНЦИЯ ОФД НЕ ПОЛУЧЕНА"_cp866, tab("ДАТА"_cp866, "12.03.2026 14:05"),
                             tab("НЕПЕРЕДАННЫХ ФД"_cp866, "3"), tab("ФД НЕ ПЕРЕДАНЫ С"_cp866, "05.01.2026"),
                             tab("ФД"_cp866, "40")}),
                      signBlock("0000000077"),
                  }));

    // This kind prints the registration number from owner() but not the INN.
    const auto close = makeArchiveDocument(found(6, true, head(41, 78) + owner()), {});
    ASSERT_TRUE(close);
    EXPECT_BLOCKS(close->blocks(),
                  (std::vector<PrintBuffer>{
                      block(2, kCentre, {"ЗАПРОС ФД ПО НОМЕРУ"_cp866, "Отч. о закр. ФН"_cp866}),
                      block(2, kLeft,
                            {"КВИТАНЦИЯ ОФД ПОЛУЧЕНА"_cp866, tab("ДАТА"_cp866, "12.03.2026 14:05"),
                             tab("РН ККТ"_cp866, "0000000001012345"), tab("ФД"_cp866, "41")}),
                      signBlock("0000000078"),
                  }));
}

// Mode lines, conditions of use and the OFD INN are separate blocks, each left out when it has
// nothing to print.
TEST_F(ArchiveTest, RegistrationCopies) {
    // FFD 1.2, encryption and automatic mode, services and excise goods.
    const auto reg = makeArchiveDocument(
        found(1, true, head(1, 5) + owner() + Bytes("\x03\x0D\x01", 3) + pad("7704211201", 12)), {});
    ASSERT_TRUE(reg);
    // Work mode 0x0D is 0x01, 0x04 and 0x08. The first two give the mode lines; 0x08 becomes
    // condition flag 0x200 (services), and extended mode 0x01 becomes 0x40 (excise goods).
    EXPECT_BLOCKS(reg->blocks(),
                  (std::vector<PrintBuffer>{
                      block(2, kCentre,
                            {"ЗАПРОС ФД ПО НОМЕРУ"_cp866, "Отчет о рег."_cp866, tab("ИНН"_cp866, "7701234567")}),
                      block(2, kLeft,
                            {"КВИТАНЦИЯ ОФД ПОЛУЧЕНА"_cp866, tab("ДАТА"_cp866, "12.03.2026 14:05"),
                             tab("РН ККТ"_cp866, "0000000001012345"), tab("ФД"_cp866, "1"),
                             tab("СНО"_cp866, "ОСН, УСН доход"_cp866)}),
                      block(2, kRight, {"ШФД"_cp866, "АВТ.РЕЖ"_cp866}),
                      block(2, kLeft, {"ПОДАКЦИЗНЫЕ ТОВАРЫ"_cp866, "ККТ ДЛЯ УСЛУГ"_cp866}),
                      block(2, kLeft, {tab("ИНН ОФД"_cp866, "7704211201")}),
                      signBlock("0000000005"),
                  }));

    // Autonomous: the mode is printed, and there is no OFD INN.
    const auto autonomous = makeArchiveDocument(
        found(1, false, head(1, 5) + owner() + Bytes("\x01\x03\x00", 3) + Bytes(12, '0')), {});
    ASSERT_TRUE(autonomous);
    // Work mode 0x03 is 0x01 and 0x02, yet the line for 0x02 is printed first. The INN of zeros
    // decodes to an empty text, so its block is missing.
    EXPECT_BLOCKS(autonomous->blocks(),
                  (std::vector<PrintBuffer>{
                      block(2, kCentre,
                            {"ЗАПРОС ФД ПО НОМЕРУ"_cp866, "Отчет о рег."_cp866, tab("ИНН"_cp866, "7701234567")}),
                      block(2, kLeft,
                            {"КВИТАНЦИЯ ОФД НЕ ПОЛУЧЕНА"_cp866, tab("ДАТА"_cp866, "12.03.2026 14:05"),
                             tab("РН ККТ"_cp866, "0000000001012345"), tab("ФД"_cp866, "1"),
                             tab("СНО"_cp866, "ОСН"_cp866)}),
                      block(2, kRight, {"АВТОНОМНО"_cp866, "ШФД"_cp866}),
                      signBlock("0000000005"),
                  }));

    // FFD 1.05 never prints conditions of use or the OFD INN.
    const auto old = makeArchiveDocument(found(1, true, head(1, 5) + owner() + Bytes("\x20\x38", 2)), {});
    ASSERT_TRUE(old);
    // Work mode 0x38 sets three condition bits (0x08, 0x10, 0x20), so the missing block comes from
    // the format, not from empty flags. No mode bit is set either, which leaves three blocks.
    EXPECT_BLOCKS(old->blocks(),
                  (std::vector<PrintBuffer>{
                      block(2, kCentre,
                            {"ЗАПРОС ФД ПО НОМЕРУ"_cp866, "Отчет о рег."_cp866, tab("ИНН"_cp866, "7701234567")}),
                      block(2, kLeft,
                            {"КВИТАНЦИЯ ОФД ПОЛУЧЕНА"_cp866, tab("ДАТА"_cp866, "12.03.2026 14:05"),
                             tab("РН ККТ"_cp866, "0000000001012345"), tab("ФД"_cp866, "1"),
                             tab("СНО"_cp866, "ПАТЕНТ"_cp866)}),
                      signBlock("0000000005"),
                  }));
}

// The reasons decide the title as well as the extra block: without any, even type 11 is printed
// under the registration title.
TEST_F(ArchiveTest, ReRegistrationCopies) {
    // Without reasons: exactly the registration's header.
    const auto none = makeArchiveDocument(
        found(11, true, head(9, 1) + owner() + Bytes("\x01\x00\x00", 3) + pad("7704211201", 12) + le32(0)), {});
    ASSERT_TRUE(none);
    const auto blocks = none->blocks();
    // Header, body, OFD INN and sign. The assertion comes first because the lines below index into
    // the vector.
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0], block(2, kCentre, {"ЗАПРОС ФД ПО НОМЕРУ"_cp866, "Отчет о рег."_cp866,
                                            tab("ИНН"_cp866, "7701234567")}));
    EXPECT_EQ(blocks[2], block(2, kLeft, {tab("ИНН ОФД"_cp866, "7704211201")}));

    // From the registration result, with reasons: no acknowledgement line,
    // the result title, and the reasons.
    const auto result = makeRegistrationDocument(
        dt(2026, 3, 12, 14, 5) + owner() + Bytes("\x01\x02\x00", 3) + Bytes(12, '0') + le32(0x0B) + le32(9) + le32(1),
        {Bytes("ООО ТЕСТ"_cp866)});
    ASSERT_TRUE(result);
    // The 64-byte result: mask 0x0B prints as 1, 2, 4, and work mode 0x02 gives the single mode
    // line.
    EXPECT_BLOCKS(result->blocks(),
                  (std::vector<PrintBuffer>{
                      block(2, kCentre,
                            {"ООО ТЕСТ"_cp866, "ЗАПРОС ИТОГОВ ФИСКАЛИЗАЦИИ"_cp866, "Отчет о перерег."_cp866,
                             tab("ИНН"_cp866, "7701234567")}),
                      block(2, kLeft,
                            {tab("ДАТА"_cp866, "12.03.2026 14:05"), tab("РН ККТ"_cp866, "0000000001012345"),
                             tab("ФД"_cp866, "9"), tab("СНО"_cp866, "ОСН"_cp866)}),
                      block(2, kRight, {"АВТОНОМНО"_cp866}),
                      block(2, kCentre, {tab("ИЗМ. СВЕД. О ККТ"_cp866, "1, 2, 4")}),
                      signBlock("0000000001"),
                  }));

    // The older single-byte reason.
    const auto old = makeArchiveDocument(found(11, true, head(9, 1) + owner() + Bytes("\x01\x00\x05", 3)), {});
    ASSERT_TRUE(old);
    const auto oldBlocks = old->blocks();
    // Header, body, reasons and sign; the 1.05 layout has no OFD INN block.
    ASSERT_EQ(oldBlocks.size(), 4u);
    EXPECT_EQ(oldBlocks[0].lines[1], "Отчет о перерег."_cp866);
    // The single byte is printed as a bit mask too: 5 has bits 0 and 2, so reasons 1 and 3.
    EXPECT_EQ(oldBlocks[2], block(2, kCentre, {tab("ИЗМ. СВЕД. О ККТ"_cp866, "1, 3")}));
}

// A ticket is 27 bytes: 5 of date-time, 18 of OFD sign, 4 of number.
TEST_F(ArchiveTest, TicketsDecodeAttachAndPrint) {
    // The explicit length is needed because the sign contains a zero byte, where a plain literal
    // would end.
    const Bytes sign("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x00\x10\x20\x30\x40\x50\x60\x70\x80\xFF", 18);
    const Bytes answer = dt(2026, 3, 13, 8, 30) + sign + le32(17);
    FsArchiveOfdTicket t;
    ASSERT_TRUE(FsArchiveOfdTicket::decode(answer, t));
    EXPECT_EQ(t.number, 17u);
    EXPECT_EQ(t.dateTime, at(2026, 3, 13, 8, 30));
    EXPECT_EQ(t.ofdSign, sign);
    // One byte short: decoding fails and also clears the ticket, so no sign from the earlier
    // success is left in it.
    EXPECT_FALSE(FsArchiveOfdTicket::decode(answer.substr(0, 26), t));
    EXPECT_TRUE(t.ofdSign.empty());

    // Fills the ticket again, since the failed call emptied it.
    ASSERT_TRUE(FsArchiveOfdTicket::decode(answer, t));
    const std::vector<PrintBuffer> ticket{
        block(2, kCentre, {Bytes("ООО ТЕСТ"_cp866)}),
        block(2, kLeft,
              {tab("", "13.03.2026 08:30"), tab("ФП"_cp866, "17"),
               tab("ФПО"_cp866, "0123456789ABCDEF001020304050607080FF")}),
    };
    // Printed alone, the ticket shows its number and the 18 sign bytes as 36 upper-case hex
    // digits.
    EXPECT_BLOCKS(ticketBlocks(t, {Bytes("ООО ТЕСТ"_cp866)}), ticket);

    // An attached ticket is printed after the sign only when acknowledged.
    auto doc = makeArchiveDocument(found(2, true, head(17, 123) + le16(4)), {});
    ASSERT_TRUE(doc);
    doc->attachTicket(t);
    // Attaching also copies the ticket's time into the document.
    EXPECT_EQ(doc->ticketTime, t.dateTime);
    auto blocks = doc->blocks();
    // The three blocks of a shift report plus two for the ticket.
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[3], block(3, kCentre, {"КВИТАНЦИЯ"_cp866}));
    // The attached form uses font 3 and leaves out the ticket number, which the separate print
    // shows.
    EXPECT_EQ(blocks[4], block(3, kLeft, {"13.03.2026 08:30", tab("ФПО"_cp866, "0123456789ABCDEF001020304050607080FF")}));
    // The ticket stays attached; clearing the flag alone must hide both of its blocks.
    doc->ticketReceived = false;
    EXPECT_EQ(doc->blocks().size(), 3u);
}
