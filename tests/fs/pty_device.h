#pragma once
// A storage device played by the test at the far end of a pseudo-terminal.
// Each request frame the register sends is handed to a script, whose answer
// bytes (frames, noise, nothing) are written back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "fs/fs_msg.h"

namespace fstest {

class PtyDevice {
public:
    // The bytes to write back for one request; empty stays silent.
    using Script = std::function<Bytes(const FsReq&)>;

    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // The register's end of the line.
    const std::string& path() const { return slavePath_; }
    void setScript(Script s);
    std::vector<FsReq> requests() const;
    std::size_t requestCount() const;
    // Waits until the device has written its answers to `n` requests and
    // they are readable at the register's end. Only for a register that is
    // not reading at the time. False when that did not happen within `limit`.
    bool waitAnswered(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Common answers.
    static Bytes reply(std::uint8_t code, BytesView data = {}) { return FsRep::make(code, Bytes(data)).toFrame(); }

private:
    void run();

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Script script_;
    std::vector<FsReq> requests_;
    std::size_t answered_ = 0;
    std::condition_variable answeredChanged_;
    std::thread thread_;
};

// Links the sandbox's storage port path to the device.
void linkStoragePort(const PtyDevice& dev);

}  // namespace fstest
