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

// Writes everything, waiting while the other side's buffer is full; gives up
// when the relay stops or the descriptor fails.
void writeAllTo(int fd, const char* p, std::size_t n, const std::atomic<bool>& stop) {
    while (n > 0 && !stop) {
        const ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 50);
            continue;
        }
        return;
    }
}

constexpr std::size_t kEepromSize = 4096;
constexpr int kRelayPollMs = 100;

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
    std::vector<char> buf(1 << 16);
    std::string due;
    while (!stop_) {
        if (hooks_) {
            due.clear();
            b_ = hooks_->turn(due);
            writeAllTo(b_, due.data(), due.size(), stop_);
        }
        pollfd fds[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
        const int n = ::poll(fds, 2, hooks_ ? std::min(kRelayPollMs, hooks_->waitMs()) : kRelayPollMs);
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const int from = i == 0 ? a_ : b_;
            const ssize_t r = ::read(from, buf.data(), buf.size());
            if (r > 0) pass(from, buf.data(), static_cast<std::size_t>(r));
        }
    }
}

void Relay::pass(int from, const char* p, std::size_t n) {
    if (!hooks_) {
        writeAllTo(from == a_ ? b_ : a_, p, n, stop_);
    } else if (from == a_) {
        std::string toHost;
        hooks_->fromRegister(p, n, toHost);
        writeAllTo(b_, toHost.data(), toHost.size(), stop_);
    } else if (hooks_->fromHost(p, n)) {
        writeAllTo(a_, p, n, stop_);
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
