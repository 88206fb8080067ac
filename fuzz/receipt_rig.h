#pragma once
// Shared by the receipt targets. An input is a flags byte, then commands
// each prefixed by one length byte, so that one input can build a line and
// then change it, as a host does over several commands.
//
// Flags: 0x1 strict form, 0x2 correction, 0x4 progressive printing, 0x8 the
// registration allows marked goods.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "codec/reg_data.h"
#include "receipts/receipt_doc.h"

namespace fuzzrig {

inline void fixedZone() {
    // The printed date-times go through local time; keep it fixed.
    setenv("TZ", "UTC", 1);
    tzset();
}

struct ReceiptInput {
    std::shared_ptr<BaseReceiptDoc> doc;
    std::vector<BytesView> commands;
};

inline ReceiptInput readInput(const std::uint8_t* data, std::size_t size) {
    ReceiptInput in;
    if (size == 0) return in;
    const std::uint8_t flags = data[0];
    in.doc = makeReceipt((flags & 0x1) != 0, (flags & 0x2) != 0);
    in.doc->setProgressive((flags & 0x4) != 0);
    RegData reg;
    reg.usageFlags = (flags & 0x8) ? usage::MarkedGoods : 0;
    in.doc->setRegData(&reg, false);
    in.doc->docTime = 1709647620;
    std::size_t at = 1;
    while (at < size) {
        const std::size_t len = data[at++];
        const std::size_t take = len < size - at ? len : size - at;
        in.commands.emplace_back(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }
    return in;
}

// Everything the register prints or sends from the receipt's model.
inline void renderAll(const BaseReceiptDoc& doc) {
    for (const PrintBuffer& b : doc.headerBlocks()) (void)b;
    for (const PrintBuffer& b : doc.bodyBlocks()) (void)b;
    (void)doc.header();
    (void)doc.body();
    (void)doc.footer();
    (void)doc.qrText();
    (void)doc.linesText();
    (void)doc.receiptTotal();
    (void)doc.markingApplies();
}

}  // namespace fuzzrig
