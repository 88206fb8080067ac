// Whatever a host writes, the link's frame reader must answer or skip it,
// never crash, never read past its input and never wait for bytes that are
// not there. Each input is written to the host side of a pseudo-terminal and
// read back through HostLink::receive until the input is used up.
//
// An input that stops inside a frame makes the link wait for the rest: up to
// 100 ms per missing piece, which alone would hold the target to a few
// executions a second. Once the whole input is in the terminal no further
// byte can come, so such a wait can only time out. While the rig reads, it
// answers the link's poll() with the terminal's state at once instead of
// sleeping: nothing ready means the timeout the real wait would have ended
// with. The terminal, the reads and the link's code stay the real ones.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "hostlink/host_link.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kMaxInput = 4000;  // stays inside the terminal's input buffer
constexpr auto kDeliveryLimit = std::chrono::seconds(1);

using PollFn = int (*)(pollfd*, nfds_t, int);

PollFn realPoll() {
    static const auto fn = reinterpret_cast<PollFn>(::dlsym(RTLD_NEXT, "poll"));
    return fn;
}

// Set while the whole input sits in the terminal and the link reads it.
bool inputComplete = false;

struct Rig {
    std::string dir;
    int master = -1;
    int probe = -1;
    std::unique_ptr<HostLink> link;

    Rig() {
        char tmpl[] = "/tmp/fr-fuzz-XXXXXX";
        dir = ::mkdtemp(tmpl);
        platform::install(platform::makeSandboxPlatform(dir));
        std::ofstream(platform::paths().udcStateFile()) << "configured\n";
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        const std::string slave = ::ptsname(master);
        probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        ::tcgetattr(probe, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(probe, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        link = std::make_unique<HostLink>(slave);
        link->open();
    }
    ~Rig() {
        link.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    int buffered() const {
        int n = 0;
        ::ioctl(probe, FIONREAD, &n);
        return n;
    }
    // The terminal hands written bytes to the reading side on its own
    // schedule; wait until all of them are there.
    bool awaitDelivery(int size) const {
        const auto limit = std::chrono::steady_clock::now() + kDeliveryLimit;
        for (;;) {
            const int n = buffered();
            if (n >= size) return true;
            if (std::chrono::steady_clock::now() > limit) return false;
            if (n == 0) {
                pollfd p{probe, POLLIN, 0};
                realPoll()(&p, 1, 10);
            } else {
                ::sched_yield();
            }
        }
    }
    void drainAnswers() const {
        char buf[8192];
        while (::read(master, buf, sizeof buf) > 0) {
        }
    }
};

}  // namespace

extern "C" int poll(pollfd* fds, nfds_t n, int timeout) {
    return realPoll()(fds, n, inputComplete ? 0 : timeout);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    if (size == 0 || size > kMaxInput) return 0;
    if (::write(rig.master, data, size) != static_cast<ssize_t>(size)) return 0;
    if (!rig.awaitDelivery(static_cast<int>(size))) __builtin_trap();  // the rig itself is broken

    inputComplete = true;
    while (rig.buffered() > 0) {
        CoreTransaction t;
        const rc::Code c = rig.link->receive(t);
        if (c == rc::Ok && t.id == 0) __builtin_trap();  // every accepted request has an id
        if (c != rc::Ok && c != rc::FrameCrc && c != rc::FrameLength && c != rc::LinkLost)
            __builtin_trap();
        rig.drainAnswers();
    }
    inputComplete = false;
    return 0;
}
