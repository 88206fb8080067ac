#pragma once
// Marking codes of goods under mandatory marking: recognising the kind of a
// scanned code, the product code the fiscal format wants (STLV 1163) and the
// verification parts of a GS1 DataMatrix code (AI 91, 92, 93).

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "codec/tlv.h"
#include "codec/fraction.h"

// STLV 1163: one child whose tag names the kind of code.
struct ProductCode {
    std::uint16_t kind = tag::kCodeUnknown;
    Bytes codeText;

    friend bool operator==(const ProductCode&, const ProductCode&) = default;

    // Its first child; an empty or broken STLV gives kind 1300 and no text.
    static ProductCode fromStlv(const Tlv& stlv);
    Tlv toStlv() const;
};

struct ParsedCode {
    Bytes rawText;  // the trimmed code as received
    ProductCode productCode;
    Bytes keyId;       // "91" and its four hex digits
    Bytes signature;   // "92" and its base64 block
    Bytes cryptoTail;  // "93" and its four characters

    friend bool operator==(const ParsedCode&, const ParsedCode&) = default;
};

// Never fails: an unrecognised code is kind 1300 with its first 32 characters.
ParsedCode parseMarkingCode(BytesView code);

// The marking data of one receipt line.
struct MarkingCode {
    std::optional<ParsedCode> parsed;        // 2000
    std::uint8_t assignedStatus = 0;         // 2110
    std::optional<std::uint8_t> unit;        // 2108
    std::optional<Fraction> fraction;        // 1291
    std::optional<std::uint8_t> codeType;    // 2100
    std::optional<Bytes> productId;          // 2101
    std::uint8_t checkResult = 0;            // 2106
    // 2005, 2105, 2109, 2114 as received, the latest of each tag.
    TlvMap checkData;

    // Applies the children of a 2007 STLV in order.
    void applyMarkedGoodsData(const TlvList& children);
    // Keeps one of the check-data records; other tags are ignored.
    void storeCheckData(const Tlv& tlv);
    bool isValid() const;
};

ProductCode productCodeOf(const MarkingCode& code);
inline bool isValid(const MarkingCode& code) { return code.isValid(); }

// The product-code kinds a 1163 may carry (1300..1309, 1320..1325). A refused
// kind sets `code` (when given) to the line's field-rule error.
bool isAcceptedKind(std::uint16_t kind, rc::Code* code = nullptr);

// Printed name of a kind ("КТ EAN-13", CP866), empty for a refused kind.
std::string_view productCodeKindName(std::uint16_t kind);

// Check digits of EAN-13 (13 digits) and GS1 (8 and 14 digits); false for
// other lengths and for non-digits.
bool hasValidCheckDigit(BytesView digits);
