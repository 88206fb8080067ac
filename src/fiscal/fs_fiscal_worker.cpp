#include "fiscal/fs_fiscal_worker.h"
