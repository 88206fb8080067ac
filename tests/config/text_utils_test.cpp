#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/text_utils.h"
#include "base/cp866.h"

using namespace cp866::literals;
using namespace textutil;

namespace {

// Local time depends on TZ; each test that formats or parses pins it.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(LocalTime, FormatsInTheLocalZone) {
    ScopedTz tz("MSK-3");
    const std::time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
    struct Case { const char* format; const char* expected; };
    const Case cases[] = {
        {"%d.%m.%Y", "15.11.2023"},  // the date rolls over in UTC+3
        {"%H:%M:%S", "01:13:20"},
        {"'%Y-%m-%d %H:%M:%S'", "'2023-11-15 01:13:20'"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLocalTime(t, c.format), c.expected) << c.format;
}

TEST(LocalTime, ParseIsTheInverseOfFormat) {
    ScopedTz tz("MSK-3");
    const std::time_t t = 1700000000;
    EXPECT_EQ(parseLocalTime(formatLocalTime(t, "%d.%m.%Y %H:%M:%S"), "%d.%m.%Y %H:%M:%S"), t);
    // Surrounding blanks and NULs are trimmed before parsing.
    EXPECT_EQ(parseLocalTime(std::string(" 15.11.2023 01:13:20\0", 21), "%d.%m.%Y %H:%M:%S"), t);
    EXPECT_EQ(parseLocalTime("garbage", "%d.%m.%Y"), static_cast<std::time_t>(-1));
}

TEST(LocalTime, ParseHonoursSummerTime) {
    // mktime must decide the summer-time flag itself; a fixed flag would be
    // an hour off for one half of the year.
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(parseLocalTime("2023-07-01 12:00:00", "%Y-%m-%d %H:%M:%S"), 1688205600);  // 10:00 UTC
    EXPECT_EQ(parseLocalTime("2023-01-01 12:00:00", "%Y-%m-%d %H:%M:%S"), 1672570800);  // 11:00 UTC
}

TEST(Trim, RemovesBlanksAndNuls) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"  abc  ", "abc"},
        {std::string("\0\t a b \r\n\0", 9), "a b"},
        {"     ", ""},
        {"", ""},
        {std::string("x\0y", 3), std::string("x\0y", 3)},  // inner NUL kept
        {std::string(" \xA0\xE0 "), "\xA0\xE0"},          // CP866 letters are not blanks
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << toHex(c.in);
}

TEST(CaseMapping, WholeAlphabetsBothWays) {
    const std::string upper("ABCXYZАБВПРСЯЁ"_cp866);
    const std::string lower("abcxyzабвпрсяё"_cp866);
    EXPECT_EQ(toUpperCp866(lower), upper);
    EXPECT_EQ(toLowerCp866(upper), lower);
    // Every capital maps to its small letter and back again.
    const std::string caps("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁ"_cp866);
    EXPECT_EQ(toLowerCp866(caps), std::string("абвгдежзийклмнопрстуфхцчшщъыьэюяё"_cp866));
    EXPECT_EQ(toUpperCp866(toLowerCp866(caps)), caps);
}

TEST(CaseMapping, NonLettersUnchanged) {
    // Digits, punctuation, pseudo-graphics between the two halves of the
    // small letters, and the other Ukrainian/Belarusian letters stay put.
    std::string others("0123456789 .,-+@[]`{}~№"_cp866);
    for (int b = 0xB0; b <= 0xDF; ++b) others.push_back(static_cast<char>(b));
    for (int b = 0xF2; b <= 0xFF; ++b) others.push_back(static_cast<char>(b));
    others.push_back('\0');
    EXPECT_EQ(toUpperCp866(others), others);
    EXPECT_EQ(toLowerCp866(others), others);
    EXPECT_EQ(toUpperCp866("\xF1"), "\xF0");  // ё -> Ё
    EXPECT_EQ(toLowerCp866("\xF0"), "\xF1");
}

TEST(HexUpper, TwoDigitsPerByte) {
    EXPECT_EQ(hexUpper(std::string("\x0A\xFF", 2)), "0AFF");
    EXPECT_EQ(hexUpper(std::string("\x00\x01\x7f", 3)), "00017F");
    EXPECT_EQ(hexUpper(""), "");
}

TEST(Base64, DecodesWithAndWithoutPadding) {
    struct Case { const char* in; std::string out; };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zg", "f"},
        {"Zm8=", "fo"},
        {"Zm8", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"AP/+", std::string("\x00\xFF\xFE", 3)},  // '+' and '/' of the standard alphabet
        {"Z", ""},                                 // a lone sextet holds no whole byte
    };
    for (const auto& c : cases) EXPECT_EQ(base64Decode(c.in), c.out) << c.in;
}

TEST(IsEmailLike, Table) {
    struct Case { const char* s; std::size_t min; bool empty; bool expected; };
    const Case cases[] = {
        {"", 5, true, true},
        {"", 5, false, false},
        {"a@b.c", 5, false, true},
        {"a@b.c", 6, false, false},  // too short
        {"ab.cd", 0, false, false},  // no at sign
        {"a@bcd", 0, false, false},  // no full stop
    };
    for (const auto& c : cases)
        EXPECT_EQ(isEmailLike(c.s, c.min, c.empty), c.expected) << c.s << " min " << c.min;
}

TEST(ReadLe, ExactLengthOnly) {
    bool ok = false;
    EXPECT_EQ(readLe16(std::string("\x34\x12", 2), &ok), 0x1234);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readLe32(std::string("\xD4\xC3\xB2\xA1", 4), &ok), 0xA1B2C3D4u);
    EXPECT_TRUE(ok);
    for (std::size_t n : {0u, 1u, 3u}) {
        ok = true;
        EXPECT_EQ(readLe16(std::string(n, '\x01'), &ok), 0) << n;
        EXPECT_FALSE(ok) << n;
    }
    for (std::size_t n : {0u, 2u, 3u, 5u}) {
        ok = true;
        EXPECT_EQ(readLe32(std::string(n, '\x01'), &ok), 0u) << n;
        EXPECT_FALSE(ok) << n;
    }
    EXPECT_EQ(readLe32(std::string("\x01\x00\x00\x00", 4)), 1u);  // flag is optional
}
