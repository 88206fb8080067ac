#include "fs/fs_port.h"


#include <chrono>
#include <string>

#include "fs/hex_dump.h"
#include "hostlink/serial.h"
#include "platform/platform.h"

namespace {

// One read takes at most this much; a longer frame takes several.
constexpr std::size_t kReadChunk = 1024;
constexpr std::int64_t kMaxOverrunMs = 2000;

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    std::int64_t elapsedMs() const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start_);
        return ns.count() / 1'000'000;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

FsPort::FsPort() : FsPort(platform::paths().fsPort) {}

FsPort::FsPort(std::string path) : path_(std::move(path)) {}

FsPort::~FsPort() { closePort(); }

bool FsPort::openPort() {
    if (fd_) return true;
    if (path_.empty()) return false;
    const int fd = openSerialPort(path_, kBaudRate);
    if (fd > 0) fd_ = fd;
    return fd_.has_value();
}

void FsPort::closePort() {
    if (!fd_) return;
    closeSerialPort(*fd_);
    fd_.reset();
}

int FsPort::inputPending() { return fd_ ? bytesAvailable(*fd_) : -1; }

int FsPort::readInput(std::uint8_t* buf, std::size_t max) {
    if (!fd_ || max == 0) return -1;
    if (max == 1) {
        const int b = readByte(*fd_);
        if (b < 0) return b;
        buf[0] = static_cast<std::uint8_t>(b);
        return 1;
    }
    return readAvailable(*fd_, reinterpret_cast<char*>(buf), max, 0);
}

bool FsPort::waitInput(std::chrono::milliseconds wait) {
    if (inputPending() > 0) return true;
    return fd_ && waitForInput(*fd_, wait);
}

int FsPort::writeFrame(BytesView frame) {
    if (!fd_) return -1;
    return writeAll(*fd_, frame);
}

bool FsPort::exchange(const FsReq& req, FsRep& rep, std::uint32_t timeoutMs) {
    log_.clear();
    rep = FsRep();

    if (!req.isValid()) {
        log_ = "REQ DATA SIZE = " + std::to_string(req.data.size()) + "\n" + hexDump(req.data);
        return false;
    }
    if (!isOpen() && !openPort()) {
        log_ += "PORT " + path_ + " IS NOT OPENED";
        return false;
    }

    // A late answer to an earlier request may still sit in the input; read
    // after this request it would be taken for this request's answer, so it
    // is dropped before the request goes out. A line that never stops
    // talking would keep this loop (and the core loop) for ever: past either
    // flush bound the exchange fails instead.
    const Stopwatch flushClock;
    std::size_t dropped = unread_.size();
    unread_.clear();
    std::uint8_t stale[256];
    while (inputPending() > 0) {
        const int n = readInput(stale, sizeof stale);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
        if (dropped > kMaxFlushBytes || flushClock.elapsedMs() >= kMaxFlushMs) {
            log_ = "INPUT OF PORT " + path_ + " DOES NOT STOP";
            return false;
        }
    }

    const auto writeFailure = [this](int r) {
        return "ERROR ON WRITE IN PORT " + path_ + "CODE: " + std::to_string(r);
    };
    int written = writeFrame(req.toFrame());
    if (written <= 0) {
        log_ = writeFailure(written);
        // A line that failed a write is often only stale: reopen once.
        closePort();
        openPort();
        written = writeFrame(req.toFrame());
        if (written <= 0) {
            log_ += writeFailure(written);
            return false;
        }
    }

    const Stopwatch clock;
    const auto deadlinePassed = [&] {
        return clock.elapsedMs() >= static_cast<std::int64_t>(timeoutMs);
    };
    // Waits for input until the deadline, no longer: a frame that stops
    // half-way must not hold the register past it.
    const auto inputArrives = [&] {
        const std::int64_t left = static_cast<std::int64_t>(timeoutMs) - clock.elapsedMs();
        return waitInput(std::chrono::milliseconds(left > 0 ? left : 0));
    };
    // Bytes that keep coming are read past the deadline, but a line that
    // never stops talking must not hold the register for ever.
    const auto overrunPassed = [&] {
        return clock.elapsedMs() >= static_cast<std::int64_t>(timeoutMs) + kMaxOverrunMs;
    };
    fs::FrameCollector collector;
    std::uint8_t buf[kReadChunk];
    for (;;) {
        if (!inputArrives() || overrunPassed()) {
            if (deadlinePassed()) {
                log_ = "PORT IS OPENED";
                log_ += "NOT DONE\nOUT\n" + hexDump(collector.frame());
                return false;
            }
            continue;
        }
        // Whatever has arrived, in one read; what follows the frame is kept
        // for the next exchange's flush.
        const int n = readInput(buf, sizeof buf);
        for (int i = 0; i < n; ++i) {
            if (!collector.push(buf[i])) continue;
            unread_.assign(reinterpret_cast<const char*>(buf) + i + 1, static_cast<std::size_t>(n - i - 1));
            rep.fromFrame(collector.frame());
            return true;
        }
    }
}
