// Feeds arbitrary answer data to every storage status decoder and checks that
// a record is kept exactly when the decoder says so, and obeys its rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fs/fs_msg.h"
#include "codec/fs_status.h"

// Offers the same bytes to each decoder in turn, every one with its own optional that starts
// empty, so a value left behind by a refusal shows as a mismatch. Lifetime and status block then
// meet in one FsFullStatus, whose own rules are checked too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BytesView in(reinterpret_cast<const char*>(data), size);

    std::optional<FsStatusBlock> block;
    const FsDecode b = decodeStatusBlock(in, block);
    if ((b == FsDecode::Ok) != block.has_value()) std::abort();
    if (block && (!block->isValid() || block->fsNumber.size() != FsStatusBlock::kFsNumberSize)) std::abort();

    std::optional<FsLifetime> life;
    if ((decodeLifetime(in, life) == FsDecode::Ok) != life.has_value()) std::abort();
    FsFullStatus full;
    if (life) {
        // A decoded lifetime need not be kept here, but a kept one must have a positive end date
        // and at least one re-registration left.
        full.storeLifetime(*life);
        if (full.lifetime && (full.lifetime->endDate <= 0 || full.lifetime->remainingReregistrations <= 0))
            std::abort();
    }

    std::optional<FsMemoryResource> mem;
    if ((decodeMemoryResource(in, mem) == FsDecode::Ok) != mem.has_value()) std::abort();
    // Shorter answers may decode too, but then resource3 has to stay at -1.
    if (mem && mem->resource3 != -1 && size != FsMemoryResource::kFullAnswerSize) std::abort();

    std::optional<FsShiftStatus> shift;
    if ((decodeShiftStatus(in, shift) == FsDecode::Ok) != shift.has_value()) std::abort();
    std::optional<FsExchangeStatus> ex;
    if ((decodeExchangeStatus(in, ex) == FsDecode::Ok) != ex.has_value()) std::abort();
    std::optional<FsLabelsExchangeStatus> labels;
    if ((decodeLabelsExchangeStatus(in, labels) == FsDecode::Ok) != labels.has_value()) std::abort();

    if (size >= kFsDateTimeSize) (void)decodeFsDateTime(in.substr(0, kFsDateTimeSize));
    if (size >= kFsDateSize) (void)decodeFsDate(in.substr(0, kFsDateSize));
    full.statusBlock = block;
    // Without a decoded block the status must not claim fiscal mode.
    if (full.isFiscalMode() && !block) std::abort();
    return 0;
}
