// Feeds arbitrary bytes to the archive document decoders, as a find-document
// answer and as a registration result, and renders whatever they accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fs/fs_archive.h"

namespace {

void check(const FsArchiveDocument& doc, BytesView in) {
    if (!doc) return;
    if (doc->rawData != Bytes(in)) std::abort();
    const auto blocks = doc->blocks();
    if (blocks.size() < 3) std::abort();  // header, body, fiscal sign at least
    (void)doc->render();
    (void)doc->total();
    (void)doc->shiftNumber();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BytesView in(reinterpret_cast<const char*>(data), size);
    const FsArchiveDocument found = makeArchiveDocument(in, {"header"});
    check(found, in);
    if (found && (found->docType != static_cast<std::uint8_t>(in[0]) || found->fromRegistrationRead)) std::abort();
    const FsArchiveDocument result = makeRegistrationDocument(in, {});
    check(result, in);
    if (result && !result->fromRegistrationRead) std::abort();
    return 0;
}
