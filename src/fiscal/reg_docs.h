#pragma once
// Registration report (type 1) and report on changed registration
// parameters (type 11). The host opens one with code 162, feeds it TLVs with
// code 7 and finishes it with code 163; both print the same three pieces,
// the re-registration adds the storage's counters when a change reason is
// set.

#include "fiscal/base_doc.h"
#include "fs/fs_counters.h"

class RegDoc : public BaseRegDoc {
public:
    static constexpr std::int32_t kDocType = 1;
    RegDoc() : BaseRegDoc(kDocType) {}
};

class ReRegDoc : public BaseRegDoc {
public:
    static constexpr std::int32_t kDocType = 11;
    ReRegDoc() : BaseRegDoc(kDocType) { counters.kind = FsTotalsCounters::Storage; }

    void reset() override;
    // Tag 1157 fills the counters; every other tag as a registration.
    bool setFromTlv(const Tlv& t) override;
    // The counters block, only when a change reason is set; its strict-forms
    // parameter is the document's own usage flag.
    std::vector<PrintBuffer> counterBlocks(bool strictForms) const override;

    FsTotalsCounters counters;
};
