#pragma once
// One receipt line (the FFD item, STLV 1059): filled from the host's TLVs,
// checked against the format's rules with result codes, and rendered for the
// paper. SimpleReceiptOperation is an ordinary line; ReceiptOperation is the
// line of goods that carry a product code or a marking code.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result_codes.h"
#include "codec/tlv.h"
#include "codec/amount.h"
#include "codec/fraction.h"
#include "codec/measure_units.h"
#include "codec/marking_code.h"

using PhoneList = std::vector<Bytes>;

// STLV 1223: the payment agent's and operators' data of a line.
struct AgentData {
    Bytes operatorName;            // 1026
    Bytes operatorInn;             // 1016
    Bytes operatorAddress;         // 1005
    Bytes agentOperation;          // 1044
    PhoneList agentPhones;         // 1073, repeatable
    PhoneList operatorPhones;      // 1074, repeatable
    PhoneList transferOperatorPhones;  // 1075, repeatable

    friend bool operator==(const AgentData&, const AgentData&) = default;
    static AgentData fromStlv(const Tlv& stlv);
    Tlv toStlv() const;
};

// STLV 1224.
struct SupplierData {
    Bytes supplierName;        // 1225
    PhoneList supplierPhones;  // 1171, repeatable

    friend bool operator==(const SupplierData&, const SupplierData&) = default;
    static SupplierData fromStlv(const Tlv& stlv);
    Tlv toStlv() const;
};

// STLV 1260 on a line, 1261 on a receipt.
struct IndustryAttribute {
    Bytes authorityId;           // 1262
    std::time_t documentDate = 0;  // 1263, "%d.%m.%Y" read as a local date; 0 when unreadable
    Bytes documentNumber;        // 1264
    Bytes attributeValue;        // 1265

    friend bool operator==(const IndustryAttribute&, const IndustryAttribute&) = default;
    static IndustryAttribute fromStlv(const Tlv& stlv);
    Tlv toStlv(std::uint16_t stlvTag) const;
};

// A phone as the format wants it: "+" first, at most 19 characters, a number
// above 0 once the "+-()" are taken out.
bool isValidPhone(BytesView phone);
// At least one non-empty entry (else 33), every non-empty entry a valid phone
// (else 1304).
bool checkPhoneList(const PhoneList& phones, rc::Code& code);

// Printed names (CP866); empty for codes outside the tables.
std::string_view paymentMethodName(std::uint8_t code);
std::string_view paymentObjectName(std::uint8_t code);
// The seven one-bit agent signs (1, 2, 4, ..., 64).
bool isAgentSign(std::uint8_t sign);

class SimpleReceiptOperation {
public:
    static constexpr std::uint8_t kDefaultPaymentMethod = 4;  // full settlement
    static constexpr std::uint8_t kPaymentMethodAdvance = 3;

    SimpleReceiptOperation() = default;
    SimpleReceiptOperation(const SimpleReceiptOperation&) = default;
    SimpleReceiptOperation& operator=(const SimpleReceiptOperation&) = default;
    virtual ~SimpleReceiptOperation() = default;

    bool isValid() const;
    // The full check; false with the first failure's code, true with 0.
    virtual bool validate(rc::Code& code) const;
    virtual bool hasPrice() const { return price.has_value(); }
    // The price, or 0.00 when the host sent none.
    virtual Amount unitPrice() const { return price ? *price : Amount::money(0); }
    void setPriceOptional(const std::optional<Amount>& p) { price = p; }
    // Keeps money only (scale 100, not negative); anything else clears the price.
    void setPrice(const Amount& p);
    virtual std::optional<std::uint8_t> measureUnitOf() const { return measureUnit; }
    // The line as a 1059 STLV, in the order the host usually sends it.
    virtual Tlv toTlv() const;
    // Resets the line, then applies each record in order.
    void applyTlvList(const TlvList& list);
    virtual void reset();
    void incrementQuantity();
    void decrementQuantity();
    // The printed line: one large-font block, rendered without the finish bytes.
    virtual Bytes renderLine() const;
    virtual bool checkAmounts(rc::Code& code) const;
    bool checkAgent(rc::Code& code) const;
    bool checkOrigin(rc::Code& code) const;
    bool checkIndustryAttributes(rc::Code& code) const;
    virtual void applyTlv(const Tlv& tlv);

    // `sum`, or price x quantity.
    Amount lineSum() const;
    // `vatSum`, or the VAT computed from the rate and the line sum.
    Amount lineVat() const;
    // Empty for the turnover rates (0% and no VAT).
    Bytes lineVatText() const;

    Amount quantity = Amount::quantity(Amount::kQuantityScale);  // 1023
    Bytes name;                                  // 1030, as sent
    std::optional<Amount> sum;                   // 1043
    std::optional<Amount> price;                 // 1079
    Bytes itemAttribute;                         // 1191, as sent
    std::optional<Amount> vatPerUnit;            // 1198
    std::uint8_t vatRate = vat::kNone;           // 1199
    std::optional<Amount> vatSum;                // 1200
    std::uint8_t paymentObject = 0;              // 1212
    std::uint8_t paymentMethod = kDefaultPaymentMethod;  // 1214
    std::uint8_t agentSign = 0;                  // 1222
    std::optional<AgentData> agentData;          // 1223
    std::optional<SupplierData> supplierData;    // 1224
    Bytes supplierInn;                           // 1226
    std::optional<Amount> excise;                // 1229
    Bytes countryCode;                           // 1230
    Bytes declaration;                           // 1231
    std::optional<std::uint8_t> measureUnit;     // 2108
    std::optional<ProductCode> productCode;      // 1163
    std::vector<IndustryAttribute> industryAttributes;  // 1260

protected:
    // The shared part of validate: steps up to the industry attributes.
    bool validateCommon(rc::Code& code) const;
    // Lines 1 and 2 of the rendering (subject/method and name).
    void renderHead(std::vector<Bytes>& lines) const;
    // The price line with a unit text (empty for none).
    Bytes priceLine(std::optional<std::uint8_t> unit) const;
    // Lines 4 to 7 (VAT, attribute, excise, origin).
    void renderTail(std::vector<Bytes>& lines) const;
    static Bytes renderLines(const std::vector<Bytes>& lines);
    // The fields of the line in TLV form, without the wrapping 1059.
    TlvList commonTlvs() const;
};

class ReceiptOperation : public SimpleReceiptOperation {
public:
    ReceiptOperation() = default;
    explicit ReceiptOperation(const SimpleReceiptOperation& simple) : SimpleReceiptOperation(simple) {}
    ReceiptOperation(const SimpleReceiptOperation& simple, std::optional<MarkingCode> code,
                     std::optional<Fraction> frac, std::uint8_t result, Bytes text)
        : SimpleReceiptOperation(simple),
          markingCode(std::move(code)),
          fraction(std::move(frac)),
          checkResult(result),
          checkText(std::move(text)) {}

    bool validate(rc::Code& code) const override;
    bool hasPrice() const override { return price.has_value(); }
    Amount unitPrice() const override { return SimpleReceiptOperation::unitPrice(); }
    // The marking code's unit while a marking code is held.
    std::optional<std::uint8_t> measureUnitOf() const override;
    Tlv toTlv() const override;
    void reset() override;
    Bytes renderLine() const override;
    // Marked goods carry their amounts to the storage, which checks them.
    bool checkAmounts(rc::Code& code) const override;
    void applyTlv(const Tlv& tlv) override;

    // "[M]", "[M-]", "[M+]" or empty, then the check text after a space.
    Bytes checkMark() const;

    std::optional<MarkingCode> markingCode;  // 2007
    std::optional<Fraction> fraction;        // 1291
    std::uint8_t checkResult = 0;            // 2106
    Bytes checkText;                         // 2115

private:
    MarkingCode& engageMarkingCode();
};
