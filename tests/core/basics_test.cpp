/*
 * These tests pin down the low-level helpers the rest of the program builds on: checksums, CP866
 * conversion, little-endian fields, hex text, shell quoting and the sandbox platform. Where
 * possible a result is held against an independent form, such as a slow reference calculation, a
 * literal converted at compile time or a round trip. The sandbox test works in a temporary
 * directory, and its second half depends on the clock setting left there by the first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/bytes.h"
#include "base/cp866.h"
#include "base/crc.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

using namespace cp866::literals;

// For empty input crc16 returns its start value, 0xFFFF, unchanged, while crc32 gives 0.
TEST(Crc, CheckValues) {
    EXPECT_EQ(crc::crc16("123456789"), 0x29B1);
    EXPECT_EQ(crc::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc::crc16(""), 0xFFFF);
    EXPECT_EQ(crc::crc32(""), 0u);
}

namespace {

// The bit-by-bit definition of CRC-16/CCITT-FALSE, against which the fast
// table form is held.
std::uint16_t crc16BitByBit(std::string_view data, std::uint16_t c) {
    for (char ch : data) {
        // The cast to an unsigned byte comes first, since a negative char would set the upper bits
        // too. Starting at 0, byte 0x01 gives 0x0100; seven shifts make it 0x8000, and the eighth
        // drops the top bit and leaves 0x1021.
        c = static_cast<std::uint16_t>(c ^ (static_cast<std::uint8_t>(ch) << 8));
        for (int b = 0; b < 8; ++b) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
    }
    return c;
}

}  // namespace

TEST(Crc, Crc16AgreesWithTheDefinitionAtEveryLengthAndStart) {
    // Every length around the eight-byte steps, every byte value, a start in
    // the middle of a frame (a running CRC) as well as the initial one.
    std::string data;
    // Because 151 is odd, the first 256 steps produce each byte value once; the other 44 make the
    // data longer than one full cycle.
    for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
    for (std::size_t len = 0; len <= data.size(); ++len)
        for (std::uint16_t init : {std::uint16_t{0xFFFF}, std::uint16_t{0}, std::uint16_t{0x1D0F}}) {
            // Pieces are taken from the end, so a new length also means a new start address, and
            // the fast form meets differing alignments.
            const std::string_view piece = std::string_view(data).substr(data.size() - len);
            ASSERT_EQ(crc::crc16(piece, init), crc16BitByBit(piece, init)) << "length " << len << " init " << init;
        }
}

TEST(Cp866, LiteralsAndRuntimeAgree) {
    // Three Cyrillic letters are six bytes in UTF-8 but three in CP866, so the size check proves
    // the conversion happens at compile time.
    constexpr auto inn = "ИНН"_cp866;
    static_assert(inn.size() == 3);
    EXPECT_EQ(inn, std::string("\x88\x8D\x8D"));
    EXPECT_EQ("Ёё№ a"_cp866, std::string("\xF0\xF1\xFC a"));
    EXPECT_EQ(cp866::fromUtf8("РН ККТ"), std::string("РН ККТ"_cp866));
    EXPECT_EQ(cp866::toUtf8("КВИТАНЦИЯ"_cp866), "КВИТАНЦИЯ");
    EXPECT_EQ(cp866::fromUtf8("€x"), "?x");  // no CP866 form
    EXPECT_EQ(cp866::fromUtf8("\xD0"), "?");   // truncated sequence
}

TEST(Cp866, EveryHighByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(cp866::fromUtf8(cp866::toUtf8(one)), one) << b;
    }
}

// The fields follow each other without padding, at offsets 0, 2 and 6, for 14 bytes in all.
TEST(Bytes, LittleEndianAndHex) {
    Bytes b;
    le::put16(b, 0x1234);
    le::put32(b, 0xA1B2C3D4u);
    le::put64(b, 0x0102030405060708ull);
    EXPECT_EQ(toHex(b), "3412D4C3B2A10807060504030201");
    EXPECT_EQ(le::get16(b, 0), 0x1234);
    EXPECT_EQ(le::get32(b, 2), 0xA1B2C3D4u);
    EXPECT_EQ(le::get64(b, 6), 0x0102030405060708ull);
    Bytes back;
    // Blanks and colons between digits are skipped and small letters accepted. An odd number of
    // digits or a character that is not hex is refused.
    ASSERT_TRUE(fromHex("34 12:d4", back));
    EXPECT_EQ(back, b.substr(0, 3));
    EXPECT_FALSE(fromHex("123", back));
    EXPECT_FALSE(fromHex("zz", back));
}

TEST(Platform, SandboxKeepsPathsAndClockInsideItsDirectory) {
    testsupport::TempDir tmp;
    const auto dir = tmp.path();
    {
        auto p = platform::makeSandboxPlatform(dir.string());
        EXPECT_EQ(p->paths().nvFile("CASHIERS"), (dir / "nv/CASHIERS").string());
        EXPECT_EQ(p->paths().hostPort, (dir / "dev/ttyGS0").string());
        const std::time_t before = p->now();
        ASSERT_TRUE(p->setClock(before - 86400 * 365));
        EXPECT_LE(std::llabs(static_cast<long long>(p->now() - (before - 86400 * 365))), 2);
    }
    // A new sandbox on the same directory sees the same (battery-backed) clock.
    auto again = platform::makeSandboxPlatform(dir.string());
    const std::time_t real = std::time(nullptr);
    // The clock was set back 365 days. A limit of 300 leaves ample room, yet a sandbox that had
    // forgotten the setting would still fail.
    EXPECT_LT(again->now(), real - 86400 * 300);
}

TEST(Platform, ShellQuote) {
    EXPECT_EQ(platform::shellQuote("a b"), "'a b'");
    // A single quote can't stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again.
    EXPECT_EQ(platform::shellQuote("it's"), "'it'\\''s'");
}
