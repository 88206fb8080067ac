/*
 * Taps the line between a register and a simulated device. serve() gives the wrapped device one
 * end of a socket pair, running it on a second thread, while the calling thread copies between the
 * other end and the real descriptor. Each chunk is traced before it is written on, so the trace
 * shows what was read even when a stop cuts the write short.
 */
#include "sandbox/traced_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace sandbox {
namespace {

constexpr int kPollMs = 50;
constexpr auto kNobodyThere = std::chrono::milliseconds(20);

// Also true when `stop` ended the loop with bytes left. On EAGAIN it waits for room at most 50 ms
// at a time, so a stop is noticed.
bool writeAll(int fd, const char* p, std::size_t n, const std::atomic<bool>& stop) {
    while (n > 0 && !stop.load()) {
        const ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, kPollMs);
        } else {
            return false;
        }
    }
    return true;
}

class TracedDevice final : public SimDevice {
public:
    TracedDevice(std::unique_ptr<SimDevice> inner, LineTrace* trace) : inner_(std::move(inner)), trace_(trace) {}

    void serve(int masterFd, const std::atomic<bool>& stop) override {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw std::runtime_error("socketpair failed");
        std::atomic<bool> innerStop{false};
        std::thread device([&] { inner_->serve(sv[1], innerStop); });
        char buf[4096];
        while (!stop.load()) {
            pollfd p[2] = {{masterFd, POLLIN, 0}, {sv[0], POLLIN, 0}};
            if (::poll(p, 2, kPollMs) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) {
                    // A hang-up makes poll() return at once; without this pause the loop would
                    // spin.
                    if (p[i].revents & (POLLHUP | POLLERR)) std::this_thread::sleep_for(kNobodyThere);
                    continue;
                }
                const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
                if (r <= 0) continue;
                const auto n = static_cast<std::size_t>(r);
                trace_->bytes(i == 0 ? kTraceOut : kTraceBack, std::string_view(buf, n));
                writeAll(i == 0 ? sv[0] : masterFd, buf, n, stop);
            }
        }
        innerStop = true;
        // The device uses sv[1] until its thread ends, so the join comes before the closes.
        device.join();
        ::close(sv[0]);
        ::close(sv[1]);
    }

    // Without this forward the base class would report unlimited room, hiding the device's own
    // limit from pacedDevice().
    std::size_t room(std::uint64_t delivered) const override { return inner_->room(delivered); }

private:
    std::unique_ptr<SimDevice> inner_;
    LineTrace* trace_;
};

}  // namespace

std::unique_ptr<SimDevice> tracedDevice(std::unique_ptr<SimDevice> inner, LineTrace* trace) {
    return std::make_unique<TracedDevice>(std::move(inner), trace);
}

}  // namespace sandbox
