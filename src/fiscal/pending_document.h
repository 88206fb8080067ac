#pragma once
// The one fiscal document that is open between its begin command and its
// finish or cancel command. Both the host-link thread (never) and the core
// loop may look at it, so every access takes documentMutex, a plain mutex:
// no path may hold it twice, and it is always released before
// cancelPendingDocument, which takes it itself.

#include <memory>
#include <mutex>

class BaseDoc;
class FsDriver;
class Printer;

extern std::mutex documentMutex;
extern std::shared_ptr<BaseDoc> pendingDocument;

// The pending document, read under the mutex.
std::shared_ptr<BaseDoc> currentPendingDocument();
// Replaces the pending document under the mutex (null empties it).
void setPendingDocument(std::shared_ptr<BaseDoc> doc);

// What the cancel of the pending document must do besides dropping it.
struct PendingCancel {
    bool progressive = false;  // print the cancel notice
    bool marked = false;       // a receipt with marked goods: reset the marking exchange
};
// Empties the pending document under the mutex and tells how to cancel it.
PendingCancel takePendingForCancel();
// "ДОКУМЕНТ ОТМЕНЕН", double size, with feed and cut.
void printCancelNotice(Printer* printer);

// Drops the pending document. With `notifyStorage` and an open storage
// line, the storage's document is cancelled too: 0xA7, then 0xB3 for a
// receipt with marked goods, then 0x06 (their answers are not used). A
// progressively printed document gets the printed cancel notice.
// (DocumentsWorker::cancelPendingDocument does the same with the worker's
// exchange limits.)
void cancelPendingDocument(FsDriver* fs, Printer* printer, bool notifyStorage);
