// The clock rules: never before the build, never before the storage's last
// fiscal document, never past the storage's last valid day.
#include "fs/clock_check.h"

#include <algorithm>
#include <optional>

#include "base/build_time.h"
#include "codec/fs_status.h"
#include "core/shared_state.h"
#include "fs/fs_driver.h"

namespace {
// The storage's validity end is a date: its whole day is still valid.
constexpr std::time_t kValidityEndDaySeconds = 24 * 60 * 60;
}  // namespace

bool clockIsValidFor(FsDriver* fs, std::time_t t) {
    std::time_t minimum = buildTime();
    std::optional<FsStatusBlock> block;
    if (const auto full = SharedState::fsStatus(); full && full->statusBlock)
        block = full->statusBlock;
    else if (fs)
        fs->readStatus(block);
    if (block && block->isFiscal()) minimum = std::max(minimum, block->lastDocumentTime);
    return t >= minimum;
}

bool clockIsSettableFor(FsDriver* fs, std::time_t t) {
    if (!clockIsValidFor(fs, t)) return false;
    const auto full = SharedState::fsStatus();
    if (!full || !full->lifetime || full->lifetime->endDate <= 0) return true;
    return t < full->lifetime->endDate + kValidityEndDaySeconds;
}
