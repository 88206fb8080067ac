// Feeds arbitrary bytes to the storage answer parser and the frame collector
// and checks what comes back against the frame rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fs/fs_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BytesView in(reinterpret_cast<const char*>(data), size);
    FsRep rep(in);
    if (rep.status > 4) std::abort();
    if (!rep.data.empty() && rep.data.size() + fs::kMinFrameSize > size) std::abort();
    const std::uint8_t a = rep.answerCode();
    const rc::Code r = rep.coreResult();
    if (a != fs::kNoCode && !fs::ans::isKnown(a)) std::abort();
    if (r != rc::Ok && r != rc::FsUnknownAnswer && (r <= rc::FsAnswerBase || r > rc::FsAnswerBase + 0x3D))
        std::abort();
    if (rep.status == 0) {
        // A sound frame serialises back to itself.
        if (rep.toFrame() != Bytes(in)) std::abort();
        if (rep.isValid() != (a != fs::kNoCode)) std::abort();
    }

    // The same bytes as a stream: whatever frame is collected parses with a
    // matching length.
    fs::FrameCollector col;
    for (std::size_t i = 0; i < size; ++i) {
        if (!col.push(data[i])) continue;
        FsReq req;
        const auto st = req.fromFrame(col.frame());
        if (st == 1 || st == 3) std::abort();  // a length field of 0 gives a 5-byte frame: 2
    }
    return 0;
}
