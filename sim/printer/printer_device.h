#pragma once
// The virtual receipt printer served on the printer port's pseudo-terminal.

#include <memory>
#include <string>
#include <vector>

#include "sim_device.h"

// `dir` is the virtual register's directory, `opts` the --printer-opt values.
std::unique_ptr<SimDevice> makePrinterDevice(const std::string& dir, const std::vector<std::string>& opts);
