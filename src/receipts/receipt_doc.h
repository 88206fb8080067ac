#pragma once
// Receipts of every kind. The host builds the fiscal TLVs itself and the
// workers forward them to the storage unchanged; the receipt keeps its own
// model of the same data, read from those TLVs, so that it can check the
// lines, print the receipt and build the QR string customers scan.
//
//   BaseWorkDoc <- BaseReceiptDoc <- ReceiptDoc (3), FosaDoc (4),
//                                    CorrectionDoc (31) <- CorrectionFosaDoc (41)

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "fiscal/base_doc.h"
#include "codec/amount.h"
#include "receipts/receipt_operation.h"

// STLV 1256.
struct CustomerInfo {
    Bytes customerName;     // 1227
    Bytes customerInn;      // 1228
    std::time_t birthDate = 0;  // 1243, "%d.%m.%Y" as a local date
    Bytes citizenship;      // 1244
    Bytes identityDocCode;  // 1245
    Bytes identityDocData;  // 1246
    Bytes customerAddress;  // 1254

    static CustomerInfo fromStlv(const Tlv& stlv);
};

// STLV 1084: both texts kept as sent.
struct UserAttribute {
    Bytes attributeName;   // 1085
    Bytes attributeValue;  // 1086

    static UserAttribute fromStlv(const Tlv& stlv);
};

// STLV 1270.
struct OperationalAttribute {
    std::uint8_t operationId = 0;   // 1271
    Bytes operationData;            // 1272
    std::time_t operationTime = 0;  // 1273

    static OperationalAttribute fromStlv(const Tlv& stlv);
};

// Correction receipts only (1173, 1174).
struct CorrectionBasis {
    std::time_t basisDate = 0;  // 1178
    Bytes orderNumber;          // 1179
    bool selfInitiated = false; // 1173: true unless the byte is 1 (by order)
};

class BaseReceiptDoc : public BaseWorkDoc {
public:
    static constexpr std::uint8_t kOperationNotSet = 0x80;
    static constexpr std::uint8_t kMarkSummaryNotSet = 255;

    // Operation types (1054).
    static constexpr std::uint8_t kIncome = 1;
    static constexpr std::uint8_t kIncomeReturn = 2;
    static constexpr std::uint8_t kExpense = 3;
    static constexpr std::uint8_t kExpenseReturn = 4;

    explicit BaseReceiptDoc(std::int32_t docType) : BaseWorkDoc(docType) {}

    // A document read back from the storage brings its own copy of the lines
    // and industry attributes; they replace those taken from the host.
    void fillFromTlvs(const TlvList& list, bool resetFirst) override;
    void reset() override;
    std::vector<PrintBuffer> headerBlocks() const override;
    std::vector<PrintBuffer> bodyBlocks() const override;
    // Host command 7: a complete, non-empty TLV list (else 278); 1173 and 1174
    // only in a correction receipt (else 278).
    rc::Code acceptHostTlvs(BytesView data, Bytes& printNow) override;
    bool setFromTlv(const Tlv& t) override;
    void setRegData(const RegData* current, bool overwrite) override;
    void setCashier(BytesView name, BytesView inn) override;
    bool isReceipt() const override { return true; }
    bool markingApplies() const override;

    // Host command 183: first byte 1 (new marked line), 2 (the last line's
    // 1059), 3 (receipt TLVs). `printNow`, when given, gets the line's text
    // for a progressive receipt.
    rc::Code itemData(BytesView data, Bytes* printNow);
    // Host command 439: the 2007 and 1059 records go to the storage apart;
    // the new line is kept whatever its check answers.
    rc::Code splitItem(BytesView data, Tlv& markedGoods, Tlv& item, Bytes* printNow);
    // The finish command's data from offset 5: operation type and total.
    void setFinishData(BytesView b);

    // The finish data (operation type, total) for the storage: the host's,
    // with a total of 0 replaced by the total the receipt prints.
    Bytes storageFinishData(BytesView hostData) const;
    // The requisites the register knows from its registration and the login
    // that the host left out: registration number (1037), settlement address
    // (1009) and place (1187), cashier (1021, 1203; not for an automatic
    // device), and the tax system (1055) when the registration holds exactly
    // one. Sent to the storage before the finish; the storage forms the rest.
    TlvList registerOwnTlvs() const;
    // True when the host's receipt data (7, 183 kind 3) carried `tag`.
    bool hostSent(std::uint16_t tag) const;
    // `total`, or the sum of the lines when the total is 0.
    Amount receiptTotal() const;
    const std::optional<Amount>& cashPaymentOf() const { return cashPayment; }
    // t=YYYYMMDDTHHMM&s=...&fn=...&i=...&fp=...&n=...
    Bytes qrText() const;
    // Every line's printed text, in order.
    Bytes linesText() const override;
    bool strictForm() const;

    std::uint16_t receiptNumber = 0;
    std::uint8_t operationType = kOperationNotSet;
    std::uint8_t taxSystem = 0;
    Amount total = Amount::money(0);
    std::optional<Amount> cashPayment;
    std::optional<Amount> electronicPayment;
    std::optional<Amount> advancePayment;
    std::optional<Amount> creditPayment;
    std::optional<Amount> otherPayment;
    std::optional<Amount> vatSum20;
    std::optional<Amount> vatSum10;
    std::optional<Amount> turnover0;
    std::optional<Amount> turnoverNoVat;
    std::optional<Amount> vatSum20of120;
    std::optional<Amount> vatSum10of110;
    // The VAT sums of the rates without a flat tag (7 to 12), from the
    // receipt's 1115, by rate.
    std::map<VatRate, Amount> vatRateSums;
    std::optional<UserAttribute> userAttribute;
    std::optional<CustomerInfo> customerInfo;
    std::optional<OperationalAttribute> operationalAttribute;
    std::vector<IndustryAttribute> industryAttributes;
    Bytes customerContact;
    Bytes automatNumber;
    Bytes taxAuthoritySite;
    Bytes senderEmail;
    Bytes cashierName;
    Bytes cashierInn;
    Bytes receiptAttribute;
    std::uint8_t markCheckSummary = kMarkSummaryNotSet;
    std::optional<CorrectionBasis> correctionBasis;
    std::uint8_t regFlags = 0;
    std::uint8_t regTaxSystems = 0;  // 1062 of the registration
    bool regAutomatic = false;       // registered for an automatic device
    std::vector<std::uint16_t> hostTags;
    std::vector<std::shared_ptr<SimpleReceiptOperation>> lines;
};

class ReceiptDoc : public BaseReceiptDoc {
public:
    static constexpr std::int32_t kDocType = 3;
    ReceiptDoc() : BaseReceiptDoc(kDocType) {}
};

class FosaDoc : public BaseReceiptDoc {
public:
    static constexpr std::int32_t kDocType = 4;
    FosaDoc() : BaseReceiptDoc(kDocType) {}
};

class CorrectionDoc : public BaseReceiptDoc {
public:
    static constexpr std::int32_t kDocType = 31;
    CorrectionDoc() : BaseReceiptDoc(kDocType) {}

    void reset() override;
    // 1174 fills the basis (and goes on to the receipt handler); 1173 sets
    // who initiated the correction.
    bool setFromTlv(const Tlv& t) override;

protected:
    explicit CorrectionDoc(std::int32_t docType) : BaseReceiptDoc(docType) {}
};

class CorrectionFosaDoc : public CorrectionDoc {
public:
    static constexpr std::int32_t kDocType = 41;
    CorrectionFosaDoc() : CorrectionDoc(kDocType) {}
};

// The receipt a begin command makes: strictForm is usage flag 0x4 of the
// registration, correction is set by the correction begin command.
std::shared_ptr<BaseReceiptDoc> makeReceipt(bool strictForm, bool correction);

// The receipt's 1115: one 1119 (1199 rate, 1120 VAT sum) per rate, in the
// order of the rate codes.
Tlv vatRateSumsTlv(const std::map<VatRate, Amount>& sums);

// Printed names (CP866); empty for other values.
Bytes operationTypeName(std::uint8_t type);
Bytes taxSystemName(std::uint8_t taxSystem);
