#include "fs/storage_device.h"

#include <cstdio>

#include "fs/fs_server.h"
#include "sandbox/traced_device.h"

// The storage keeps its memory in DIR/fs-state.json and takes control lines
// from DIR/fs.ctl; --fs-opt values are storage options or control lines.
std::unique_ptr<SimDevice> makeStorageDevice(const std::string& dir, const std::vector<std::string>& opts,
                                             bool paced, sandbox::LineTrace* trace) {
    fssim::FsStorageOptions options;
    fssim::FsFaults faults;
    for (const auto& o : opts) {
        std::string why;
        if (!fssim::applyControl(o, faults, options, nullptr, why)) std::fprintf(stderr, "fiscal-sim: --fs-opt %s\n", why.c_str());
    }
    auto server = std::make_unique<fssim::FsServer>(dir, options, faults);
    server->setTrace(trace);
    // The trace sits between the line and the device: it sees the bytes as
    // they arrive, at the line's pace.
    std::unique_ptr<SimDevice> device = std::move(server);
    if (trace) device = sandbox::tracedDevice(std::move(device), trace);
    if (!paced) return device;
    return pacedDevice(std::move(device), kStorageBaud);
}
