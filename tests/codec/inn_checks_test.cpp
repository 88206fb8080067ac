/*
 * Runs the taxpayer number and registration number checks on fixed values whose check digits are
 * known. The two valid numbers and the register serial are shared by the tests, because a
 * registration number carries a CRC-16 over its own sequence part, the taxpayer number and the
 * serial. The taxpayer number rules come first, then the registration number tests rely on them: a
 * bad taxpayer number fails the registration number too.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/inn_checks.h"

namespace {

constexpr const char* kOrgInn = "1234567894";        // 10 digits, valid
constexpr const char* kPersonInn = "123456789047";   // 12 digits, valid
constexpr const char* kSerial = "1234";              // padded to 20 with zeros
// CRC-16 of "0000000001" + "00" + kOrgInn + kSerial padded is 21469.
constexpr const char* kRnOrg = "0000000001021469";
// ... and with kPersonInn 55269.
constexpr const char* kRnPerson = "0000000001055269";

// The second argument only decides whether an empty number passes; a number that is present must
// be right either way.
TEST(Inn, ValidNumbers) {
    EXPECT_TRUE(checkInn(kOrgInn, false));
    EXPECT_TRUE(checkInn(kPersonInn, false));
    EXPECT_TRUE(checkInn("", true));
    EXPECT_FALSE(checkInn("", false));
}

TEST(Inn, EveryDigitMatters) {
    for (const std::string valid : {kOrgInn, kPersonInn}) {
        for (std::size_t i = 0; i < valid.size(); ++i) {
            std::string wrong = valid;
            // Adds one to a single digit, with 9 wrapping to 0, so the text stays all digits and
            // only the check digit arithmetic can refuse it.
            wrong[i] = static_cast<char>('0' + (wrong[i] - '0' + 1) % 10);
            EXPECT_FALSE(checkInn(wrong, true)) << wrong;
        }
    }
}

// The input has its full length, with any digits in the check positions. For 1234567890 the
// weighted sum of the first nine digits is 279, and 279 mod 11 gives 4. A 12-digit number yields
// two digits, and a wrong length or a non-digit yields an empty string.
TEST(Inn, ExpectedCheckDigitsForTools) {
    EXPECT_EQ(expectedInnCheckDigits("1234567890"), "4");
    EXPECT_EQ(expectedInnCheckDigits("123456789000"), "47");
    EXPECT_EQ(expectedInnCheckDigits("12345678"), "");
    EXPECT_EQ(expectedInnCheckDigits("12345678x0"), "");
}

// Ten zeros would pass the arithmetic, since a zero sum gives check digit 0, so they need a rule
// of their own.
TEST(Inn, RejectedShapes) {
    const char* cases[] = {
        "123456789047"  "0",   // 13 digits
        "12345678904",         // 11 digits
        "123456789",           // 9 digits
        "0000000000",          // not above zero
        "000000000000",
        "123456789O",          // a letter where a digit belongs
        "12345678 4",
        "-234567894",
        "abcdefghij",
        "123456789041",        // first check digit right, second wrong
    };
    for (const char* c : cases) EXPECT_FALSE(checkInn(c, true)) << c;
}

TEST(Inn, Normalize) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"1234567894", "1234567894"},
        {"1234567894  ", "1234567894"},
        {"1234567894 extra text", "1234567894"},
        {"1234567894\tx", "1234567894"},
        {"0000000000", ""},
        {"000000000000", ""},
        {"1000000000012", ""},  // ten zeros in a row anywhere
        {" 1234567894", ""},    // cut at the first white space
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeInn(c.in), c.out) << c.in;
    // Zeros normalise to an empty string, which is then refused because empty is not allowed here.
    EXPECT_FALSE(checkInn(normalizeInn("0000000000"), false));
}

// The last six characters are the check value and those before them the sequence number, padded to
// ten digits. The check value is compared modulo 65536, so 087005 passes for 21469. The shortest
// form, 0056833, is sequence 0 with check value 56833.
TEST(RegNumber, ChecksAgainstInnAndSerial) {
    struct Case {
        const char* rn;
        const char* serial;
        const char* inn;
        bool valid;
    } cases[] = {
        {kRnOrg, kSerial, kOrgInn, true},
        {kRnPerson, kSerial, kPersonInn, true},
        {kRnOrg, kSerial, kPersonInn, false},                       // other user
        {kRnOrg, "1235", kOrgInn, false},                           // other register
        {kRnOrg, "00000000000000001234", kOrgInn, true},            // serial already padded
        {kRnOrg, "000000000000000001234", kOrgInn, false},          // 21-character serial
        {"000000001021469", kSerial, kOrgInn, true},                // 15 digits: leading 0 implied
        {"00000000001021469", kSerial, kOrgInn, false},             // 17 digits always fail
        {"0000000001087005", kSerial, kOrgInn, true},               // 21469 + 65536
        {"0000000001021468", kSerial, kOrgInn, false},
        {"0000000002021469", kSerial, kOrgInn, false},              // sequence part is checked
        {"0056833", kSerial, kOrgInn, true},                        // 7 characters, shortest
        {"056833", kSerial, kOrgInn, false},                        // 6 characters too short
        {"0000000001A21469", kSerial, kOrgInn, false},              // tail not a number
        {kRnOrg, kSerial, "1234567895", false},                     // invalid taxpayer number
        {kRnOrg, kSerial, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkRegNumber(c.rn, c.serial, c.inn), c.valid) << c.rn << " " << c.serial << " " << c.inn;
}

TEST(RegNumber, NormalisedAndStorageForms) {
    EXPECT_EQ(normalizedRegNumber("000000001021469", kSerial, kOrgInn), "0000000001021469");
    // The stored form is the 16 digits followed by four spaces, 20 characters in all; a number
    // that fails its check gives an empty string, not blanks.
    EXPECT_EQ(regNumberForStorage("000000001021469", kSerial, kOrgInn), "0000000001021469    ");
    EXPECT_EQ(regNumberForStorage("0056833", kSerial, kOrgInn), "0000000000056833    ");
    EXPECT_EQ(normalizedRegNumber("0000000001021468", kSerial, kOrgInn), "");
    EXPECT_EQ(regNumberForStorage("0000000001021468", kSerial, kOrgInn), "");
}

TEST(RegNumber, ExpectedCheckValueForTools) {
    // The last six digits are placeholders and do not enter the CRC; -1 lies outside the 16-bit
    // range, so it cannot be taken for a check value.
    EXPECT_EQ(expectedRegNumberCheck("0000000001000000", kSerial, kOrgInn), 21469);
    EXPECT_EQ(expectedRegNumberCheck("0000000001000000", kSerial, kPersonInn), 55269);
    EXPECT_EQ(expectedRegNumberCheck("00000000001021469", kSerial, kOrgInn), -1);
    EXPECT_EQ(expectedRegNumberCheck(kRnOrg, kSerial, "bad"), -1);
}

}  // namespace
