// Start-up steps 3 to 9: the storage's state, the clock check against it, the
// registration data of a fiscal storage and the cash status.

#include "codec/model_data.h"
#include "base/text_utils.h"
#include "base/build_time.h"
#include "core/cash_status.h"
#include "fs/clock_check.h"
#include "app/core_worker.h"
#include "core/shared_state.h"
#include "codec/reg_data.h"
#include "fs/fs_driver.h"
#include "platform/platform.h"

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
