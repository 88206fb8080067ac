#pragma once
// The process-wide store through which handlers on both threads see the
// current model data, registration data, fiscal-storage status, cash status
// and device identifier.
//
// One mutex guards all of it; every accessor copies under the lock and never
// calls out while holding it. Records are kept behind shared pointers and
// replaced as a whole, so a reader keeps a whole record even while another
// thread stores a new one. Only the main thread changes the fiscal-storage
// status in place (then stores it again), which is why that getter hands out
// a non-const pointer.

#include <memory>

#include "config/model_data.h"
#include "core/bytes.h"
#include "core/cash_status.h"
#include "fiscal/reg_data.h"
#include "fs/fs_status.h"

class SharedState {
public:
    static std::shared_ptr<const ModelData> modelData();
    static void setModelData(const ModelData& m);

    static std::shared_ptr<const RegData> regData();
    static void setRegData(const RegData& r);

    static std::shared_ptr<FsFullStatus> fsStatus();
    static void setFsStatus(std::shared_ptr<FsFullStatus> s);
    static void setFsStatus(const FsFullStatus& s);
    static void resetFsStatus();  // a new default record

    static std::shared_ptr<const CashStatusData> cashStatus();
    static void setCashStatus(const CashStatusData& c);

    static Bytes deviceId();
    static void setDeviceId(const Bytes& id);

    // Back to the initial values (default records, empty device id); tests.
    static void reset();
};
