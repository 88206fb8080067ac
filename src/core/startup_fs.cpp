// Start-up steps 3 to 9: the storage's state, the clock check against it, the
// registration data of a fiscal storage and the cash status.

#include <algorithm>

#include "config/model_data.h"
#include "config/text_utils.h"
#include "core/build_time.h"
#include "core/cash_status.h"
#include "core/clock_check.h"
#include "core/core_worker.h"
#include "core/shared_state.h"
#include "fiscal/reg_data.h"
#include "fs/fs_driver.h"
#include "platform/platform.h"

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

bool CoreWorker::clockIsValid(std::time_t t) { return clockIsValidFor(fs, t); }

void CoreWorker::readFsInfo() {
    startupStatus_ = std::make_shared<FsFullStatus>();
    std::string errors;
    // A storage that cannot be read leaves what was read so far; the handlers
    // read again when they need it.
    (void)fs->readFsInfo(startupStatus_, 0, 0, errors);
}

void CoreWorker::readLabelsStatus() {
    std::optional<FsLabelsExchangeStatus> labels;
    if (fs->readLabelsExchangeStatus(labels) == rc::Ok) startupStatus_->setLabelsExchangeStatus(*labels);
}

void CoreWorker::storeFsStatus() { SharedState::setFsStatus(startupStatus_); }

void CoreWorker::checkClock() {
    const std::time_t now = platform::now();
    if (clockIsValid(now)) return;
    const FsStatusBlock block = startupStatus_->statusBlock.value_or(FsStatusBlock{});
    setSystemClock(block.phase < fsphase::Fiscal ? buildTime() : block.lastDocumentTime);
}

// A kill after the storage signed a shift opening and before the cash record
// was started afresh leaves the previous shift's cash-in and cash-out figures
// in the new shift; the storage's shift number shows it.
// A storage that cannot be asked leaves the record as it is.
void CoreWorker::alignCashRecord() {
    std::optional<FsShiftStatus> shift;
    if (fs->readShiftStatus(shift) != rc::Ok || !shift || shift->shiftNumber < 0) return;
    (void)alignCashShift(static_cast<std::uint32_t>(shift->shiftNumber));
}

void CoreWorker::readRegistration() {
    if (!startupStatus_->isFiscalMode()) return;
    RegData reg;
    const auto regNumber = static_cast<std::uint8_t>(startupStatus_->registrationsDone());
    if (fs->readRegParameters(regNumber, reg) != rc::Ok) return;
    // Registrations made before the register sent its own serial number
    // lack 1013; the storage still belongs to this register, so its factory
    // serial number stands in and the register stays usable.
    if (textutil::trim(reg.serialNumber).empty()) {
        if (const auto model = SharedState::modelData(); model && model->isValid())
            reg.serialNumber = textutil::trim(model->serialText());
    }
    SharedState::setRegData(reg);
}
