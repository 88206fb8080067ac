#pragma once
// Picks the fiscal worker for a fiscal command code: a ReceiptsWorker for the
// document commands and for copies by document number (a copy may be one of
// a receipt), an FsFiscalWorker for every other code. Never null.

#include <cstdint>
#include <memory>

#include "fiscal/fs_fiscal_worker.h"

class Printer;
class FsDriver;

std::unique_ptr<FsFiscalWorker> makeFiscalWorker(std::uint16_t code, Printer* printer, FsDriver* fs);
