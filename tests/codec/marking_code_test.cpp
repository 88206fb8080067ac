/*
 * Checks how scanned marking codes are sorted into kinds, how the resulting data travels through
 * TLV records, and which codes and fractions count as valid. Fixed cases cover each recogniser,
 * its near misses and the verification parts that may follow a GS1 serial. The last test builds
 * many pseudo-random codes and compares parseMarkingCode with a second parser made of regular
 * expressions. A change to the recognition rules therefore has to be made in both parsers, or that
 * test fails.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/cp866.h"
#include "codec/tlv_tags.h"
#include "codec/marking_code.h"

using namespace cp866::literals;
using namespace std::string_literals;

namespace {

// Kept as a string of its own because a hex escape takes in all hex digits that follow it: written
// in one literal, \x1d before 91EE06 would be read as one oversized character.
const std::string kGs = "\x1d";
const std::string kGtin = "04600439931256";  // valid GS1 check digit
const std::string kSerial = "JgXJ5.T";
// The key id, the signature and the crypto tail are held with their two-digit application
// identifier in front, here 91, and are compared in that form.
const std::string kKeyId = "91EE06";
const std::string kSignature = "92dGVzdGRhdGF0ZXN0YWI=";

// codeText is the part that identifies the product, which may be shorter than the scanned code;
// rawText must still hold the full code.
struct RecogniseCase {
    const char* what;
    std::string code;
    std::uint16_t kind;
    std::string codeText;
};

TEST(MarkingCode, EachRecogniserAcceptsItsForm) {
    // The lengths decide these two forms: 8 + 23 + 37 = 68 characters, of which the middle 23 are
    // kept, and 14 + 136 = 150, of which the first 14 are kept.
    const std::string egais2 = "ABCDEFGH" "0123456789ABCDEFGHIJKLM" + std::string(37, 'Z');
    const std::string egais3 = "0123456789ABCD" + std::string(136, 'X');
    const RecogniseCase cases[] = {
        {"EAN-8", "96385074", tag::kCodeEan8, "96385074"},
        {"EAN-13", "4600000000008", tag::kCodeEan13, "4600000000008"},
        {"ITF-14", kGtin, tag::kCodeItf14, kGtin},
        {"GS1 without crypto", "01" + kGtin + "21" + kSerial, tag::kCodeGs10, "01" + kGtin + "21" + kSerial},
        {"GS1 with 91 and 92", "01" + kGtin + "21" + kSerial + kGs + kKeyId + kGs + kSignature, tag::kCodeGs1M,
         "01" + kGtin + "21" + kSerial},
        {"GS1 with 93", "01" + kGtin + "21" + kSerial + kGs + "93dGVz", tag::kCodeGs1M,
         "01" + kGtin + "21" + kSerial},
        {"GS1 with 91 only", "01" + kGtin + "21" + kSerial + kGs + kKeyId, tag::kCodeGs10,
         "01" + kGtin + "21" + kSerial},
        {"GS1 serial stops at 20 characters", "01" + kGtin + "21" + std::string(25, 'S'), tag::kCodeGs10,
         "01" + kGtin + "21" + std::string(20, 'S')},
        {"GS1 empty serial", "01" + kGtin + "21" + kGs + "93dGVz", tag::kCodeGs1M, "01" + kGtin + "21"},
        {"GS1 before short mark: 29 digits with AI 01", "01" + kGtin + "21" + "12345678901", tag::kCodeGs10,
         "01" + kGtin + "21" + "12345678901"},
        {"short mark", "4600000000008" + std::string(16, '2'), tag::kCodeShortMark,
         "01" "46000000000082" "21" "22222222222"},
        {"fur", "AB-123456-ABCDEFGHIJ", tag::kCodeFur, "AB-123456-ABCDEFGHIJ"},
        {"EGAIS-2.0", egais2, tag::kCodeEgais2, "0123456789ABCDEFGHIJKLM"},
        {"EGAIS-3.0", egais3, tag::kCodeEgais3, "0123456789ABCD"},
    };
    // Order matters for the all-digit code of 29 characters: 01, 14 digits, 21 and 11 digits also
    // has the shape of a short mark, and the GS1 form must win. In a real short mark the first 14
    // digits become the GTIN, the next 11 the serial, and the last four are dropped.
    for (const auto& c : cases) {
        const ParsedCode p = parseMarkingCode(c.code);
        EXPECT_EQ(p.productCode.kind, c.kind) << c.what;
        EXPECT_EQ(p.productCode.codeText, c.codeText) << c.what;
        EXPECT_EQ(p.rawText, c.code) << c.what;
    }
}

TEST(MarkingCode, NearMissesFallThroughToUnknown) {
    // A code that misses its form by one character is not an error: it becomes the unknown kind,
    // with at most its first 32 characters as text. The 68-character case shows the cut, while
    // rawText stays whole.
    const RecogniseCase cases[] = {
        {"EAN-13 wrong check digit", "4600000000009", tag::kCodeUnknown, "4600000000009"},
        {"EAN-8 wrong check digit", "96385075", tag::kCodeUnknown, "96385075"},
        {"ITF-14 wrong check digit", "04600439931257", tag::kCodeUnknown, "04600439931257"},
        {"short mark with a letter", "4600000000008222222222222222A", tag::kCodeUnknown,
         "4600000000008222222222222222A"},
        {"fur in lower case", "ab-123456-abcdefghij", tag::kCodeUnknown, "ab-123456-abcdefghij"},
        {"fur with a Cyrillic small letter", "AB-123456-ABCDEFGHI\xA0", tag::kCodeUnknown,
         "AB-123456-ABCDEFGHI\xA0"},
        {"fur without hyphens", "AB1123456AABCDEFGHIJ", tag::kCodeUnknown, "AB1123456AABCDEFGHIJ"},
        {"EGAIS-2.0 with a lower-case letter", std::string(67, 'A') + "a", tag::kCodeUnknown,
         std::string(32, 'A')},
        {"40 characters of no known form", "THIS-IS-NOT-A-KNOWN-CODE-abcdefghijklmno", tag::kCodeUnknown,
         "THIS-IS-NOT-A-KNOWN-CODE-abcdefg"},
        {"AI 01 with 13 digits", "01" "0460043993125" "X21abc", tag::kCodeUnknown, "010460043993125" "X21abc"},
    };
    for (const auto& c : cases) {
        const ParsedCode p = parseMarkingCode(c.code);
        EXPECT_EQ(p.productCode.kind, c.kind) << c.what;
        EXPECT_EQ(p.productCode.codeText, c.codeText) << c.what;
        EXPECT_EQ(p.rawText, c.code) << c.what;
    }
}

TEST(MarkingCode, DataMatrixVerificationParts) {
    const std::string code = "01" + kGtin + "21" + kSerial + kGs + kKeyId + kGs + kSignature + kGs + "93ab/c";
    const ParsedCode p = parseMarkingCode(code);
    EXPECT_EQ(p.productCode.kind, tag::kCodeGs1M);
    EXPECT_EQ(p.keyId, kKeyId);
    EXPECT_EQ(p.signature, kSignature);
    EXPECT_EQ(p.cryptoTail, "93ab/c");

    // Without the pair (or 93) the parts are not kept at all.
    const ParsedCode half = parseMarkingCode("01" + kGtin + "21" + kSerial + kGs + kKeyId);
    EXPECT_EQ(half.productCode.kind, tag::kCodeGs10);
    EXPECT_EQ(half.keyId, "");

    // A GTIN without any serial is accepted but yields no product code.
    const ParsedCode noSerial = parseMarkingCode("01" + kGtin + "17250101");
    EXPECT_EQ(noSerial.productCode, ProductCode{});
    EXPECT_EQ(noSerial.rawText, "01" + kGtin + "17250101");
}

TEST(MarkingCode, SignatureBlockForms) {
    // A signature is 92, then any number of four-character groups, each with at most one line feed
    // after it, then an ending of two characters and == or three characters and =. In 9292AAA= a
    // match from the first 92 would take 92AA as a group and be left with A=, which is no ending,
    // so the match starts at the second 92.
    struct Case {
        const char* what;
        std::string tail;  // after the serial and a GS, with a key id before it
        std::string signature;
    } cases[] = {
        {"groups and two-character ending", "92AAAABBBBCC==", "92AAAABBBBCC=="},
        {"three-character ending", "92AAAABBB=", "92AAAABBB="},
        {"line feeds between groups", "92AAAA\nBBBB\nCC==", "92AAAA\nBBBB\nCC=="},
        {"ending right after the AI", "92Ab+=", "92Ab+="},
        {"groups give back until the ending fits", "92AAAABBBBCCC=DDDD", "92AAAABBBBCCC="},
        {"leftmost start that can match", "9292AAA=", "92AAA="},
        {"stops before a GS", "92AAAACC==" + kGs + "93xyz!", "92AAAACC=="},
    };
    for (const auto& c : cases) {
        const ParsedCode p = parseMarkingCode("01" + kGtin + "21" + kSerial + kGs + kKeyId + kGs + c.tail);
        EXPECT_EQ(p.signature, c.signature) << c.what;
    }
    // These lack an ending, have one character before ==, have nothing before the padding, or have
    // two line feeds in a row. Without a signature the key id alone is not enough, so the code
    // stays GS1 without crypto.
    for (const char* bad : {"92AAAA", "92AAAAB==", "92====", "92AAAA\n\nBB=="}) {
        const ParsedCode p = parseMarkingCode("01" + kGtin + "21" + kSerial + kGs + kKeyId + kGs + std::string(bad));
        EXPECT_EQ(p.productCode.kind, tag::kCodeGs10) << bad;
        EXPECT_EQ(p.signature, "") << bad;
    }
}

TEST(MarkingCode, LeadingGsTrimmingAndEmptyInput) {
    EXPECT_EQ(parseMarkingCode(kGs + "4600000000008").productCode.kind, tag::kCodeEan13);
    // The length is given because the text holds a NUL, at which a plain C string would end. The
    // 19 bytes are two blanks, 13 digits, CR, LF, the written NUL and the terminator of the
    // literal; all but the digits are trimmed.
    const ParsedCode trimmed = parseMarkingCode(std::string(" \t4600000000008\r\n\0", 19));
    EXPECT_EQ(trimmed.productCode.kind, tag::kCodeEan13);
    EXPECT_EQ(trimmed.rawText, "4600000000008");

    // A parse result is present in all three cases, so isValid must look at its contents and not
    // only at whether parsing took place.
    for (const std::string& empty : {std::string(), kGs, std::string("  \0", 3)}) {
        MarkingCode mc;
        mc.parsed = parseMarkingCode(empty);
        EXPECT_EQ(mc.parsed->rawText, "");
        EXPECT_EQ(mc.parsed->productCode, ProductCode{});
        EXPECT_FALSE(mc.isValid());
    }
}

TEST(CheckDigits, Gs1AndEan13) {
    // Weights 3 and 1 alternate from the digit left of the check digit. For 96385074 the sum is
    // 27+6+9+8+15+0+21 = 86, and 4 brings it to 90. In 12345670 the sum is already 60, so the
    // digit must be 0 and not 10. The 12-digit number has a fitting last digit and is refused for
    // its length alone.
    struct Case {
        const char* digits;
        bool valid;
    } cases[] = {
        {"96385074", true},    {"12345670", true},  {"12345671", false},
        {"4600000000008", true}, {"4006381333931", true}, {"4006381333932", false},
        {"04600439931256", true}, {"04600439931255", false},
        {"1234567", false},    {"123456789012", false}, {"460000000000A", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hasValidCheckDigit(c.digits), c.valid) << c.digits;
}

TEST(ProductCodeStlv, RoundTripAndFirstChild) {
    // The kind of the code is the tag of the single child record and the code text is its value,
    // so no separate field for the kind is written.
    const ProductCode pc{tag::kCodeEan13, "4600000000008"};
    const Tlv stlv = pc.toStlv();
    EXPECT_EQ(stlv.tag, tag::kProductCode);
    EXPECT_EQ(parseStlv(stlv), TlvList{Tlv(tag::kCodeEan13, "4600000000008")});
    EXPECT_EQ(ProductCode::fromStlv(stlv), pc);

    // Only the first child counts, and its text is trimmed. An empty value or a cut-off child
    // gives the default product code instead of an error.
    Tlv two;
    two.setStlv(tag::kProductCode, {Tlv(tag::kCodeF2, " abc "), Tlv(tag::kCodeEan8, "x")});
    EXPECT_EQ(ProductCode::fromStlv(two), (ProductCode{tag::kCodeF2, "abc"}));
    EXPECT_EQ(ProductCode::fromStlv(Tlv(tag::kProductCode, "")), ProductCode{});
    EXPECT_EQ(ProductCode::fromStlv(Tlv(tag::kProductCode, "\x01")), ProductCode{});
}

TEST(ProductCodeKinds, AcceptedKindsAndNames) {
    // Two separate ranges are accepted, 1300 to 1309 and 1320 to 1325; the cases sit on both sides
    // of each edge. A refused kind has an empty name and reports LineFieldRule.
    struct Case {
        std::uint16_t kind;
        bool accepted;
        std::string_view name;
    } cases[] = {
        {1299, false, ""},
        {1300, true, "КТ Н"_cp866},
        {1302, true, "КТ EAN-13"_cp866},
        {1306, true, "КТ КМК"_cp866},
        {1309, true, "КТ ЕГАИС-3.0"_cp866},
        {1310, false, ""},
        {1319, false, ""},
        {1320, true, "КТ Ф.1"_cp866},
        {1325, true, "КТ Ф.6"_cp866},
        {1326, false, ""},
    };
    for (const auto& c : cases) {
        rc::Code code = rc::Ok;
        EXPECT_EQ(isAcceptedKind(c.kind, &code), c.accepted) << c.kind;
        EXPECT_EQ(code, c.accepted ? rc::Ok : rc::LineFieldRule) << c.kind;
        EXPECT_EQ(productCodeKindName(c.kind), c.name) << c.kind;
    }
}

TEST(MarkingCodeData, ApplyMarkedGoodsDataInOrder) {
    Tlv fraction;
    fraction.setStlv(tag::kFraction, {Tlv().setString(tag::kFractionText, "1/3"),
                                      Tlv().setVln(tag::kNumerator, 1), Tlv().setVln(tag::kDenominator, 3)});
    MarkingCode mc;
    // Records are applied in list order, so for a repeated tag the last one stands: the EAN-8 code
    // is read first and then replaced by the EAN-13 one. A tag that does not belong to marked
    // goods, such as the item name, is passed over.
    mc.applyMarkedGoodsData({
        Tlv(tag::kMarkingCode, "96385074"),
        fraction,
        Tlv().setByte(tag::kMarkCodeType, 5),
        Tlv().setByte(tag::kMeasureUnit, 11),
        Tlv().setByte(tag::kAssignedStatus, 2),
        Tlv(tag::kProductId, " id-1 "),
        Tlv(tag::kItemName, "ignored"),
        Tlv(tag::kMarkingCode, "4600000000008"),  // a later code replaces the first
    });
    ASSERT_TRUE(mc.parsed);
    EXPECT_EQ(mc.parsed->productCode.kind, tag::kCodeEan13);
    ASSERT_TRUE(mc.fraction);
    EXPECT_EQ(*mc.fraction, (Fraction{1, 3, "1/3"}));
    EXPECT_TRUE(mc.fraction->isValid());
    EXPECT_EQ(mc.codeType, 5);
    EXPECT_EQ(mc.unit, 11);
    EXPECT_EQ(mc.assignedStatus, 2);
    EXPECT_EQ(mc.productId, "id-1");
    EXPECT_TRUE(mc.isValid());
    EXPECT_TRUE(isValid(mc));
    EXPECT_EQ(productCodeOf(mc), (ProductCode{tag::kCodeEan13, "4600000000008"}));

    EXPECT_EQ(productCodeOf(MarkingCode{}), ProductCode{});
    EXPECT_FALSE(MarkingCode{}.isValid());
}

// Four stores leave two entries: the second check result overwrites the first under the same tag,
// and the item name is dropped because it is not check data.
TEST(MarkingCodeData, CheckDataKeepsTheLatestOfEachTag) {
    MarkingCode mc;
    mc.storeCheckData(Tlv().setByte(tag::kMarkCheckResult, 1));
    mc.storeCheckData(Tlv().setByte(tag::kMarkCheckResult, 3));
    mc.storeCheckData(Tlv().setUnixTime(tag::kMarkRequestTime, 1700000000));
    mc.storeCheckData(Tlv(tag::kItemName, "not check data"));
    ASSERT_EQ(mc.checkData.size(), 2u);
    EXPECT_EQ(mc.checkData.at(tag::kMarkCheckResult).asByte(), 3);
    EXPECT_EQ(mc.checkData.at(tag::kMarkRequestTime).asUnixTime(), 1700000000u);
}

// Valid means 0 < numerator < denominator, so a whole unit such as 3/3 is refused. The text is not
// needed for validity: it is empty in these cases.
TEST(FractionRecord, Validity) {
    struct Case {
        std::int64_t n, d;
        bool valid;
    } cases[] = {{1, 3, true}, {2, 3, true}, {0, 3, false}, {3, 3, false}, {4, 3, false}, {1, 0, false},
                 {-1, 3, false}, {1, -3, false}};
    for (const auto& c : cases) EXPECT_EQ((Fraction{c.n, c.d, {}}.isValid()), c.valid) << c.n << "/" << c.d;

    const Fraction f{2, 7, "2/7"};
    EXPECT_EQ(Fraction::fromStlv(f.toStlv()), f);
    EXPECT_EQ(Fraction::fromStlv(Tlv(tag::kFraction, "")), Fraction{});
}

// ---------------------------------------------------------------- hand-written matchers vs. patterns

// The recognisers written out with the regular expressions they stand for.
// Slow and recursive, but fine for the short codes generated below; the
// hand-written matchers must agree with it on every code.
ParsedCode parseWithRegex(const std::string& input) {
    static const std::regex kGtinRe(R"(01(\d{14}))");
    // Leaves out the space, #, $, @, the backslash, square brackets, ^, the backquote and control
    // characters. GS is among the latter, which is why a serial or a crypto tail ends there at the
    // latest.
    static const std::string kGs1Class = R"([\x21\x22\x25-\x2F\x30-\x39\x3A-\x3F\x41-\x5A\x5F\x61-\x7A])";
    static const std::regex kSerialRe("21(" + kGs1Class + "{0,20})");
    static const std::regex kKeyIdRe("91([0-9a-fA-F]{4})");
    static const std::regex kSignatureRe("92(?:[A-Za-z0-9+/]{4}\\n?)*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)");
    static const std::regex kCryptoTailRe("93" + kGs1Class + "{4}");
    static const std::regex kFurRe("([A-Z0-9]{2}-[A-Z0-9]{6}-[A-Z0-9]{10})");
    static const std::regex kUpperAlnum("[A-Z0-9]*");
    static const std::regex kDigits(R"(\d*)");

    ParsedCode out;
    std::string code = input;
    if (code.empty()) return out;
    // One GS goes before the trimming, so the order shows: a GS standing behind a leading space is
    // not first at this point and stays in the code.
    if (code[0] == '\x1d') code.erase(0, 1);
    if (code.empty()) return out;
    // The cast is required because isspace is undefined for negative values, which bytes from 0x80
    // up become where char is signed.
    auto trimmedChar = [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)); };
    while (!code.empty() && trimmedChar(code.back())) code.pop_back();
    while (!code.empty() && trimmedChar(code.front())) code.erase(0, 1);
    // Set before any recogniser runs, so that each return below carries the trimmed code.
    out.rawText = code;
    const bool digits = std::regex_match(code, kDigits);
    const std::size_t n = code.size();
    // Returns a copy of out, so verification parts must be stored in out before this is called.
    auto accept = [&](std::uint16_t kind, std::string text) {
        out.productCode = {kind, std::move(text)};
        return out;
    };
    if (n == 8 && digits && hasValidCheckDigit(code)) return accept(tag::kCodeEan8, code);
    if (n == 13 && digits && hasValidCheckDigit(code)) return accept(tag::kCodeEan13, code);
    if (n == 14 && digits && hasValidCheckDigit(code)) return accept(tag::kCodeItf14, code);
    std::smatch m;
    // The search is not anchored: the GTIN may begin anywhere in the code. A match takes 16
    // characters, so lengths 8, 13 and 14 could not hold one.
    if (n != 8 && n != 13 && n != 14 && std::regex_search(code, m, kGtinRe)) {
        const std::string gtin = m[1];
        // Named strings are needed here and for rest, because the match results point into the
        // text that was searched.
        const std::string afterGtin = m.suffix();
        std::smatch s;
        // Once a GTIN is found the later forms are no longer tried, even when the serial is
        // missing.
        if (!std::regex_search(afterGtin, s, kSerialRe)) return out;
        const std::string codeText = "01" + gtin + "21" + std::string(s[1]);
        const std::string rest = s.suffix();
        // Three independent searches over the same text, so the parts may come in any order, or
        // even overlap, and each takes its leftmost match.
        std::smatch k, g, c;
        const bool hasKey = std::regex_search(rest, k, kKeyIdRe);
        const bool hasSig = std::regex_search(rest, g, kSignatureRe);
        const bool hasTail = std::regex_search(rest, c, kCryptoTailRe);
        if ((hasKey && hasSig) || hasTail) {
            out.keyId = hasKey ? std::string(k[0]) : "";
            out.signature = hasSig ? std::string(g[0]) : "";
            out.cryptoTail = hasTail ? std::string(c[0]) : "";
            return accept(tag::kCodeGs1M, codeText);
        }
        return accept(tag::kCodeGs10, codeText);
    }
    if (n == 29 && digits) return accept(tag::kCodeShortMark, "01" + code.substr(0, 14) + "21" + code.substr(14, 11));
    // Raises CP866 letters by hand, without regard to the locale. Latin letters and 0xA0 to 0xAF
    // move down by 0x20, while 0xE0 to 0xEF move by 0x50, because the capitals are contiguous and
    // the small letters are not: 0xE0 becomes 0x90. The work is done on unsigned bytes so that the
    // comparisons hold above 0x7F.
    std::string upper = code;
    for (char& ch : upper) {
        auto b = static_cast<unsigned char>(ch);
        if (b >= 'a' && b <= 'z') b -= 0x20;
        else if (b >= 0xA0 && b <= 0xAF) b -= 0x20;
        else if (b >= 0xE0 && b <= 0xEF) b -= 0x50;
        else if (b == 0xF1) b = 0xF0;
        ch = static_cast<char>(b);
    }
    // The pattern itself takes 2+1+6+1+10 = 20 characters, so at this length a search can only
    // match the whole code.
    if (n == 20 && upper == code && std::regex_search(code, kFurRe)) return accept(tag::kCodeFur, code);
    if (n == 68 && std::regex_match(code, kUpperAlnum)) return accept(tag::kCodeEgais2, code.substr(8, 23));
    if (n == 150 && std::regex_match(code, kUpperAlnum)) return accept(tag::kCodeEgais3, code.substr(0, 14));
    return accept(tag::kCodeUnknown, code.substr(0, 32));
}

TEST(MarkingCode, HandWrittenMatchersAgreeWithThePatterns) {
    // Pieces that make the searches meet, miss and overlap each other.
    const std::vector<std::string> pieces = {
        "01", "21", "91", "92", "93", "\x1d", "\n", "=", "==", "AAAA", "Ab+/", "ef1F", "xyZ", "0",
        "9", "2", "04600439931256", "4600000000008", "-", "AB-123456-", "ABCDEFGHIJ", " ", "!", "%",
        "\x5c", "\x7f", "\xA0", "\xE5", "\0"s, "^", "~", "?", "@", "_", "`", "{", "#", "$",
    };
    // Pieces of the AI 91/92/93 parts, so that long signature blocks occur.
    const std::vector<std::string> cryptoPieces = {"92", "91", "93", "AAAA", "Ab+/", "\n", "xyZ=", "AB==",
                                                   "=", "\x1d", "ef1F", "?", "AB", "9"};
    // A fixed seed makes a failure repeatable. Taking the remainder of the raw output, rather than
    // using a library distribution, keeps the same codes on each standard library.
    std::mt19937 rng(20261215);
    auto randomCode = [&] {
        std::string code;
        // The count may be 0, so the empty code is tried as well.
        const std::size_t count = rng() % 14;
        for (std::size_t i = 0; i < count; ++i) {
            // About one piece in eight is a single byte of any value, which brings in characters
            // the piece list does not have.
            if (rng() % 8 == 0)
                code += static_cast<char>(rng() % 256);
            else
                code += pieces[rng() % pieces.size()];
        }
        return code;
    };
    auto cryptoTail = [&] {
        std::string code;
        const std::size_t count = rng() % 16;
        for (std::size_t i = 0; i < count; ++i) code += cryptoPieces[rng() % cryptoPieces.size()];
        return code;
    };
    auto shapedCode = [&](std::size_t length, std::string_view alphabet) {
        std::string code;
        for (std::size_t i = 0; i < length; ++i) code += alphabet[rng() % alphabet.size()];
        return code;
    };
    std::vector<std::string> codes;
    for (int i = 0; i < 10000; ++i) codes.push_back(randomCode());
    // The GS1 element strings with a random tail, where the crypto searches run.
    for (int i = 0; i < 10000; ++i) codes.push_back("01" "04600439931256" "21" + randomCode());
    for (int i = 0; i < 10000; ++i) codes.push_back("01" "04600439931256" "21" + randomCode() + cryptoTail());
    // These are the lengths at which a recogniser is chosen, and random pieces would rarely hit
    // them. Digits alone reach the check digit forms, where about one code in ten passes; the
    // mixed alphabet reaches the others and their near misses.
    for (std::size_t len : {8u, 13u, 14u, 20u, 29u, 68u, 150u})
        for (int i = 0; i < 300; ++i) {
            codes.push_back(shapedCode(len, "0123456789"));
            codes.push_back(shapedCode(len, "0123456789ABZ-a"));
        }
    for (const std::string& code : codes) {
        const ParsedCode expected = parseWithRegex(code);
        const ParsedCode got = parseMarkingCode(code);
        // Stops at the first difference and prints the code in hex, since it may hold NUL and
        // control bytes.
        ASSERT_EQ(got, expected) << "code " << toHex(code) << ": kind " << got.productCode.kind << " vs "
                                 << expected.productCode.kind << ", text '" << got.productCode.codeText
                                 << "' vs '" << expected.productCode.codeText << "', sig '" << got.signature
                                 << "' vs '" << expected.signature << "'";
    }
}

}  // namespace
