// Whatever a host writes, the link's frame reader must answer or skip it,
// never crash, never read past its input and never wait for bytes that are
// not there. Each input is written to the host side of a pseudo-terminal and
// read back through HostLink::receive until the input is used up.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "hostlink/host_link.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kMaxInput = 4000;  // stays inside the terminal's input buffer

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
    void drainAnswers() const {
        char buf[8192];
        while (::read(master, buf, sizeof buf) > 0) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    if (size == 0 || size > kMaxInput) return 0;
    if (::write(rig.master, data, size) != static_cast<ssize_t>(size)) return 0;
    for (int i = 0; i < 1000 && rig.buffered() < static_cast<int>(size); ++i) ::usleep(100);

    while (rig.buffered() > 0) {
        CoreTransaction t;
        const rc::Code c = rig.link->receive(t);
        if (c == rc::Ok && t.id == 0) __builtin_trap();  // every accepted request has an id
        if (c != rc::Ok && c != rc::FrameCrc && c != rc::FrameLength && c != rc::LinkLost)
            __builtin_trap();
        rig.drainAnswers();
    }
    return 0;
}
