// Feeds arbitrary marked-line commands (host command 183: new marked line,
// the last line's 1059, receipt TLVs) to every kind of receipt, several in a
// row, and prints what the receipt made of them.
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
        const rc::Code r = doc.itemData(cmd, (cmd.size() & 1) ? &printNow : nullptr);
        if (r != rc::Ok && r != rc::BadPayload && r != rc::NoLastLine && r != rc::BadData) std::abort();
        // Receipt TLVs (3) may bring lines of their own; a sound new-line
        // command (1) adds exactly one; nothing else adds any.
        const auto kind = static_cast<std::uint8_t>(cmd.empty() ? 0 : cmd.front());
        if (kind == 3) {
            if (doc.lines.size() < before) std::abort();
        } else if (doc.lines.size() != before + ((kind == 1 && r == rc::Ok) ? 1 : 0)) {
            std::abort();
        }
        if ((cmd.size() & 1) && printNow == "stale") std::abort();
        if ((cmd.size() & 1) && !printNow.empty() && !doc.progressive()) std::abort();
    }
    fuzzrig::renderAll(doc);
    return 0;
}
