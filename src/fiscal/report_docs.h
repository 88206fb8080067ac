#pragma once
// Report on the current state of settlements (type 21) and the storage
// close report (type 6): the work-document header and footer, a short body
// and the storage's counters.

#include "fiscal/base_doc.h"
#include "fs/fs_counters.h"

class CalcReportDoc : public BaseWorkDoc {
public:
    static constexpr std::int32_t kDocType = 21;
    // Separator placed with the counters of unsent documents.
    static constexpr BytesView kUnsentSeparator = "------------------------";

    CalcReportDoc();

    void reset() override;
    rc::Code acceptHostTlvs(BytesView data, Bytes& printNow) override;
    bool setFromTlv(const Tlv& t) override;
    std::vector<PrintBuffer> bodyBlocks() const override;
    // Storage totals, then the counters of unsent documents.
    std::vector<PrintBuffer> counterBlocks(bool strictForms) const override;

    bool autonomous = false;
    std::uint32_t unsentDocCount = 0;
    std::uint32_t firstUnsentNumber = 0;
    std::uint32_t unsentNoticeCount = 0;
    std::uint16_t keyResource = 0;
    std::time_t firstUnsentTime = 0;
    Bytes extraRequisite;
    Bytes extraData;
    FsTotalsCounters fsTotals;
    FsCorrectionCounters unsentTotals;
};

class FsCloseDoc : public BaseWorkDoc {
public:
    static constexpr std::int32_t kDocType = 6;

    FsCloseDoc();

    void reset() override;
    rc::Code acceptHostTlvs(BytesView data, Bytes& printNow) override;
    bool setFromTlv(const Tlv& t) override;
    void setCashier(BytesView name, BytesView inn) override;
    std::vector<PrintBuffer> bodyBlocks() const override;
    std::vector<PrintBuffer> counterBlocks(bool strictForms) const override;

    Bytes cashierName;
    Bytes cashierInn;
    Bytes extraRequisite;
    Bytes extraData;
    FsTotalsCounters fsTotals;
};
