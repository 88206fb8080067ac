#pragma once
// Shift open report (type 2) and shift close report (type 5). The storage
// forms them; the register adds the cashier through code 7 TLVs, reads the
// finished report back and prints it with the shift's cash figures, the
// storage's warnings and (on closing) the storage and shift counters.

#include "core/cash_status.h"
#include "fiscal/base_doc.h"
#include "fs/fs_counters.h"

namespace shiftdoc {
// Warning bits of a shift report (tags 1050 to 1053).
inline constexpr std::uint8_t kReplaceSoon = 0x1;   // 1051
inline constexpr std::uint8_t kExhausted = 0x2;     // 1050
inline constexpr std::uint8_t kMemoryFull = 0x4;    // 1052
inline constexpr std::uint8_t kOfdTimeout = 0x8;    // 1053
// Takes a warning tag into `warnings`; false for another tag.
bool takeWarning(const Tlv& t, std::uint8_t& warnings);
std::vector<Bytes> warningLines(std::uint8_t warnings);
// The texts of the operator-message bits joined with ", " (empty when none).
Bytes operatorMessageText(std::uint8_t bits);
}  // namespace shiftdoc

class CycleOpenDoc : public BaseWorkDoc {
public:
    static constexpr std::int32_t kDocType = 2;
    static constexpr std::uint8_t kInitialKktFormatVersion = 4;

    CycleOpenDoc() : BaseWorkDoc(kDocType) {}

    void reset() override;
    rc::Code acceptHostTlvs(BytesView data, Bytes& printNow) override;
    bool setFromTlv(const Tlv& t) override;
    // As every work document, and the register's version and format version.
    void setRegData(const RegData* current, bool overwrite) override;
    void setCashier(BytesView name, BytesView inn) override;
    std::vector<PrintBuffer> bodyBlocks() const override;

    std::uint8_t fsWarnings = 0;
    std::uint8_t kktFormatVersion = kInitialKktFormatVersion;
    std::uint8_t operatorMessage = 0;
    Bytes cashierName;
    Bytes kktVersion;
    Bytes cashierInn;
    Bytes extraRequisite;
    Bytes extraData;
};

class CycleCloseDoc : public BaseWorkDoc {
public:
    static constexpr std::int32_t kDocType = 5;
    // Bits of the marking flags that are printed.
    static constexpr std::uint8_t kBadCodeAnswer = 0x2;   // markingResultFlags
    static constexpr std::uint8_t kBadCodeTicket = 0x4;   // markingResultFlags
    static constexpr std::uint8_t kBadRequest = 0x1;      // markingRequestFlags
    static constexpr std::uint8_t kBadNotice = 0x2;       // markingRequestFlags

    CycleCloseDoc();

    void reset() override;
    rc::Code acceptHostTlvs(BytesView data, Bytes& printNow) override;
    bool setFromTlv(const Tlv& t) override;
    // As every work document, and whether it counts strict-reporting forms.
    void setRegData(const RegData* current, bool overwrite) override;
    void setCashier(BytesView name, BytesView inn) override;
    std::vector<PrintBuffer> bodyBlocks() const override;
    // Storage totals, then shift totals.
    std::vector<PrintBuffer> counterBlocks(bool strictForms) const override;

    std::uint8_t fsWarnings = 0;
    std::uint8_t operatorMessage = 0;
    std::uint8_t markingResultFlags = 0;
    std::uint8_t markingRequestFlags = 0;
    std::uint32_t shiftDocCount = 0;
    std::uint32_t shiftReceiptCount = 0;
    std::uint32_t unsentDocCount = 0;
    std::uint32_t unsentNoticeCount = 0;
    std::uint16_t keyResource = 0;
    std::time_t firstUnsentTime = 0;
    Bytes cashierName;
    Bytes cashierInn;
    Bytes extraRequisite;
    Bytes extraData;
    FsTotalsCounters fsTotals;
    FsTotalsCounters shiftTotals;
    CashStatusData cashStatus;
    // Usage flag 0x4 of the registration when the report was made: the
    // receipts line then counts strict-reporting forms.
    bool strictForms = false;
};
