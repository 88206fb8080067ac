#pragma once
// Base of the fiscal command workers: made by makeFiscalWorker for one
// fiscal command, run once through handle, then destroyed.

#include "core/base_worker.h"
#include "core/core_transaction.h"

class FsFiscalWorker : public BaseWorker {
public:
    using BaseWorker::BaseWorker;
    virtual CoreApiResult handle(const CoreTransaction& t) = 0;
};
