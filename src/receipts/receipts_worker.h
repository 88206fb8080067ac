#pragma once
// The document worker of the receipt family: the receipt commands (begin 21
// and 23, finish 22, item data 183 and 439) before every other document
// command, and copies that may be copies of receipts.

#include <cstdint>
#include <memory>

#include "fiscal/documents_worker.h"

class ReceiptsWorker : public DocumentsWorker {
public:
    using DocumentsWorker::DocumentsWorker;
    CoreApiResult handle(const CoreTransaction& t) override;
    std::shared_ptr<BaseDoc> makeCopyDocument(std::uint16_t docType) override;

    // Codes this worker is made for: every document command and the copy of
    // a document by its number.
    static bool handles(std::uint16_t code);
};
