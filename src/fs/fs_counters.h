#pragma once
// The storage's counters: receipts and sums per operation kind, payment form
// and VAT rate, for the shift and for the storage's life, corrections and
// documents not yet sent. They arrive as STLVs inside documents (tags 1157,
// 1194, 1133, 1158) and as the binary answer of command 0x36.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "print/print_buffer.h"
#include "codec/amount.h"

struct Tlv;

// Counters of one operation kind, short form.
class FsShortOperationCounters {
public:
    virtual ~FsShortOperationCounters() = default;
    virtual void reset();
    // Resets, then takes the counters present in the STLV's contents.
    virtual bool fromTlv(const Tlv& stlv);

    std::uint32_t count = 0;
    Amount total;
    Amount cash;
    Amount electronic;
    Amount prepayment;
    Amount credit;
    Amount otherPayment;

protected:
    void takeShort(const Tlv& child);
};

// Counters of one operation kind with the VAT sums.
class FsOperationCounters : public FsShortOperationCounters {
public:
    static constexpr std::size_t kFsBytesSize = 76;

    void reset() override;
    bool fromTlv(const Tlv& stlv) override;
    // One 76-byte block of the 0x36 answer: count (LE32), then twelve 6-byte
    // amounts. Stops at the first amount that cannot be read.
    virtual bool fromFsBytes(BytesView data);

    Amount vat20;
    Amount vat10;
    Amount turnoverVat0;
    Amount turnoverNoVat;
    Amount vat20of120;
    Amount vat10of110;
};

// Correction receipts (tag 1133) or documents not yet sent (tag 1158).
struct FsCorrectionCounters {
    enum Kind : std::uint8_t { Other = 0, Unsent = 1, Corrections = 2 };

    std::uint8_t kind = Other;
    std::uint32_t count = 0;
    FsShortOperationCounters income;
    FsShortOperationCounters incomeReturn;
    FsShortOperationCounters expense;
    FsShortOperationCounters expenseReturn;

    void reset();
    // Kind from the STLV's tag; contents only for tags 1133 and 1158.
    bool fromTlv(const Tlv& stlv);
};

// Totals of the storage (tag 1157) or of the shift (tag 1194).
struct FsTotalsCounters {
    enum Kind : std::uint8_t { Shift = 0, Storage = 1 };

    std::uint8_t kind = Shift;
    std::uint32_t receiptsCount = 0;
    FsOperationCounters income;
    FsOperationCounters incomeReturn;
    FsOperationCounters expense;
    FsOperationCounters expenseReturn;
    FsCorrectionCounters corrections;

    void reset();
    // False for an STLV of another tag.
    bool fromTlv(const Tlv& stlv);
};

// Answer of command 0x36.
struct FsCountersAnswer {
    static constexpr std::size_t kSize = 354;
    // Kinds of counters the register asks for.
    static constexpr std::uint8_t kShiftKind = 0;
    static constexpr std::uint8_t kStorageKind = 1;

    std::uint8_t kind = 0;
    std::uint16_t firstValue = 0;
    std::uint32_t receiptsCount = 0;
    FsOperationCounters income;
    FsOperationCounters incomeReturn;
    FsOperationCounters expense;
    FsOperationCounters expenseReturn;
    // Counts and totals of correction receipts (kind Other).
    FsCorrectionCounters corrections;
};

bool decodeCountersAnswer(std::uint8_t kind, BytesView data, FsCountersAnswer& out);

// Cash that the counted operations put into the drawer, in kopecks.
std::int64_t cashBalance(const FsCountersAnswer& a);

// ---- printed counter blocks ----

namespace fscounters {
// Operation names of the printed blocks (CP866).
std::string_view incomeName();
std::string_view incomeReturnName();
std::string_view expenseName();
std::string_view expenseReturnName();
}  // namespace fscounters

// Count, total and (for a positive total) the payment lines of one operation.
PrintBuffer renderShortBlock(const FsShortOperationCounters& c, std::string_view name, bool bso);
// The short block and, for a non-zero total, the VAT block.
std::vector<PrintBuffer> renderOperationBlock(const FsOperationCounters& c, std::string_view name, bool bso);
std::vector<PrintBuffer> renderCorrections(const FsCorrectionCounters& r, bool bso, BytesView extra);
std::vector<PrintBuffer> renderTotals(const FsTotalsCounters& r, bool bso);
