// Feeds arbitrary receipt data (host command 7) to every kind of receipt,
// several commands in a row, and prints what the receipt made of it.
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
        Bytes printNow = "stale";
        const rc::Code r = doc.acceptHostTlvs(cmd, printNow);
        if (r != rc::Ok && r != rc::BadData) std::abort();
        if (r == rc::BadData && doc.lines.size() != before) std::abort();
        if (doc.lines.size() < before) std::abort();
        // Text to print at once only for new lines of a progressive receipt.
        if (!printNow.empty() && (!doc.progressive() || doc.lines.size() == before)) std::abort();
    }
    fuzzrig::renderAll(doc);
    return 0;
}
