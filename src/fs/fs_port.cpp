#include "fs/fs_port.h"


#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/hex_dump.h"
#include "platform/serial.h"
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

// Collects one answer frame from whole reads: bytes before the start byte are
// skipped, and the frame ends where its length field says.
class FrameBuffer {
public:
    // Takes bytes up to the end of the frame; returns how many it used.
    std::size_t take(const std::uint8_t* data, std::size_t n) {
        std::size_t i = 0;
        if (frame_.empty()) {
            const void* start = std::memchr(data, fs::kFrameStart, n);
            if (!start) return n;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(start) - data);
        }
        while (expected_ == 0 && i < n) {
            frame_.push_back(static_cast<char>(data[i++]));
            if (frame_.size() == fs::kLengthFieldEnd) {
                expected_ = le::get16(frame_, 1) + fs::kFrameOverhead;
                frame_.reserve(expected_);
            }
        }
        if (expected_ == 0) return i;
        const std::size_t part = std::min(expected_ - frame_.size(), n - i);
        frame_.append(reinterpret_cast<const char*>(data) + i, part);
        return i + part;
    }
    bool complete() const { return expected_ != 0 && frame_.size() == expected_; }
    const Bytes& frame() const { return frame_; }

private:
    Bytes frame_;
    std::size_t expected_ = 0;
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
    unread_.clear();
    if (!fd_) return;
    closeSerialPort(*fd_);
    fd_.reset();
}

int FsPort::inputPending() { return fd_ ? bytesAvailable(*fd_) : -1; }

int FsPort::readInput(std::uint8_t* buf, std::size_t max) {
    if (!fd_ || max == 0) return -1;
    // Called only when input is waiting, so the read returns at once.
    for (;;) {
        const ssize_t n = ::read(*fd_, buf, max);
        if (n >= 0 || errno != EINTR) return static_cast<int>(n);
    }
}

bool FsPort::waitInput(std::chrono::milliseconds wait) { return fd_ && waitForInput(*fd_, wait); }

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
    FrameBuffer collector;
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
        if (n <= 0) continue;
        const std::size_t used = collector.take(buf, static_cast<std::size_t>(n));
        if (!collector.complete()) continue;
        unread_.assign(reinterpret_cast<const char*>(buf) + used, static_cast<std::size_t>(n) - used);
        rep.fromFrame(collector.frame());
        return true;
    }
}
