// The ConfigWorker's handlers: thin adapters from transactions to the
// configuration commands, and the identity's way into SharedState.
#include "app/config_worker.h"

#include "config/config_commands.h"
#include "config/identity.h"
#include "config/startup.h"
#include "core/shared_state.h"

namespace {

// No id is set from the transaction here: CoreWorker::runOnce puts it into each result after the
// dispatch.
CoreApiResult toResult(const config::Answer& a) { return CoreApiResult(a.code, 0, a.data); }

}  // namespace

CoreApiResult ConfigWorker::readCashier(const CoreTransaction& t) {
    return toResult(config::readCashierCommand(t.data));
}
CoreApiResult ConfigWorker::writeCashier(const CoreTransaction& t) {
    return toResult(config::writeCashierCommand(t.data));
}
CoreApiResult ConfigWorker::readClock(const CoreTransaction& t) {
    return toResult(config::readClockCommand(t.data));
}
// The two clock rules come in as callbacks because they belong to the CoreWorker. The dispatch row
// builds them as lambdas that hold a reference to it. The extra parameters are why this handler
// has a row of its own instead of the config<> template.
CoreApiResult ConfigWorker::setDateTime(const CoreTransaction& t,
                                        const std::function<bool(std::time_t)>& clockIsValid,
                                        const std::function<bool(std::time_t)>& setSystemClock) {
    return toResult(config::setClockCommand(t.data, config::ClockControl{clockIsValid, setSystemClock}));
}
CoreApiResult ConfigWorker::readFrSetting(const CoreTransaction& t) {
    return toResult(config::readFrSettingCommand(t.data));
}
CoreApiResult ConfigWorker::writeFrSetting(const CoreTransaction& t) {
    return toResult(config::writeFrSettingCommand(t.data));
}
CoreApiResult ConfigWorker::readPrinterSetting(const CoreTransaction& t) {
    return toResult(config::readPrinterSettingCommand(t.data));
}
CoreApiResult ConfigWorker::writePrinterSetting(const CoreTransaction& t) {
    return toResult(config::writePrinterSettingCommand(t.data));
}

CoreApiResult ConfigWorker::writeModelIdentity(const CoreTransaction& t) {
    const auto current = SharedState::modelData();
    // Stays empty unless the command fills it in. SharedState is replaced only then, so a refused
    // write leaves the current record in force, and the answer is the command's own either way.
    std::optional<ModelData> written;
    const config::Answer a =
        config::writeModelIdentityCommand(t.data, *current, SharedState::deviceId(), written);
    if (written) SharedState::setModelData(*written);
    return toResult(a);
}

// The config:: qualifier matters: without it the name would find this member and call itself
// without end.
void ConfigWorker::prepareAtStart() { config::prepareAtStart(); }

// Each half is stored on its own, so a missing identifier does not hold back the model data, or
// the reverse. Must run before commands are dispatched, since writeModelIdentity takes both from
// SharedState.
void ConfigWorker::loadIdentity() {
    const config::LoadedIdentity id = config::loadIdentity();
    if (id.deviceId) SharedState::setDeviceId(*id.deviceId);
    if (id.model) SharedState::setModelData(*id.model);
}
