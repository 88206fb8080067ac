#pragma once
// A virtual device served at the master side of a pseudo-terminal: the
// register opens the slave side as if it were the board's serial port.

#include <atomic>

class SimDevice {
public:
    virtual ~SimDevice() = default;
    // Serves `masterFd` until `stop` becomes true; runs on its own thread and
    // must poll `stop` at least every 100 ms.
    virtual void serve(int masterFd, const std::atomic<bool>& stop) = 0;
};
