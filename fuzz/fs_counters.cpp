// Feeds arbitrary bytes to both counter decodings (the 0x36 answer and the
// STLV forms) and to the printed blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/tlv.h"
#include "fs/fs_counters.h"

// Runs one input down two paths: whole, as a fixed-size answer, then as a TLV list, trying each
// record as three counter types.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BytesView in(reinterpret_cast<const char*>(data), size);

    FsCountersAnswer a;
    const bool ok = decodeCountersAnswer(1, in, a);
    // Length alone decides: no content of exactly kSize bytes may be refused.
    if (ok != (size == FsCountersAnswer::kSize)) std::abort();
    (void)cashBalance(a);

    for (const Tlv& t : parseList(in)) {
        FsTotalsCounters totals;
        if (totals.fromTlv(t)) {
            for (const PrintBuffer& b : renderTotals(totals, (size & 1) != 0))
                if (b.lines.empty()) std::abort();
        }
        FsCorrectionCounters corr;
        corr.fromTlv(t);
        (void)renderCorrections(corr, false, in.substr(0, 8));
        FsOperationCounters op;
        op.fromTlv(t);
        // Must zero count and total whether or not fromTlv accepted the record.
        op.reset();
        if (op.count != 0 || !(op.total == Amount::money(0))) std::abort();
    }
    return 0;
}
