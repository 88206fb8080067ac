#pragma once
// The format-and-logic check a fiscal storage runs on receipts, correction
// receipts and their strict-reporting kinds before it signs one: lines that
// make sense one by one when their data arrive, and a whole that adds up at
// the finish. A refusal carries the storage's answer code and a line that
// says why, for the storage's journal.

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "codec/tlv_format.h"

namespace fssim {

struct CheckVerdict {
    std::uint8_t code = 0;  // 0: accepted
    std::string why;
    explicit operator bool() const { return code != 0; }
};

// The format half: a new block of a document's data against the format
// table, and against the records the document holds already (`before`), so
// that a repeat across blocks shows.
CheckVerdict checkFormat(BytesView before, BytesView block, const tlvformat::Context& ctx);
// The records of a 2007 sent on their own (0xB7 kind 1).
CheckVerdict checkMarkingFormat(BytesView records, const tlvformat::Context& ctx);

// One block of receipt data as it arrives (the records of 0x07, or the item
// of 0xB7 kind 2). `taxSystems` is the registration's 1062.
CheckVerdict checkReceiptData(BytesView records, std::uint8_t taxSystems);

// The whole receipt at its finish: every record received, the finish's
// operation type and total.
CheckVerdict checkReceiptWhole(BytesView records, std::uint8_t operation, std::uint64_t total, bool correction);

}  // namespace fssim
