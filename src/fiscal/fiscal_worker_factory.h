#pragma once
// Picks the fiscal worker for a fiscal command code; null when no worker
// exists for it (the core then answers 1281).

#include <cstdint>
#include <memory>

#include "fiscal/fs_fiscal_worker.h"

class Printer;
class FsDriver;

std::unique_ptr<FsFiscalWorker> makeFiscalWorker(std::uint16_t code, Printer* printer, FsDriver* fs);
