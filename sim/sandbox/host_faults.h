#pragma once
// Faults on the virtual register's host line, switched while it runs by the
// control file DIR/host.ctl (read like DIR/fs.ctl: lines taken once, the file
// removed). A point-of-sale driver's test aims them at one answer, one
// command or the next N exchanges:
//
//   drop [N] [at CMD]         the command runs, its answer never leaves
//   delay MS [N] [at CMD]     the answer leaves MS milliseconds late
//   twice [N] [at CMD]        the answer is sent twice
//   cut BYTES [N] [at CMD]    only the answer's first BYTES bytes leave
//   crc [N] [at CMD]          one byte of the answer's CRC is wrong
//   hangup                    the host's end sees the line close; DIR/host
//                             leads to a new line, the register runs on
//   unplug / plug             the USB cable: while unplugged the answer in
//                             flight and every byte the host writes are lost
//   clear                     every armed fault off (and plugged in)
//
// N counts the answers a fault applies to (default 1); with "at CMD" only
// answers to requests with command code CMD count. The relay frames the
// register's output into answers, so a fault always takes one whole answer.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/pty_pair.h"

namespace sandbox {

class LineTrace;

// The host's end of the host line: a pseudo-terminal published at DIR/host.
// A hang-up closes it, which the host sees as the line closing, and
// publishes a new one at the same path.
class HostPort {
public:
    explicit HostPort(std::string link);  // throws std::runtime_error
    int master() const;
    // Closes the current pair and publishes a new one; the new master.
    int hangUp();
    // Removes DIR/host if it still leads to the current pair.
    void unpublish() const;

private:
    mutable std::mutex mutex_;
    std::string link_;
    std::unique_ptr<PtyPair> pair_;
};

struct HostFault {
    enum class Kind { drop, delay, twice, cut, crc };
    Kind kind = Kind::drop;
    int value = 0;                     // delay: milliseconds; cut: bytes kept
    int count = 1;                     // answers still to take
    std::optional<std::uint16_t> at;   // only answers to this command
};

class HostFaults : public RelayHooks {
public:
    using Clock = std::chrono::steady_clock;
    // What the line's faults do outside the relay: a hang-up replaces the
    // host's end (and returns its new descriptor); unplugging and plugging
    // write the USB controller's state, as the board's controller does.
    struct Effects {
        std::function<int()> hangUp;
        std::function<void(bool plugged)> plug;
    };

    HostFaults(std::string controlPath, int hostFd, Effects effects, LineTrace* trace = nullptr);

    // One control line (see above); false with `why` when it cannot be used.
    bool apply(const std::string& line, std::string& why);
    const std::vector<HostFault>& armed() const { return armed_; }
    bool unplugged() const { return unplugged_; }

    // RelayHooks
    int turn(std::string& toHost) override;
    void fromRegister(const char* p, std::size_t n, std::string& toHost) override;
    bool fromHost(const char* p, std::size_t n) override;
    int waitMs() const override;

    // fromRegister() and the due part of turn() at a given time (tests).
    void fromRegisterAt(const char* p, std::size_t n, Clock::time_point now);
    std::string dueAt(Clock::time_point now);

private:
    struct Outgoing {
        std::string bytes;
        Clock::time_point due;
    };
    void answer(std::string frame, Clock::time_point now);
    void queue(std::string bytes, Clock::time_point due);
    // Answers still owed are lost: the host that asked is gone.
    void orphanInFlight();
    void request(std::string_view frame);

    std::string controlPath_;
    int hostFd_;
    Effects effects_;
    LineTrace* trace_;
    std::vector<HostFault> armed_;
    bool unplugged_ = false;
    std::string fromRegister_;           // an answer not yet whole
    std::string fromHost_;               // a request not yet whole
    // Requests awaiting their answers (transaction id -> command), and the
    // ids of answers owed to a host that is gone: an answer is told by its id,
    // so a request the register never answers cannot shift the others.
    std::map<std::uint32_t, std::uint16_t> requests_;
    std::set<std::uint32_t> orphans_;
    std::deque<Outgoing> out_;
    Clock::time_point nextControl_{};
};

}  // namespace sandbox
