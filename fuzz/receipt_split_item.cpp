// Feeds arbitrary marked lines (host command 439: the 2007 and 1059 records
// together) to every kind of receipt, several in a row, and checks what goes
// on to the storage and what is printed.
#include "codec/tlv_tags.h"
#include "receipt_rig.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzrig::fixedZone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzrig::ReceiptInput in = fuzzrig::readInput(data, size);
    if (!in.doc) return 0;
    BaseReceiptDoc& doc = *in.doc;
    for (BytesView cmd : in.commands) {
        const std::size_t before = doc.lines.size();
        Tlv goods, item;
        Bytes printNow = "stale";
        const rc::Code r = doc.splitItem(cmd, goods, item, (cmd.size() & 1) ? &printNow : nullptr);
        if (r == rc::BadPayload) {
            if (doc.lines.size() != before) std::abort();
            continue;
        }
        // Any other answer keeps the line, whatever its check said, and
        // hands both records on.
        if (doc.lines.size() != before + 1) std::abort();
        if (goods.tag != tag::kMarkedGoodsData || item.tag != tag::kItem) std::abort();
        (void)goods.serialize();
        (void)item.serialize();
    }
    fuzzrig::renderAll(doc);
    return 0;
}
