// Feeds arbitrary bytes to the OFD acknowledgement decoder and prints the
// ticket it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fs/fs_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BytesView in(reinterpret_cast<const char*>(data), size);
    FsArchiveOfdTicket t;
    const bool ok = FsArchiveOfdTicket::decode(in, t);
    if (ok != (size >= FsArchiveOfdTicket::kMinSize)) std::abort();
    if (ok && t.ofdSign.size() != FsArchiveOfdTicket::kSignSize) std::abort();
    if (ok) (void)renderTicket(t, {"header"});
    return 0;
}
