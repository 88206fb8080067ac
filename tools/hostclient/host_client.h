#pragma once
// Host side of the register's frame protocol: open the register's host port,
// send a command, read its answer, ENQ, time-outs, and clear errors for
// broken answers. The raw frame helpers let tests build malformed frames.
//
//   hostclient::HostClient c("DIR/host");
//   auto a = c.exec(0x133);          // a.code == 0, a.data == 01 01 09

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "base/bytes.h"

namespace hostclient {

inline constexpr std::uint8_t kStart = 0x04;
inline constexpr std::uint8_t kEnq = 0x05;

// A broken or missing answer.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class TimeoutError : public ProtocolError {
public:
    using ProtocolError::ProtocolError;
};

struct Answer {
    std::uint16_t code = 0;
    std::uint32_t id = 0;
    Bytes data;
    bool codeOnly = false;  // LEN 2: the register dropped id and data (answer over 4096 bytes)
    Bytes frame;            // the frame as received
};

// 0x04, LEN, payload, CRC-16 over LEN and payload. Throws ProtocolError for a
// payload above 65535 bytes, whose LEN would wrap.
Bytes buildFrame(BytesView payload);
// code, id, data as a request payload.
Bytes requestPayload(std::uint16_t code, std::uint32_t id, BytesView data);
Bytes requestFrame(std::uint16_t code, std::uint32_t id = 0, BytesView data = {});

// Parses one complete answer frame; throws ProtocolError naming the fault
// (not a start byte, short frame, wrong length, bad CRC).
Answer parseAnswerFrame(BytesView frame);

class HostClient {
public:
    // Covers the register's longest answer: a command whose storage stays
    // silent through the longest storage time-out (60 s) and the cancel
    // exchanges after it answers after about 72 s; a client that gives up
    // sooner reports a failure for a command the register still carries out.
    static constexpr int kDefaultTimeoutMs = 120000;

    HostClient() = default;
    explicit HostClient(const std::string& path, int timeoutMs = kDefaultTimeoutMs);
    ~HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // Opens the port raw at 115200 baud; throws ProtocolError when it cannot.
    void open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    void setTimeout(int ms) { timeoutMs_ = ms; }
    int timeout() const { return timeoutMs_; }

    // Sends one command and returns its answer. Input left over from earlier
    // exchanges is discarded first; answers that arrive later but carry
    // another transaction id (the late answer to a request that timed out,
    // stale or broken bytes) are dropped while the client waits for its own
    // within the time-out. With id 0 the client draws a fresh non-zero id
    // itself, so that it can tell its answer apart. A LEN-2 answer, which
    // carries no id, is taken as the answer. A frame-error answer of the
    // link (id 0) may belong to bytes before the request, which then still
    // runs: the client sends ENQ and takes what comes next, the request's
    // own answer or, when the request itself was refused, the error again.
    // A request longer than the register accepts (code, id and data above
    // 2048 bytes) throws ProtocolError unsent. A port that hangs up throws
    // ProtocolError at once.
    Answer exec(std::uint16_t code, BytesView data = {}, std::uint32_t id = 0);
    // Sends ENQ and reads the repeated answer.
    Answer enq();

    // Low level: write bytes as they are (one write); read one answer frame;
    // read whatever arrives within `ms` (for "no answer" checks).
    void writeRaw(BytesView bytes);
    Answer readAnswer();
    Answer readAnswer(int timeoutMs);
    Bytes readAvailable(int ms);
    void discardInput();

private:
    // Reads exactly n bytes before the deadline or throws TimeoutError.
    Bytes readExact(std::size_t n, std::chrono::steady_clock::time_point deadline);
    // Reads answer frames until one carries `id`; see exec.
    Answer readAnswerFor(std::uint32_t id, std::chrono::steady_clock::time_point deadline);
    std::uint32_t drawId();
    // Waits up to `ms` for input; false when none came. A hang-up throws.
    bool waitReadable(int ms);
    // A read that returned `r` (0 or -1): throws for a hang-up or an error.
    void checkRead(ssize_t r);

    int fd_ = -1;
    int timeoutMs_ = kDefaultTimeoutMs;
    std::mt19937 ids_{std::random_device{}()};
};

}  // namespace hostclient
