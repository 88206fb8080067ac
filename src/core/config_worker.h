#pragma once
// Handlers of the configuration commands. One ConfigWorker is built on the
// stack for each configuration command, sharing the CoreWorker's printer and
// storage driver. The configuration work adds its handler members here, each
// of the form `CoreApiResult name(const CoreTransaction&)`, and one dispatch
// row per code in core_worker.cpp.

#include "core/base_worker.h"
#include "core/core_transaction.h"

class ConfigWorker : public BaseWorker {
public:
    using BaseWorker::BaseWorker;
};
