#pragma once
// The receipt commands of the document worker: begin (21, 23), finish (22),
// item data (183, 439). Data command 7 and cancel 6 are the worker's own and
// reach the receipt through its document slots.

#include <cstdint>

#include "core/core_transaction.h"

class DocumentsWorker;

namespace receiptcmd {

bool handles(std::uint16_t code);
CoreApiResult handle(DocumentsWorker& worker, const CoreTransaction& t);

}  // namespace receiptcmd
