#pragma once
// The virtual fiscal storage served on the storage port's pseudo-terminal.

#include <memory>
#include <string>
#include <vector>

#include "sim_device.h"

namespace sandbox {
class LineTrace;
}

// `dir` is the virtual register's directory, `opts` the --fs-opt values;
// `paced`: every byte crosses the line at the board's 115200 baud; with a
// `trace` every byte of the line and every refusal's reason go into it.
std::unique_ptr<SimDevice> makeStorageDevice(const std::string& dir, const std::vector<std::string>& opts,
                                             bool paced, sandbox::LineTrace* trace = nullptr);
