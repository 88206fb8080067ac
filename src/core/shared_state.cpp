/*
 * Keeps the current records in one heap object that is created on first use and guarded by one
 * mutex. The record setters build the new record first and take the lock just to swap a pointer,
 * while the getters hand out a shared pointer that outlives a later replacement. The device id is
 * held by value instead and is copied under the lock in both directions. Defaults are in place
 * from creation, so the record getters return a non-null pointer before a setter has run.
 */
#include "core/shared_state.h"

#include <mutex>

namespace {

struct State {
    std::mutex m;
    std::shared_ptr<const ModelData> model = std::make_shared<ModelData>(ModelData::makeDefault());
    std::shared_ptr<const RegData> reg = std::make_shared<RegData>();
    std::shared_ptr<const FsFullStatus> fs = std::make_shared<FsFullStatus>();
    std::shared_ptr<const CashStatusData> cash = std::make_shared<CashStatusData>();
    Bytes deviceId;
};

// Never destroyed: the detached host-link thread may read it at exit.
State& st() {
    // The language runs this initialisation once, even when two threads make the first call
    // together.
    static auto* s = new State;
    return *s;
}

}  // namespace

std::shared_ptr<const ModelData> SharedState::modelData() {
    std::lock_guard lk(st().m);
    return st().model;
}
void SharedState::setModelData(const ModelData& m) {
    auto p = std::make_shared<const ModelData>(m);
    std::lock_guard lk(st().m);
    // If no reader holds the old record, it is destroyed here under the lock, so its destructor
    // must not call SharedState: the mutex is not recursive.
    st().model = std::move(p);
}

std::shared_ptr<const RegData> SharedState::regData() {
    std::lock_guard lk(st().m);
    return st().reg;
}
void SharedState::setRegData(const RegData& r) {
    auto p = std::make_shared<const RegData>(r);
    std::lock_guard lk(st().m);
    st().reg = std::move(p);
}

std::shared_ptr<const FsFullStatus> SharedState::fsStatus() {
    std::lock_guard lk(st().m);
    return st().fs;
}
void SharedState::setFsStatus(std::shared_ptr<const FsFullStatus> s) {
    // A null becomes a default record, which keeps fsStatus() from ever returning null.
    if (!s) s = std::make_shared<FsFullStatus>();
    std::lock_guard lk(st().m);
    st().fs = std::move(s);
}
void SharedState::setFsStatus(const FsFullStatus& s) { setFsStatus(std::make_shared<FsFullStatus>(s)); }
void SharedState::resetFsStatus() { setFsStatus(std::make_shared<FsFullStatus>()); }

std::shared_ptr<const CashStatusData> SharedState::cashStatus() {
    std::lock_guard lk(st().m);
    return st().cash;
}
void SharedState::setCashStatus(const CashStatusData& c) {
    auto p = std::make_shared<const CashStatusData>(c);
    std::lock_guard lk(st().m);
    st().cash = std::move(p);
}

Bytes SharedState::deviceId() {
    std::lock_guard lk(st().m);
    return st().deviceId;
}
void SharedState::setDeviceId(const Bytes& id) {
    std::lock_guard lk(st().m);
    st().deviceId = id;
}

void SharedState::reset() {
    auto model = std::make_shared<const ModelData>(ModelData::makeDefault());
    auto reg = std::make_shared<const RegData>();
    auto fs = std::make_shared<FsFullStatus>();
    auto cash = std::make_shared<const CashStatusData>();
    // One lock covers all five replacements, so no getter can run between them.
    std::lock_guard lk(st().m);
    st().model = std::move(model);
    st().reg = std::move(reg);
    st().fs = std::move(fs);
    st().cash = std::move(cash);
    st().deviceId.clear();
}
