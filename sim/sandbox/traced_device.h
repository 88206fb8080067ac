#pragma once
// A virtual device whose line is traced (fiscal-sim --trace): every read and
// write between the register's side and the device goes into a LineTrace.

#include <memory>

#include "sandbox/line_trace.h"
#include "sim_device.h"

namespace sandbox {

// Wraps `inner` so that its bytes pass through `trace` (">" towards the
// device, "<" back). `trace` must outlive the device.
std::unique_ptr<SimDevice> tracedDevice(std::unique_ptr<SimDevice> inner, LineTrace* trace);

}  // namespace sandbox
