#include "sim_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

std::size_t SimDevice::room(std::uint64_t /*delivered*/) const { return SIZE_MAX; }

namespace {

using Clock = std::chrono::steady_clock;

// Bytes are handed on in batches of about this much line time: a wake-up per
// byte would cost more than the line it imitates, and a board's UART hands
// its bytes over from a FIFO in batches too.
constexpr auto kBatch = std::chrono::milliseconds(1);
constexpr auto kIdleWait = std::chrono::milliseconds(100);  // stop is looked at this often
// A device without room is asked again this often.
constexpr auto kNoRoomWait = std::chrono::milliseconds(2);
// The board's serial driver buffers this much output; a write beyond it
// blocks until the line has carried enough.
constexpr std::size_t kUartBuffer = 4096;

// One direction of the line. `held` are the bytes taken from the sender and
// not yet carried; `free` is the moment the line has carried the last byte
// handed on; while `busy` the next byte leaves one byte time after it.
struct Lane {
    std::string held;
    Clock::time_point free{};
    bool busy = false;
    std::uint64_t carried = 0;  // bytes handed on so far
    bool stalled = false;       // the receiver had no room for what was due

    void take(const char* data, std::size_t n, Clock::time_point now) {
        held.append(data, n);
        if (!busy && !held.empty()) {
            busy = true;
            free = std::max(free, now);
        }
    }
    // Hands on to `fd` the bytes the line has carried by `now`, no more than
    // `room`. A receiver without room stops the line (flow control): it
    // starts again one byte time after there is room, not with a burst of
    // what it could have carried meanwhile.
    void carry(int fd, Clock::time_point now, std::chrono::nanoseconds byteTime, std::size_t room = SIZE_MAX) {
        stalled = false;
        if (!busy || now <= free) return;
        auto due = std::min(static_cast<std::size_t>((now - free) / byteTime), held.size());
        if (due > room) {
            due = room;
            stalled = true;
        }
        std::size_t done = 0;
        while (done < due) {
            const ssize_t n = ::write(fd, held.data() + done, due - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR) continue;
            else break;  // the receiver's buffer is full: the rest waits
        }
        held.erase(0, done);
        carried += done;
        free += byteTime * static_cast<long>(done);
        if (stalled) free = std::max(free, now);
        if (held.empty()) busy = false;
    }
    // Time until the next batch is due (only while busy).
    std::chrono::nanoseconds untilNext(Clock::time_point now, std::chrono::nanoseconds byteTime) const {
        return std::max<std::chrono::nanoseconds>(free + byteTime - now, kBatch);
    }
};

// Reads what `fd` (non-blocking) has, up to `room` bytes, into the lane.
void drain(int fd, Lane& lane, std::size_t room, Clock::time_point now) {
    char buf[4096];
    while (room > 0) {
        const ssize_t r = ::read(fd, buf, std::min(room, sizeof buf));
        if (r <= 0) return;
        lane.take(buf, static_cast<std::size_t>(r), now);
        room -= static_cast<std::size_t>(r);
    }
}

// The slave side of the pseudo-terminal `master`, to stop and restart the
// register's output on it; -1 when `master` is not a pseudo-terminal (a real
// line paces itself).
int openSlaveOf(int master) {
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) return -1;
    return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

class PacedDevice final : public SimDevice {
public:
    PacedDevice(std::unique_ptr<SimDevice> inner, int baud) : inner_(std::move(inner)), byteTime_(lineByteTime(baud)) {}

    void serve(int masterFd, const std::atomic<bool>& stop) override {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw std::runtime_error("socketpair failed");
        ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
        const int slave = openSlaveOf(masterFd);
        std::atomic<bool> innerStop{false};
        std::thread device([&] { inner_->serve(sv[1], innerStop); });
        run(masterFd, sv[0], slave, stop);
        innerStop = true;
        device.join();
        if (slave >= 0) {
            ::tcflow(slave, TCOON);
            ::close(slave);
        }
        ::close(sv[0]);
        ::close(sv[1]);
    }

private:
    // up: register -> device, down: device -> register.
    void run(int master, int line, int slave, const std::atomic<bool>& stop) {
        Lane up, down;
        bool outputStopped = false;
        while (!stop.load()) {
            const auto now = Clock::now();
            // What the register wrote goes into the line's buffer; when that
            // is full the register's output is stopped, so that its writes
            // block as on the board instead of filling the pseudo-terminal's
            // far larger buffers.
            drain(master, up, up.held.size() < kUartBuffer ? kUartBuffer - up.held.size() : 0, now);
            const bool full = up.held.size() >= kUartBuffer;
            if (slave >= 0 && full != outputStopped) {
                ::tcflow(slave, full ? TCOOFF : TCOON);
                outputStopped = full;
            }
            up.carry(line, now, byteTime_, inner_->room(up.carried));
            // The device answers at once; its answer crosses the line at the
            // line's rate.
            drain(line, down, SIZE_MAX, now);
            down.carry(master, now, byteTime_);

            auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kIdleWait);
            if (up.busy)
                wait = std::min(wait, up.stalled ? std::chrono::nanoseconds(kNoRoomWait) : up.untilNext(now, byteTime_));
            if (down.busy) wait = std::min(wait, down.untilNext(now, byteTime_));
            pollfd p[2] = {{master, static_cast<short>(full ? 0 : POLLIN), 0}, {line, POLLIN, 0}};
            const timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000),
                              static_cast<long>(wait.count() % 1'000'000'000)};
            if (::ppoll(p, 2, &ts, nullptr) > 0 && (p[0].revents & (POLLHUP | POLLERR)) && !(p[0].revents & POLLIN))
                std::this_thread::sleep_for(kBatch * 20);  // nobody at the register's end
        }
    }

    std::unique_ptr<SimDevice> inner_;
    std::chrono::nanoseconds byteTime_;
};

}  // namespace

std::unique_ptr<SimDevice> pacedDevice(std::unique_ptr<SimDevice> inner, int baud) {
    return std::make_unique<PacedDevice>(std::move(inner), baud);
}
