/*
 * Plays a scripted peer on the master side of a pseudo-terminal. The constructor opens both ends
 * and starts a thread; run() gathers incoming bytes into frames, records each request, asks the
 * script for an answer and writes it back. The script, the request list and the answer counter are
 * shared with the test's thread under mutex_. waitAnswered() sleeps on that counter and then
 * checks that bytes have reached the slave end.
 */
#include "fs/pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/platform.h"

namespace fstest {

PtyDevice::PtyDevice() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slavePath_ = ptsname(master_);
    // Keep one end of the line open so the master never sees a hang-up while
    // the register closes and reopens its port.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    // Raw mode turns off echo, line buffering and newline translation, which would send frames
    // back to their writer or hold up and alter binary bytes.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    thread_ = std::thread([this] { run(); });
}

PtyDevice::~PtyDevice() {
    // An idle run() looks at stop_ about every 20 ms, so the join is short. The descriptors are
    // closed after it because the thread still uses master_.
    stop_ = true;
    thread_.join();
    ::close(slave_);
    ::close(master_);
}

void PtyDevice::setScript(Script s) {
    std::lock_guard lock(mutex_);
    script_ = std::move(s);
}

std::vector<FsReq> PtyDevice::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t PtyDevice::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool PtyDevice::waitAnswered(std::size_t n, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        std::unique_lock lock(mutex_);
        if (!answeredChanged_.wait_until(lock, deadline, [&] { return answered_ >= n; })) return false;
    }
    // A pseudo-terminal hands written bytes to the other end asynchronously.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Polls without reading, so the answer stays queued for the register. A silent script still
    // raises answered_, but with nothing queued the result is false.
    pollfd p{slave_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) > 0 && (p.revents & POLLIN);
}

void PtyDevice::run() {
    fs::FrameCollector collector;
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
        unsigned char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
            if (!collector.push(buf[i])) continue;
            FsReq req;
            req.fromFrame(collector.frame());
            // The script is copied under the lock and called outside it, so it may itself call
            // requests() or setScript() without a deadlock.
            Script script;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(req);
                script = script_;
            }
            const Bytes out = script ? script(req) : Bytes();
            std::size_t off = 0;
            while (off < out.size()) {
                const ssize_t w = ::write(master_, out.data() + off, out.size() - off);
                if (w <= 0) break;
                off += static_cast<std::size_t>(w);
            }
            {
                std::lock_guard lock(mutex_);
                ++answered_;
            }
            answeredChanged_.notify_all();
        }
    }
}

void linkStoragePort(const PtyDevice& dev) {
    const std::filesystem::path port = platform::paths().fsPort;
    std::filesystem::create_directories(port.parent_path());
    // create_symlink throws if the name exists, so a link to an earlier device has to go first.
    std::filesystem::remove(port);
    std::filesystem::create_symlink(dev.path(), port);
}

}  // namespace fstest
