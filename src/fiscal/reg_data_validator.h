#pragma once

#include <string>

#include "base/result_codes.h"
#include "codec/fs_status.h"
#include "codec/reg_data.h"

// Checks registration data before the storage is asked to register.
class RegDataValidator {
public:
    // Codes of a refusal.
    static constexpr rc::Code kSerialChanged = rc::RegSerialMismatch;
    static constexpr rc::Code kFieldRule = rc::RegFieldRule;
    static constexpr rc::Code kUserInn = rc::RegBadUserInn;
    static constexpr rc::Code kRegNumber = rc::RegBadRegNumber;
    static constexpr rc::Code kModelData = rc::RegNoModelData;

    // Uses the model data, storage status and current registration of
    // SharedState.
    bool validate(const RegData& reg);
    // The same against explicit state: `modelSerial` is the factory serial
    // number of valid model data (null when the model data is missing or
    // fails its check); `status` and `current` may be null.
    bool validate(const RegData& reg, const std::string* modelSerial, const FsFullStatus* status,
                  const RegData* current);
    rc::Code error() const { return error_; }

private:
    bool fail(rc::Code c) {
        error_ = c;
        return false;
    }
    rc::Code error_ = rc::Ok;
};
