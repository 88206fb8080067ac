#pragma once
// The serial line to the fiscal storage: one request-answer exchange per call,
// with a deadline for the answer. Leaves a diagnostic text in log().

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "fs/fs_msg.h"

class FsPort {
public:
    static constexpr int kBaudRate = 115200;

    // Closed port on the board's storage device.
    FsPort();
    explicit FsPort(std::string path);
    ~FsPort();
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

private:
    std::optional<int> fd_;
    std::string path_;
    std::string log_;
};
