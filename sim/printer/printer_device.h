#pragma once
// The virtual receipt printer served on the printer port's pseudo-terminal.

#include <memory>
#include <string>
#include <vector>

#include "sim_device.h"

namespace sandbox {
class LineTrace;
}

// `dir` is the virtual register's directory, `opts` the --printer-opt values;
// `paced`: every byte crosses the line at the board's 57600 baud, and the
// printer prints at its mechanism's speed (printer_mechanism.h); with a
// `trace` every byte of the line goes into it.
std::unique_ptr<SimDevice> makePrinterDevice(const std::string& dir, const std::vector<std::string>& opts,
                                             bool paced, sandbox::LineTrace* trace = nullptr);
