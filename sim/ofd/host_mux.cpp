#include "ofd/host_mux.h"

#include <poll.h>
#include <unistd.h>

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

void writeAll(int fd, BytesView b) {
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

HostMux::HostMux(int registerFd, std::vector<int> clientFds) : register_(registerFd) {
    for (int fd : clientFds) clients_.push_back(Client{fd, {}, {}, std::chrono::steady_clock::now()});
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
        fds.push_back({register_, POLLIN, 0});
        for (const auto& c : clients_) fds.push_back({c.fd, POLLIN, 0});
        const int n = ::poll(fds.data(), fds.size(), kPollMs);
        const auto now = std::chrono::steady_clock::now();
        if (n > 0) {
            if (fds[0].revents & POLLIN) {
                const ssize_t r = ::read(register_, buf.data(), buf.size());
                if (r > 0) answer_.append(buf.data(), static_cast<std::size_t>(r));
            }
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                if (!(fds[i + 1].revents & POLLIN)) continue;
                const ssize_t r = ::read(clients_[i].fd, buf.data(), buf.size());
                if (r > 0) {
                    clients_[i].input.append(buf.data(), static_cast<std::size_t>(r));
                    clients_[i].lastByte = now;
                }
            }
        }
        // Answer bytes go to the client that asked; a whole answer frame
        // ends its exchange.
        while (!answer_.empty()) {
            // Bytes nobody waits for (the answer to a frame given up on) go
            // to whoever wrote last.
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
            const Bytes out = answer_.substr(0, take);
            answer_.erase(0, take);
            writeAll(clients_[static_cast<std::size_t>(to)].fd, out);
            if (complete) {
                clients_[static_cast<std::size_t>(to)].lastAnswer = out;
                owner_ = -1;
            }
        }
        if (owner_ >= 0 && now - sentAt_ > kAnswerWait) owner_ = -1;
        if (owner_ >= 0) continue;
        for (std::size_t k = 0; k < clients_.size(); ++k) {
            const std::size_t i = (turn_ + k) % clients_.size();
            bool expect = false;
            Bytes unit = nextUnit(clients_[i], expect);
            if (unit.empty()) continue;
            if (unit.size() == 1 && unit[0] == kEnq && !clients_[i].lastAnswer.empty()) {
                writeAll(clients_[i].fd, clients_[i].lastAnswer);
                break;
            }
            writeAll(register_, unit);
            lastSender_ = static_cast<int>(i);
            if (expect) {
                owner_ = static_cast<int>(i);
                sentAt_ = now;
                turn_ = i + 1;
            }
            break;
        }
    }
}

}  // namespace ofdsim
