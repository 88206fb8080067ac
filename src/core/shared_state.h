#pragma once
// The process-wide store through which handlers on both threads see the
// current model data, registration data, fiscal-storage status, cash status
// and device identifier.
//
// One mutex guards all of it; every accessor copies under the lock and never
// calls out while holding it. Records are kept behind shared pointers and
// replaced as a whole, so a reader keeps a whole record even while another
// thread stores a new one. No record is ever changed in place: a writer
// copies the current record, changes the copy and stores it, so a reader on
// the host-link thread never sees half an update.

#include <memory>

#include "codec/model_data.h"
#include "base/bytes.h"
#include "core/cash_status.h"
#include "codec/reg_data.h"
#include "codec/fs_status.h"

class SharedState {
public:
    static std::shared_ptr<const ModelData> modelData();
    static void setModelData(const ModelData& m);

    static std::shared_ptr<const RegData> regData();
    static void setRegData(const RegData& r);

    static std::shared_ptr<const FsFullStatus> fsStatus();
    // The stored record must not be changed afterwards through `s`.
    static void setFsStatus(std::shared_ptr<const FsFullStatus> s);
    static void setFsStatus(const FsFullStatus& s);
    static void resetFsStatus();  // a new default record

    static std::shared_ptr<const CashStatusData> cashStatus();
    static void setCashStatus(const CashStatusData& c);

    static Bytes deviceId();
    static void setDeviceId(const Bytes& id);

    // Back to the initial values (default records, empty device id); tests.
    static void reset();
};
