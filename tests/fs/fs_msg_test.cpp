/*
 * Turns FS requests and answers into frames, parses them back and compares the results with fixed
 * values, with no device involved. A frame is the start byte 04, a two-byte little-endian length,
 * the code, the data and a two-byte CRC; FsReq and FsRep both read it. Tables pin parse statuses,
 * answer codes and data lengths, and further tests cover the byte-by-byte collector, the date
 * encoding and the hex dump.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace std::string_literals;

#include "base/bytes.h"
#include "fs/fs_msg.h"
#include "base/hex_dump.h"
#include "fs_answers.h"

namespace {

Bytes hex(std::string_view h) {
    Bytes b;
    EXPECT_TRUE(fromHex(h, b)) << h;
    return b;
}

class FsDates : public ::testing::Test {
protected:
    void SetUp() override {
        // POSIX TZ offsets run backwards, so MSK-3 means UTC+3. It names no daylight rule, and
        // tzset makes the C library take up the new value before local times are computed.
        setenv("TZ", "MSK-3", 1);
        tzset();
    }
};

std::time_t local(int y, int mo, int d, int h, int mi) { return fstest::localTime(y, mo, d, h, mi); }

}  // namespace

TEST(FsFrame, StatusRequestSerialisesAndParsesBack) {
    const FsReq req(fs::cmd::Status);
    EXPECT_TRUE(req.isValid());
    EXPECT_EQ(toHex(req.toFrame()), "04010030FFCD");

    FsRep rep(req.toFrame());
    EXPECT_EQ(rep.status, 0);
    EXPECT_EQ(rep.code, 0x30);
    EXPECT_FALSE(rep.hasData());
}

TEST(FsFrame, DataRoundTripsBothWays) {
    const Bytes data = hex("0102030405");
    const FsRep out = FsRep::make(0x80 | fs::ans::NoData, data);
    const Bytes frame = out.toFrame();
    ASSERT_EQ(frame.size(), data.size() + 6);
    // The length counts the code and data, but not the start byte, itself or the CRC: five data
    // bytes give length 6 and a frame of 11.
    EXPECT_EQ(le::get16(frame, 1), data.size() + 1);

    // Device side: the same bytes read as a request.
    FsReq asReq;
    EXPECT_EQ(asReq.fromFrame(frame), 0);
    EXPECT_EQ(asReq.code, 0x88);
    EXPECT_EQ(asReq.data, data);
}

TEST(FsFrame, ParseStatuses) {
    const Bytes good = FsReq(0x31, hex("AABB")).toFrame();
    Bytes badCrc = good;
    badCrc.back() = static_cast<char>(badCrc.back() ^ 0x01);
    Bytes longer = good + "\x00"s;
    // Too few bytes give 2, a wrong start 1, a length that disagrees with the size 3, a wrong CRC
    // 4. Length 3 needs 3 + 5 = 8 bytes, so seven fail. Code and data are already filled when the
    // CRC fails, so status 4 still carries them.
    struct Case {
        const char* name;
        Bytes frame;
        int status;
        int code;     // code after parsing (starts at 0x7F)
        Bytes data;
    } cases[] = {
        {"five bytes", hex("0401003000"), 2, 0x7F, {}},
        {"empty", {}, 2, 0x7F, {}},
        {"no start", hex("05010030FFCD"), 1, 0x7F, {}},
        {"length says 3, 7 bytes", hex("04030030AABBCC"), 3, 0x7F, {}},
        {"one byte more than announced", longer, 3, 0x7F, {}},
        {"bad crc keeps code and data", badCrc, 4, 0x31, hex("AABB")},
        {"good", good, 0, 0x31, hex("AABB")},
    };
    for (const auto& c : cases) {
        FsRep rep;
        // Old data must go even when parsing stops early, or a failed parse would show bytes of an
        // earlier answer.
        rep.data = "stale";
        EXPECT_EQ(rep.fromFrame(c.frame), c.status) << c.name;
        EXPECT_EQ(rep.status, c.status) << c.name;
        EXPECT_EQ(rep.code, c.code) << c.name;
        EXPECT_EQ(rep.data, c.data) << c.name;
    }
}

TEST(FsFrame, DefaultsAreNeverValid) {
    const FsReq req;
    EXPECT_EQ(req.code, 0x7F);
    EXPECT_FALSE(req.isValid());
    const FsRep rep;
    EXPECT_EQ(rep.code, 0x7F);
    EXPECT_EQ(rep.status, 255);
    EXPECT_FALSE(rep.isValid());
}

TEST(FsFrame, AnswerCodesAndResults) {
    // The top bit is dropped first: 0x85 becomes answer 5 and result 0x500 + 5 = 0x505. Codes
    // outside the known set become 0x7F. 0x3E is special: a valid answer whose result is still
    // FsUnknownAnswer.
    struct Case {
        int raw;
        int answer;
        rc::Code result;
    } cases[] = {
        {0x00, 0x00, rc::Ok},
        {0x80, 0x00, rc::Ok},
        {0x01, 0x01, 0x501},
        {0x85, 0x05, 0x505},
        {0x08, 0x08, 0x508},
        {0x0E, 0x0E, 0x50E},
        {0x0F, 0x7F, rc::FsUnknownAnswer},
        {0x13, 0x7F, rc::FsUnknownAnswer},
        {0x1A, 0x7F, rc::FsUnknownAnswer},
        {0x1F, 0x7F, rc::FsUnknownAnswer},
        {0x24, 0x24, 0x524},
        {0x31, 0x7F, rc::FsUnknownAnswer},
        {0x3C, 0x3C, 0x53C},
        {0x3D, 0x7F, rc::FsUnknownAnswer},
        {0x3E, 0x3E, rc::FsUnknownAnswer},
        {0xBE, 0x3E, rc::FsUnknownAnswer},
        {0x7F, 0x7F, rc::FsUnknownAnswer},
        {0xFF, 0x7F, rc::FsUnknownAnswer},
    };
    for (const auto& c : cases) {
        FsRep rep(FsRep::make(static_cast<std::uint8_t>(c.raw)).toFrame());
        EXPECT_EQ(rep.answerCode(), c.answer) << std::hex << c.raw;
        EXPECT_EQ(rep.coreResult(), c.result) << std::hex << c.raw;
        EXPECT_EQ(rep.isValid(), c.answer != 0x7F) << std::hex << c.raw;
    }
}

TEST(FsFrame, KnownSetHasThirtyFiveCodes) {
    int n = 0;
    // The counter is an int because a uint8_t would wrap after 255 and never end the loop; each
    // true adds 1.
    for (int c = 0; c < 256; ++c) n += fs::ans::isKnown(static_cast<std::uint8_t>(c));
    EXPECT_EQ(n, 35);
}

TEST(FsFrame, DamagedFrameIsNotValidEvenWithKnownCode) {
    Bytes frame = FsRep::make(0).toFrame();
    // Without data the CRC starts at offset 4, so code 0 stays intact and only the status can make
    // the answer invalid.
    frame[4] = static_cast<char>(frame[4] ^ 0xFF);
    FsRep rep(frame);
    EXPECT_EQ(rep.status, 4);
    EXPECT_FALSE(rep.isValid());
}

TEST(FsRequest, DataLengthRules) {
    // The rule depends on the code: 0x11 takes exactly 5 bytes, 0x07 takes 1 but not 0, and 0xA3
    // takes 52 or 56 but not 54, so a plain range check would not do.
    struct Case {
        int code;
        std::size_t len;
        bool ok;
    } cases[] = {
        {0x11, 4, false}, {0x11, 5, true},   {0x11, 6, false},
        {0xA3, 51, false}, {0xA3, 52, true}, {0xA3, 54, false}, {0xA3, 56, true}, {0xA3, 57, false},
        {0x02, 0, false},  {0x02, 5, false}, {0x00, 0, false},  {0x03, 1, false},
        {0x7F, 0, false},  {0x30, 0, true},  {0x30, 100, true},
        {0x07, 0, false},  {0x07, 1, true},  {0x07, 3000, true},
        {0x05, 25, true},  {0x05, 24, false},
        {0x16, 11, true},  {0x16, 10, false},
        {0x36, 1, true},   {0x36, 0, false},
        {0x40, 4, true},   {0x40, 3, false}, {0x45, 4, true},   {0x46, 0, true},
        {0x44, 0, true},   {0x44, 3, true},
        {0xA2, 2, true},   {0xA2, 1, false},
        {0xB7, 0, false},  {0xB7, 9, true},  {0xBA, 0, true},   {0xBC, 4, true},
        {0xD0, 5, true},   {0xD7, 1, true},  {0xD7, 2, false},  {0xD2, 1, false},
        {0x34, 0, false},  {0x37, 0, false}, {0x3E, 0, false},  {0xA7, 0, true},
        {0xA7, 1, false},
        {0xFF, 0, false},
    };
    for (const auto& c : cases) {
        const FsReq req(static_cast<std::uint8_t>(c.code), Bytes(c.len, 'x'));
        EXPECT_EQ(req.isValid(), c.ok) << std::hex << c.code << " len " << std::dec << c.len;
    }
}

TEST(FsFrameCollector, SkipsNoiseAndStopsAtAnnouncedLength) {
    const Bytes frame = hex("0403000001020304AA");  // L = 3: complete after 8 bytes
    fs::FrameCollector col;
    const Bytes stream = hex("FF0055") + frame;
    std::size_t used = 0;
    for (; used < stream.size(); ++used)
        if (col.push(static_cast<std::uint8_t>(stream[used]))) break;
    // The break skips the increment, so used is the index of the completing byte: three noise
    // bytes plus offset 7 make 10. The trailing AA is not pushed by the loop.
    EXPECT_EQ(used, 3 + 7u);
    EXPECT_EQ(col.frame(), frame.substr(0, 8));
    // The next byte starts over and is skipped unless it is a start byte.
    EXPECT_FALSE(col.push(0xAA));
    EXPECT_FALSE(col.started());
}

TEST_F(FsDates, DateTimeEncodings) {
    const std::time_t t = local(2024, 3, 7, 13, 45);
    // One binary byte each for year - 2000, month, day, hour and minute: 2024 is 0x18 and 13:45 is
    // 0D 2D.
    EXPECT_EQ(toHex(encodeFsDateTime(t)), "180307" "0D2D");
    EXPECT_EQ(toHex(encodeFsDateTime(t + 59)), "180307" "0D2D");  // seconds dropped
    EXPECT_EQ(decodeFsDateTime(encodeFsDateTime(t + 59)), t);
    EXPECT_EQ(toHex(encodeFsDate(t)), "180307");
    EXPECT_EQ(decodeFsDate(hex("180307")), local(2024, 3, 7, 0, 0));

    // Failure is reported as 0, for a wrong size as well as for a field out of range.
    struct Bad {
        const char* name;
        Bytes bytes;
    } badTimes[] = {
        {"four bytes", hex("18030700")},
        {"six bytes", hex("180307000000")},
        {"zero time", hex("0000000000")},
        {"month 13", hex("180D010000")},
        {"hour 24", hex("1803071800")},
    };
    for (const auto& b : badTimes) EXPECT_EQ(decodeFsDateTime(b.bytes), 0) << b.name;
    EXPECT_EQ(decodeFsDate(hex("1803")), 0);
    EXPECT_EQ(decodeFsDate(hex("18030700")), 0);
    EXPECT_EQ(decodeFsDate(hex("000000")), 0);
}

TEST_F(FsDates, TimesUpToYear2000EncodeAsZeros) {
    // Times in 2000 lose their month, day and time too, not just the year byte, and all-zero bytes
    // decode to 0, so such times do not survive a round trip.
    const Bytes zeros(5, '\0');
    EXPECT_EQ(encodeFsDateTime(local(1999, 6, 1, 12, 0)), zeros);
    EXPECT_EQ(encodeFsDateTime(local(2000, 12, 31, 23, 59)), zeros);
    EXPECT_EQ(encodeFsDateTime(0), zeros);
    EXPECT_EQ(toHex(encodeFsDateTime(local(2001, 1, 1, 0, 0))), "0101010000");
}

TEST(HexDump, GroupsOfEightLinesOfSixteen) {
    EXPECT_EQ(hexDump(""), "");
    EXPECT_EQ(hexDump("\x04\x01\x00\x30"s), "04 01 00 30 ");
    Bytes b;
    // The cast keeps the low byte, so i = 16 gives 0x110 and prints as 10. The seventeenth byte
    // forces a second line.
    for (int i = 0; i < 17; ++i) b.push_back(static_cast<char>(i * 0x11));
    EXPECT_EQ(hexDump(b),
              "00 11 22 33 44 55 66 77  88 99 AA BB CC DD EE FF  \n"
              "10 ");
}
