#pragma once
// The serial line to the fiscal storage: one request-answer exchange per call,
// with a deadline for the answer. Leaves a diagnostic text in log().

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "fs/fs_msg.h"

class FsPort {
public:
    static constexpr int kBaudRate = 115200;
    // Stale input is dropped before a request goes out, but a line that never
    // stops talking must not hold the core loop: the flush gives up after
    // kMaxFlushMs, or once it has dropped more than two whole frames of the
    // longest size a length field can announce (no late answer is that long),
    // whichever comes first. The byte count bounds a line that delivers
    // faster than its baud rate, where a second holds any number of bytes.
    static constexpr std::int64_t kMaxFlushMs = 1000;
    static constexpr std::size_t kMaxFlushBytes = 2 * (0xFFFF + 5);

    // Closed port on the board's storage device.
    FsPort();
    explicit FsPort(std::string path);
    virtual ~FsPort();
    FsPort(const FsPort&) = delete;
    FsPort& operator=(const FsPort&) = delete;

    bool openPort();
    bool isOpen() const { return fd_.has_value(); }
    void closePort();

    // Last write count (> 0) on success; -1 for an empty frame or a closed
    // port; -errno on a write error; -5 when a write wrote nothing.
    int writeFrame(BytesView frame);

    // Sends `req` and collects one answer frame into `rep` within `timeoutMs`.
    // True when a whole frame arrived (rep.status tells whether it is sound).
    bool exchange(const FsReq& req, FsRep& rep, std::uint32_t timeoutMs);

    const std::string& log() const { return log_; }
    const std::string& path() const { return path_; }

protected:
    // The line's input as the exchange sees it. Tests stand in a line whose
    // behaviour does not depend on which thread is faster.
    // Bytes waiting in the input; 0 none, negative when the query fails.
    virtual int inputPending();
    // Reads what is waiting, up to `max` bytes, in one call. The count, or
    // 0 / negative when nothing was read.
    virtual int readInput(std::uint8_t* buf, std::size_t max);
    // Waits at most `wait` for input; true as soon as some is waiting.
    virtual bool waitInput(std::chrono::milliseconds wait);

private:
    std::optional<int> fd_;
    std::string path_;
    std::string log_;
    // Bytes read after the last answer's frame: the next exchange drops them
    // with whatever else is waiting in the line.
    Bytes unread_;
};
