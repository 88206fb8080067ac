#pragma once
// Diagnostic dump of bytes: "04 01 00 30 " with one extra blank after every
// 8th byte (the 16th included) and a line end after every 16th.

#include <string>

#include "base/bytes.h"

std::string hexDump(BytesView bytes);
