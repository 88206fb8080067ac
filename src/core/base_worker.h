#pragma once
// Base of every command handler class. The printer and the storage driver are
// created once by the CoreWorker and live until the process ends; workers
// only borrow them.

class Printer;
class FsDriver;

class BaseWorker {
public:
    BaseWorker(Printer* printer, FsDriver* fs) : printer(printer), fs(fs) {}
    virtual ~BaseWorker() = default;
    BaseWorker(const BaseWorker&) = delete;
    BaseWorker& operator=(const BaseWorker&) = delete;

    Printer* printer;  // non-owning
    FsDriver* fs;      // non-owning
};
