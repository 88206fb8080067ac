/*
 * Turns the bytes of a scanned code into a product code and, for GS1 DataMatrix codes, its
 * verification parts. parseMarkingCode trims the input and offers it to a fixed list of
 * recognisers; the first to accept decides the kind, and a code that none accepts is kept as
 * unknown. The DataMatrix recogniser relies on hand-written searches that return a position and
 * length, which it cuts out of the text. MarkingCode gathers this result with the other data of a
 * receipt line from TLV records, and ProductCode converts to and from its own STLV.
 */
#include "codec/marking_code.h"

#include <vector>

#include "base/cp866.h"
#include "codec/tlv_tags.h"

using namespace cp866::literals;

// The code searches are written out by hand instead of with std::regex: the
// library's matcher recurses once per character, and a marking code comes from
// outside and may be as long as a TLV value.

namespace {

constexpr char kGs = '\x1d';
constexpr std::size_t kUnknownCodeTextLength = 32;
constexpr std::size_t kGtinLength = 14;
constexpr std::size_t kMaxSerialLength = 20;
constexpr std::size_t kKeyIdHexLength = 4;
constexpr std::size_t kCryptoTailLength = 4;
constexpr std::size_t kBase64Group = 4;
constexpr std::size_t kShortMarkLength = 29;
constexpr std::size_t kShortMarkSerialFrom = 14;
constexpr std::size_t kShortMarkSerialLength = 11;
constexpr std::size_t kFurLength = 20;
constexpr std::size_t kEgais2Length = 68;
constexpr std::size_t kEgais2CodeFrom = 8;
constexpr std::size_t kEgais2CodeLength = 23;
constexpr std::size_t kEgais3Length = 150;
constexpr std::size_t kEgais3CodeLength = 14;
constexpr std::size_t kEan8Length = 8;
constexpr std::size_t kEan13Length = 13;
constexpr std::size_t kItf14Length = 14;

constexpr std::string_view kAiGtin = "01";
constexpr std::string_view kAiSerial = "21";
constexpr std::string_view kAiKeyId = "91";
constexpr std::string_view kAiSignature = "92";
constexpr std::string_view kAiCryptoTail = "93";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperAlnum(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isBase64(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '/';
}
// The GS1 character set of DataMatrix element strings (the GS separator is not in it).
bool isGs1(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x21 && b <= 0x22) || (b >= 0x25 && b <= 0x3F) || (b >= 0x41 && b <= 0x5A) || b == 0x5F ||
           (b >= 0x61 && b <= 0x7A);
}
bool isLower(char c) {
    // Where char is signed, the CP866 Cyrillic letters are negative, and without this cast the
    // comparisons from 0xA0 up would not match them.
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 0xA0 && b <= 0xAF) || (b >= 0xE0 && b <= 0xEF) || b == 0xF1;
}

template <typename Pred>
bool all(BytesView s, Pred p) {
    for (char c : s)
        if (!p(c)) return false;
    return true;
}

// n characters of a class at s[from]?
template <typename Pred>
bool run(BytesView s, std::size_t from, std::size_t n, Pred p) {
    // The length test has to come first: it keeps substr in range and makes a run cut short by the
    // end of the text fail instead of matching a shorter piece.
    return from + n <= s.size() && all(s.substr(from, n), p);
}

// A match: where it starts and how long it is.
struct Match {
    std::size_t pos = 0;
    std::size_t len = 0;
};

// Leftmost "ai" followed by exactly n characters of a class.
template <typename Pred>
std::optional<Match> findFixed(BytesView s, std::string_view ai, std::size_t n, Pred p) {
    // A failed candidate moves the search on by one character, so overlapping occurrences are
    // tried too. In 01A0112345678901234 the first "01" is followed by a letter, and the match
    // starts at index 3 with length 16.
    for (std::size_t at = s.find(ai); at != BytesView::npos; at = s.find(ai, at + 1))
        if (run(s, at + ai.size(), n, p)) return Match{at, ai.size() + n};
    return std::nullopt;
}

// Leftmost "21" with up to 20 GS1 characters, as many as there are.
std::optional<Match> findSerial(BytesView s) {
    // Unlike findFixed, this takes the first "21" without trying later ones, because zero
    // following characters are enough for a match.
    const std::size_t at = s.find(kAiSerial);
    if (at == BytesView::npos) return std::nullopt;
    std::size_t n = 0;
    const std::size_t from = at + kAiSerial.size();
    while (n < kMaxSerialLength && from + n < s.size() && isGs1(s[from + n])) ++n;
    return Match{at, kAiSerial.size() + n};
}

// Leftmost "92" + (4 base64, optional line feed)* + (2 base64 "==" | 3 base64 "=").
// The groups repeat greedily and give back groups until the ending fits, so
// the match ends at the furthest group boundary from which the ending fits.
std::optional<Match> findSignature(BytesView s) {
    if (s.find(kAiSignature) == BytesView::npos) return std::nullopt;
    const std::size_t n = s.size();
    // End position of a padded final group at q, or 0. Zero can mean "none" because a real end is
    // at least 4. A block without "=" padding has no ending and is not matched.
    auto endingAt = [&](std::size_t q) -> std::size_t {
        if (run(s, q, 2, isBase64) && q + 4 <= n && s[q + 2] == '=' && s[q + 3] == '=') return q + 4;
        if (run(s, q, 3, isBase64) && q + 4 <= n && s[q + 3] == '=') return q + 4;
        return 0;
    };
    auto nextGroup = [&](std::size_t q) -> std::size_t {
        if (!run(s, q, kBase64Group, isBase64)) return 0;
        q += kBase64Group;
        if (q < n && s[q] == '\n') ++q;
        return q;
    };
    // best[q]: end of the greedy match whose groups start at q (0: none).
    // Filled from the right so each start is answered in constant time.
    std::vector<std::size_t> best(n + 1, 0);
    // nextGroup returns a position to the right of q, so going downwards guarantees that
    // best[next] is already filled in.
    for (std::size_t q = n + 1; q-- > 0;) {
        const std::size_t next = q < n ? nextGroup(q) : 0;
        // Taking the longer chain first gives the greedy result. In 92QUJDRA== the group at 2
        // leads to 6, where RA== ends at 10, so best[6] and then best[2] become 10. One pass over
        // the text also avoids backtracking from every "92" in a long input.
        best[q] = next != 0 && best[next] != 0 ? best[next] : endingAt(q);
    }
    for (std::size_t at = s.find(kAiSignature); at != BytesView::npos; at = s.find(kAiSignature, at + 1)) {
        // An "92" at the very end gives index n, which is why best has n + 1 entries.
        const std::size_t end = best[at + kAiSignature.size()];
        if (end != 0) return Match{at, end - at};
    }
    return std::nullopt;
}

Bytes textOf(BytesView s, const std::optional<Match>& m) {
    return m ? Bytes(s.substr(m->pos, m->len)) : Bytes();
}

// Each recogniser fills `out` and answers true when the code is of its kind.
using Recogniser = bool (*)(BytesView code, ParsedCode& out);

bool recogniseEan8(BytesView code, ParsedCode& out) {
    if (code.size() != kEan8Length || !hasValidCheckDigit(code)) return false;
    out.productCode = {tag::kCodeEan8, Bytes(code)};
    return true;
}

bool recogniseEan13(BytesView code, ParsedCode& out) {
    if (code.size() != kEan13Length || !hasValidCheckDigit(code)) return false;
    out.productCode = {tag::kCodeEan13, Bytes(code)};
    return true;
}

bool recogniseItf14(BytesView code, ParsedCode& out) {
    if (code.size() != kItf14Length || !hasValidCheckDigit(code)) return false;
    out.productCode = {tag::kCodeItf14, Bytes(code)};
    return true;
}

bool recogniseDataMatrix(BytesView code, ParsedCode& out) {
    if (code.size() == kEan8Length || code.size() == kEan13Length || code.size() == kItf14Length) return false;
    const auto gtin = findFixed(code, kAiGtin, kGtinLength, isDigit);
    if (!gtin) return false;
    // The serial is searched for after the GTIN, so a "21" inside the GTIN digits cannot be
    // mistaken for it.
    BytesView rest = code.substr(gtin->pos + gtin->len);
    const auto serial = findSerial(rest);
    // A GTIN without a serial is accepted, but there is no product code to give.
    if (!serial) return true;
    // The product code is put together from the two matches, so separators or other text between
    // GTIN and serial do not get into it.
    Bytes codeText(kAiGtin);
    codeText += code.substr(gtin->pos + kAiGtin.size(), kGtinLength);
    codeText += rest.substr(serial->pos, serial->len);
    rest = rest.substr(serial->pos + serial->len);

    // The three searches look at the same remainder independently, so the order of these parts in
    // the code does not matter.
    const auto keyId = findFixed(rest, kAiKeyId, kKeyIdHexLength, isHex);
    const auto signature = findSignature(rest);
    const auto cryptoTail = findFixed(rest, kAiCryptoTail, kCryptoTailLength, isGs1);
    // A key identifier counts with a signature beside it, while a crypto tail is enough alone.
    // With just one of "91" and "92" and no tail, the code becomes GS1.0 and that part is not
    // stored.
    if ((keyId && signature) || cryptoTail) {
        out.productCode.kind = tag::kCodeGs1M;
        out.keyId = textOf(rest, keyId);
        out.signature = textOf(rest, signature);
        out.cryptoTail = textOf(rest, cryptoTail);
    } else {
        out.productCode.kind = tag::kCodeGs10;
    }
    out.productCode.codeText = std::move(codeText);
    return true;
}

bool recogniseShortMark(BytesView code, ParsedCode& out) {
    if (code.size() != kShortMarkLength || !all(code, isDigit)) return false;
    // Rewrites the 29 digits in the element form used for DataMatrix: "01" with digits 0 to 13,
    // then "21" with digits 14 to 24. The last four digits are left out.
    Bytes text(kAiGtin);
    text += code.substr(0, kGtinLength);
    text += kAiSerial;
    text += code.substr(kShortMarkSerialFrom, kShortMarkSerialLength);
    out.productCode = {tag::kCodeShortMark, std::move(text)};
    return true;
}

// Two, six and ten upper-case letters or digits joined by hyphens.
bool recogniseFur(BytesView code, ParsedCode& out) {
    if (code.size() != kFurLength || !all(code, [](char c) { return !isLower(c); })) return false;
    // The hyphens fall at indexes 2 and 9, and the last group starts at 10: 2 + 1 + 6 + 1 + 10 =
    // 20.
    constexpr std::size_t kFirst = 2, kSecond = 6, kThird = 10;
    const bool shaped = run(code, 0, kFirst, isUpperAlnum) && code[kFirst] == '-' &&
                        run(code, kFirst + 1, kSecond, isUpperAlnum) && code[kFirst + 1 + kSecond] == '-' &&
                        run(code, kFirst + kSecond + 2, kThird, isUpperAlnum);
    if (!shaped) return false;
    out.productCode = {tag::kCodeFur, Bytes(code)};
    return true;
}

bool recogniseEgais2(BytesView code, ParsedCode& out) {
    if (code.size() != kEgais2Length || !all(code, isUpperAlnum)) return false;
    // Keeps the characters at indexes 8 to 30 of the 68.
    out.productCode = {tag::kCodeEgais2, Bytes(code.substr(kEgais2CodeFrom, kEgais2CodeLength))};
    return true;
}

bool recogniseEgais3(BytesView code, ParsedCode& out) {
    if (code.size() != kEgais3Length || !all(code, isUpperAlnum)) return false;
    out.productCode = {tag::kCodeEgais3, Bytes(code.substr(0, kEgais3CodeLength))};
    return true;
}

// Order decides between overlapping kinds. A 29-digit code holding "01" with 14 digits after it is
// taken by recogniseDataMatrix before recogniseShortMark is asked.
constexpr Recogniser kRecognisers[] = {recogniseEan8,      recogniseEan13, recogniseItf14,  recogniseDataMatrix,
                                       recogniseShortMark, recogniseFur,   recogniseEgais2, recogniseEgais3};

}  // namespace

// Weights alternate so that the digit just before the check digit has weight 3, which is why 13
// digits start with 1 while 8 and 14 start with 3. Empty text passes the digit test but is refused
// by length, so the last index cannot underflow.
bool hasValidCheckDigit(BytesView digits) {
    if (!all(digits, isDigit)) return false;
    auto d = [&](std::size_t i) { return digits[i] - '0'; };
    int sum = 0;
    if (digits.size() == kEan13Length) {
        for (std::size_t i = 0; i + 1 < digits.size(); ++i) sum += (i % 2 == 0 ? 1 : 3) * d(i);
    } else if (digits.size() == kEan8Length || digits.size() == kItf14Length) {
        for (std::size_t i = 0; i + 1 < digits.size(); ++i) sum += (i % 2 == 0 ? 3 : 1) * d(i);
    } else {
        return false;
    }
    // The outer modulo turns 10 into 0: 12345670 sums to 60, and its check digit is 0.
    return (10 - sum % 10) % 10 == d(digits.size() - 1);
}

ParsedCode parseMarkingCode(BytesView code) {
    ParsedCode result;
    // One leading separator is dropped before trimming; those further in stay, since they delimit
    // the serial.
    if (!code.empty() && code.front() == kGs) code.remove_prefix(1);
    if (code.empty()) return result;
    const Bytes trimmed = trimTlvText(code);
    for (Recogniser recognise : kRecognisers) {
        // A fresh result for each recogniser keeps a refused attempt from leaving fields behind.
        ParsedCode attempt;
        if (recognise(trimmed, attempt)) {
            attempt.rawText = trimmed;
            return attempt;
        }
    }
    // The product code is shortened to 32 characters, but rawText keeps the whole trimmed code. If
    // trimming leaves nothing, both are empty and isValid answers false.
    result.productCode = {tag::kCodeUnknown, trimmed.substr(0, kUnknownCodeTextLength)};
    result.rawText = trimmed;
    return result;
}

ProductCode ProductCode::fromStlv(const Tlv& stlv) {
    ProductCode pc;
    const TlvList children = parseStlv(stlv);
    if (!children.empty()) {
        pc.kind = children.front().tag;
        pc.codeText = children.front().asText();
    }
    return pc;
}

Tlv ProductCode::toStlv() const { return Tlv().setStlv(tag::kProductCode, {Tlv(kind, codeText)}); }

void MarkingCode::applyMarkedGoodsData(const TlvList& children) {
    // A later child with the same tag replaces the earlier value, and fields without a child keep
    // what they had.
    for (const Tlv& child : children) {
        switch (child.tag) {
            case tag::kFraction: fraction = Fraction::fromStlv(child); break;
            case tag::kMarkingCode: parsed = parseMarkingCode(child.value); break;
            case tag::kMarkCodeType: codeType = child.asByte(); break;
            case tag::kMeasureUnit: unit = child.asByte(); break;
            case tag::kAssignedStatus: assignedStatus = child.asByte(); break;
            case tag::kProductId: productId = child.asText(); break;
            default: break;
        }
    }
}

void MarkingCode::storeCheckData(const Tlv& tlv) {
    switch (tlv.tag) {
        case tag::kMarkCheckResult:
        case tag::kMarkRequestResult:
        case tag::kMarkResponse:
        case tag::kMarkRequestTime: checkData.insert_or_assign(tlv.tag, tlv); break;
        default: break;
    }
}

// An unrecognised code still counts as valid, because the unknown kind is an accepted one; so does
// a DataMatrix code without a serial, whose product code text is empty.
bool MarkingCode::isValid() const {
    return parsed && !parsed->rawText.empty() && isAcceptedKind(parsed->productCode.kind);
}

ProductCode productCodeOf(const MarkingCode& code) { return code.parsed ? code.parsed->productCode : ProductCode{}; }

bool isAcceptedKind(std::uint16_t kind, rc::Code* code) {
    // The two range tests rely on the tags being consecutive within each group; kinds in the gap
    // between them are refused. The error code is left untouched on success.
    const bool accepted = (kind >= tag::kCodeUnknown && kind <= tag::kCodeEgais3) ||
                          (kind >= tag::kCodeF1 && kind <= tag::kCodeF6);
    if (!accepted && code) *code = rc::LineFieldRule;
    return accepted;
}

// The cases cover the same kinds as isAcceptedKind, so a kind added there needs a name here or it
// prints as nothing.
std::string_view productCodeKindName(std::uint16_t kind) {
    switch (kind) {
        case tag::kCodeUnknown: return "КТ Н"_cp866;
        case tag::kCodeEan8: return "КТ EAN-8"_cp866;
        case tag::kCodeEan13: return "КТ EAN-13"_cp866;
        case tag::kCodeItf14: return "КТ ITF-14"_cp866;
        case tag::kCodeGs10: return "КТ GS1.0"_cp866;
        case tag::kCodeGs1M: return "КТ GS1.M"_cp866;
        case tag::kCodeShortMark: return "КТ КМК"_cp866;
        case tag::kCodeFur: return "КТ МИ"_cp866;
        case tag::kCodeEgais2: return "КТ ЕГАИС-2.0"_cp866;
        case tag::kCodeEgais3: return "КТ ЕГАИС-3.0"_cp866;
        case tag::kCodeF1: return "КТ Ф.1"_cp866;
        case tag::kCodeF2: return "КТ Ф.2"_cp866;
        case tag::kCodeF3: return "КТ Ф.3"_cp866;
        case tag::kCodeF4: return "КТ Ф.4"_cp866;
        case tag::kCodeF5: return "КТ Ф.5"_cp866;
        case tag::kCodeF6: return "КТ Ф.6"_cp866;
        default: return {};
    }
}
