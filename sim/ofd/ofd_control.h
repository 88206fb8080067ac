#pragma once
// The virtual OFD's fault switches and the reading of its control lines,
// shared by the OFD and by "fiscalctl ofd ctl", which refuses a line the OFD
// would not take before it writes anything.

#include <string>

namespace ofdsim {

struct OfdFaults {
    enum class Mode { off, once, on };
    bool down = false;
    int delayMs = 0;
    Mode refuse = Mode::off;
    Mode drop = Mode::off;
    Mode duplicate = Mode::off;
};

// One control line ("delay 500", "refuse once"); false with a reason when it is not one.
bool applyOfdControl(const std::string& line, OfdFaults& faults, std::string& error);

}  // namespace ofdsim
