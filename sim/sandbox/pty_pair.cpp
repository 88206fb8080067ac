#include "sandbox/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"

namespace sandbox {
namespace {

void makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
}

constexpr std::size_t kEepromSize = 4096;
constexpr int kRelayPollMs = 100;
// Bytes a relay holds for one direction: far above a frame and anything a
// host sends before it reads, small enough for any number of stuck readers.
constexpr std::size_t kRelayBuffer = 1 << 20;

// Bytes on their way to one side; taken from the front without moving the
// rest until the front part is large.
class RelayBuffer {
public:
    bool empty() const { return at_ == data_.size(); }
    // Hooks may add more than was read (an answer sent twice), so what is
    // held can pass the bound for a while: then there is no room.
    std::size_t room() const {
        const std::size_t held = data_.size() - at_;
        return held >= kRelayBuffer ? 0 : kRelayBuffer - held;
    }
    void append(const char* p, std::size_t n) {
        if (at_ > 0 && at_ >= data_.size() / 2) {
            data_.erase(0, at_);
            at_ = 0;
        }
        data_.append(p, n);
    }
    // Writes what the descriptor takes now, without waiting.
    void writeTo(int fd) {
        while (!empty()) {
            const ssize_t w = ::write(fd, data_.data() + at_, data_.size() - at_);
            if (w > 0) {
                at_ += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        data_.clear();
        at_ = 0;
    }

private:
    std::string data_;
    std::size_t at_ = 0;
};

}  // namespace

PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw std::runtime_error("posix_openpt failed");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("grantpt/unlockpt failed");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
    slavePath_ = name;
    slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveHold_ < 0) throw std::runtime_error("cannot open " + slavePath_);
    makeRaw(slaveHold_);
    makeRaw(master_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    if (slaveHold_ >= 0) ::close(slaveHold_);
    if (master_ >= 0) ::close(master_);
}

void PtyPair::publishAt(const std::string& link) const {
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(slavePath_, link);
}

void PtyPair::unpublish(const std::string& link) const {
    std::error_code ec;
    if (std::filesystem::read_symlink(link, ec) == slavePath_ && !ec) std::filesystem::remove(link, ec);
}

void PtyPair::flushToSlave() const { ::tcflush(slaveHold_, TCIFLUSH); }

Relay::Relay(int masterA, int masterB, RelayHooks* hooks)
    : a_(masterA), b_(masterB), hooks_(hooks), thread_([this] { loop(); }) {}

Relay::~Relay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Relay::loop() {
    // Each direction has its own bounded buffer, and neither waits for the
    // other: a side that is slow to read holds up only what goes to it. A
    // relay that blocked writing one way while not reading the other would
    // deadlock with a register blocked writing its answers. With hooks, what
    // goes to B (the host) is what they let through, when they let it.
    RelayBuffer toB, toA;
    std::vector<char> buf(kRelayBuffer);
    std::string due;
    while (!stop_) {
        int waitMs = kRelayPollMs;
        if (hooks_) {
            due.clear();
            const int b = hooks_->turn(due);
            if (b != b_) {
                // A hang-up: what was owed to the old host end goes with it.
                toB = RelayBuffer();
                b_ = b;
            }
            toB.append(due.data(), due.size());
            waitMs = std::min(kRelayPollMs, hooks_->waitMs());
        }
        pollfd fds[2] = {{a_, 0, 0}, {b_, 0, 0}};
        if (toB.room() > 0) fds[0].events |= POLLIN;
        if (toA.room() > 0) fds[1].events |= POLLIN;
        if (!toA.empty()) fds[0].events |= POLLOUT;
        if (!toB.empty()) fds[1].events |= POLLOUT;
        if (::poll(fds, 2, waitMs) > 0) {
            if (fds[0].revents & POLLIN) {
                const ssize_t r = ::read(a_, buf.data(), toB.room());
                if (r > 0 && !hooks_) {
                    toB.append(buf.data(), static_cast<std::size_t>(r));
                } else if (r > 0) {
                    due.clear();
                    hooks_->fromRegister(buf.data(), static_cast<std::size_t>(r), due);
                    toB.append(due.data(), due.size());
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t r = ::read(b_, buf.data(), toA.room());
                if (r > 0 && (!hooks_ || hooks_->fromHost(buf.data(), static_cast<std::size_t>(r))))
                    toA.append(buf.data(), static_cast<std::size_t>(r));
            }
        }
        // Written at once when the other side has room: what one write
        // brought usually leaves in one write.
        toB.writeTo(b_);
        toA.writeTo(a_);
    }
}

bool prepareDir(const std::string& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    // The sandbox platform creates the board folders below DIR.
    auto p = platform::makeSandboxPlatform(dir);
    const auto& paths = p->paths();
    fs::create_directories(paths.nvDir);
    bool fresh = false;
    if (!fs::exists(paths.eeprom)) {
        std::ofstream out(paths.eeprom, std::ios::binary);
        out << std::string(kEepromSize, '\xFF');
        fresh = true;
    }
    std::ofstream state(paths.udcStateFile(), std::ios::trunc);
    state << "configured\n";
    return fresh;
}

}  // namespace sandbox
