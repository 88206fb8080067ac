#include "ofd/host_mux.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ofdsim {
namespace {

constexpr char kStart = 0x04;
constexpr char kEnq = 0x05;
constexpr std::size_t kHeader = 3;   // start byte, LEN LE16
constexpr std::size_t kCrcSize = 2;
constexpr int kPollMs = 20;
// A frame that stops arriving goes on as it is: the register answers it
// with its own error, as it would on a line of its own.
constexpr auto kStalledFrame = std::chrono::milliseconds(500);
// Longer than any answer the register can take (storage time-outs included):
// after it, the next client may go, and a late answer still reaches its owner.
constexpr auto kAnswerWait = std::chrono::seconds(120);
// What is kept for one client each way: above the longest frame (LEN is 16
// bits) and far above what a host sends before it reads its answers. A
// client whose input is full is not read until the register has taken some
// of it; one whose output is full gets nothing new until it reads.
constexpr std::size_t kMaxClientInput = 128 * 1024;
constexpr std::size_t kMaxClientOutput = 128 * 1024;
// The register's longest answer frame: start byte, LEN, code, id, 4096
// bytes of data, CRC. A request goes only to a client with room for it.
constexpr std::size_t kMaxAnswerFrame = kHeader + 2 + 4 + 4096 + kCrcSize;
// Units one client has served in one turn before the next client's turn:
// ENQs answered here, with the client's own last answer, need not wait for
// the line.
constexpr int kUnitsPerTurn = 64;

// Writes what `fd` takes now from the front of `pending`, without waiting:
// a client that does not read must not hold the others up.
void flush(int fd, Bytes& pending) {
    std::size_t done = 0;
    while (done < pending.size()) {
        const ssize_t n = ::write(fd, pending.data() + done, pending.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (done > 0) pending.erase(0, done);
}

}  // namespace

HostMux::HostMux(int registerFd, std::vector<int> clientFds) : register_(registerFd) {
    for (int fd : clientFds) clients_.push_back(Client{fd, {}, {}, {}, std::chrono::steady_clock::now()});
    thread_ = std::thread([this] { loop(); });
}

HostMux::~HostMux() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

Bytes HostMux::nextUnit(Client& c, bool& expectAnswer) {
    expectAnswer = false;
    if (c.input.empty()) return {};
    if (c.input[0] == kEnq) {
        c.input.erase(0, 1);
        expectAnswer = true;
        return Bytes(1, kEnq);
    }
    if (c.input[0] != kStart) {
        // Stray bytes: the register skips them as it would on its own line.
        std::size_t n = 1;
        while (n < c.input.size() && c.input[n] != kStart && c.input[n] != kEnq) ++n;
        Bytes out = c.input.substr(0, n);
        c.input.erase(0, n);
        return out;
    }
    const bool stalled = std::chrono::steady_clock::now() - c.lastByte > kStalledFrame;
    // A stalled piece goes on without holding the line for an answer that
    // may never come.
    if (c.input.size() < kHeader) return stalled ? std::exchange(c.input, Bytes()) : Bytes();
    const std::size_t whole = kHeader + le::get16(c.input, 1) + kCrcSize;
    if (c.input.size() < whole) return stalled ? std::exchange(c.input, Bytes()) : Bytes();
    expectAnswer = true;
    Bytes out = c.input.substr(0, whole);
    c.input.erase(0, whole);
    return out;
}

void HostMux::loop() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
        std::vector<pollfd> fds;
        fds.push_back({register_, static_cast<short>(POLLIN | (toRegister_.empty() ? 0 : POLLOUT)), 0});
        for (const auto& c : clients_) {
            short events = 0;
            if (c.input.size() < kMaxClientInput) events |= POLLIN;
            if (!c.output.empty()) events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        const int n = ::poll(fds.data(), fds.size(), kPollMs);
        const auto now = std::chrono::steady_clock::now();
        if (n > 0) {
            if (fds[0].revents & POLLIN) {
                const ssize_t r = ::read(register_, buf.data(), buf.size());
                if (r > 0) answer_.append(buf.data(), static_cast<std::size_t>(r));
            }
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                Client& c = clients_[i];
                if (!(fds[i + 1].revents & POLLIN) || c.input.size() >= kMaxClientInput) continue;
                const ssize_t r = ::read(c.fd, buf.data(), std::min(buf.size(), kMaxClientInput - c.input.size()));
                if (r > 0) {
                    c.input.append(buf.data(), static_cast<std::size_t>(r));
                    c.lastByte = now;
                }
            }
        }
        routeAnswers();
        if (owner_ >= 0 && now - sentAt_ > kAnswerWait) owner_ = -1;
        dispatch(now);
        flush(register_, toRegister_);
        for (auto& c : clients_) flush(c.fd, c.output);
    }
}

void HostMux::queueFor(Client& c, BytesView bytes) {
    // A client that stopped reading loses what does not fit; the others
    // and the line go on.
    if (c.output.size() + bytes.size() <= kMaxClientOutput) c.output.append(bytes);
}

void HostMux::routeAnswers() {
    // Answer bytes go to the client that asked; a whole answer frame ends
    // its exchange.
    while (!answer_.empty()) {
        // Bytes nobody waits for (the answer to a frame given up on) go to
        // whoever wrote last.
        const int to = owner_ >= 0 ? owner_ : lastSender_;
        std::size_t take = answer_.size();
        bool complete = false;
        if (answer_[0] == kStart) {
            if (answer_.size() < kHeader) break;
            const std::size_t whole = kHeader + le::get16(answer_, 1) + kCrcSize;
            if (answer_.size() < whole) break;
            take = whole;
            complete = true;
        } else {
            take = 1;
            while (take < answer_.size() && answer_[take] != kStart) ++take;
        }
        Client& c = clients_[static_cast<std::size_t>(to)];
        queueFor(c, BytesView(answer_).substr(0, take));
        if (complete) {
            c.lastAnswer = answer_.substr(0, take);
            owner_ = -1;
        }
        answer_.erase(0, take);
    }
}

void HostMux::dispatch(std::chrono::steady_clock::time_point now) {
    // Round robin, one turn per client: ENQs answered here do not need the
    // line, a request or stray bytes for the register end the turn.
    const std::size_t first = turn_;
    for (std::size_t k = 0; k < clients_.size(); ++k) {
        const std::size_t i = (first + k) % clients_.size();
        Client& c = clients_[i];
        for (int u = 0; u < kUnitsPerTurn && !c.input.empty(); ++u) {
            if (c.input[0] == kEnq && !c.lastAnswer.empty()) {
                if (c.output.size() + c.lastAnswer.size() > kMaxClientOutput) break;
                c.input.erase(0, 1);
                c.output += c.lastAnswer;
                continue;
            }
            const bool lineFree = owner_ < 0 && toRegister_.empty();
            if (!lineFree || c.output.size() + kMaxAnswerFrame > kMaxClientOutput) break;
            bool expect = false;
            Bytes unit = nextUnit(c, expect);
            if (unit.empty()) break;
            toRegister_ = std::move(unit);
            lastSender_ = static_cast<int>(i);
            if (expect) {
                owner_ = static_cast<int>(i);
                sentAt_ = now;
            }
            turn_ = i + 1;
            break;
        }
    }
}

}  // namespace ofdsim
