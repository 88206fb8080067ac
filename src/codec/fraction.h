#pragma once
// A fractional quantity of goods sold by the piece (FFD STLV 1291): "1/3 of a
// pack". Held by a receipt line and by its marking code.

#include <cstdint>

#include "base/bytes.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"

struct Fraction {
    std::int64_t numerator = 0;    // 1293
    std::int64_t denominator = 0;  // 1294
    Bytes fractionText;            // 1292

    // A proper fraction: 0 < numerator < denominator.
    bool isValid() const { return denominator > 0 && numerator > 0 && numerator < denominator; }
    friend bool operator==(const Fraction&, const Fraction&) = default;

    // From the children of a 1291 STLV; unknown children are ignored and the
    // last of a repeated tag wins.
    static Fraction fromStlv(const Tlv& stlv) {
        Fraction f;
        for (const Tlv& child : parseStlv(stlv)) {
            switch (child.tag) {
                case tag::kNumerator: f.numerator = static_cast<std::int64_t>(child.asVln()); break;
                case tag::kDenominator: f.denominator = static_cast<std::int64_t>(child.asVln()); break;
                case tag::kFractionText: f.fractionText = child.asText(); break;
                default: break;
            }
        }
        return f;
    }

    Tlv toStlv() const {
        TlvList children;
        if (!fractionText.empty()) children.push_back(Tlv().setString(tag::kFractionText, fractionText));
        children.push_back(Tlv().setVln(tag::kNumerator, static_cast<std::uint64_t>(numerator)));
        children.push_back(Tlv().setVln(tag::kDenominator, static_cast<std::uint64_t>(denominator)));
        return Tlv().setStlv(tag::kFraction, children);
    }
};
