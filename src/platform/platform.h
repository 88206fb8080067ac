#pragma once
// The one place that knows the board: device and file paths, the wall clock,
// and the operations a test must never run for real (setting the system clock,
// switching the USB controller's role). The production daemon installs the
// board platform; the virtual register and the tests install a sandbox rooted
// in a directory, with a virtual battery-backed clock kept in that directory.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

// Storage dates and the register's clock run past 2038: every build (the
// armhf one included, with -D_TIME_BITS=64) needs a 64-bit time_t.
static_assert(sizeof(std::time_t) >= 8, "time_t must be 64 bits wide; build with -D_TIME_BITS=64");

namespace platform {

struct BoardPaths {
    std::string hostPort;     // USB gadget serial port to the point-of-sale host
    std::string printerPort;  // ESC/POS receipt printer
    std::string fsPort;       // fiscal storage module
    std::string eeprom;       // identity and cash-drawer EEPROM
    std::string nvDir;        // persistent settings folder, ends with '/'
    std::string udcDir;       // USB device controller folder, ends with '/'

    std::string nvFile(std::string_view name) const { return nvDir + std::string(name); }
    std::string udcStateFile() const { return udcDir + "state"; }
    std::string udcModeFile() const { return udcDir + "device/mode"; }
};

class Platform {
public:
    virtual ~Platform() = default;
    virtual const BoardPaths& paths() const = 0;
    // Current wall-clock time, seconds since 1970.
    virtual std::time_t now() = 0;
    // Milliseconds of a clock that never goes back and that nobody sets (the
    // host can set the wall clock): for waits and limits that must not be
    // cut short by a clock change. Tests put a virtual one in its place.
    virtual std::int64_t monotonicMs();
    // Sets the system (or virtual) clock; returns false when that failed.
    virtual bool setClock(std::time_t t) = 0;
    // Switches the USB controller to "host" or "peripheral".
    virtual void setUsbRole(std::string_view role) = 0;
};

// The installed platform; the board platform until another one is installed.
Platform& current();
void install(std::shared_ptr<Platform> p);

// Shortcuts through the installed platform.
inline const BoardPaths& paths() { return current().paths(); }
inline std::time_t now() { return current().now(); }
inline std::int64_t monotonicMs() { return current().monotonicMs(); }

std::shared_ptr<Platform> makeBoardPlatform();

// A sandbox rooted at `dir`: the board's files live below it at the same
// relative places (dir/dev/ttyGS0, dir/nv/, dir/sys/...); the clock is real
// time plus an offset stored in dir/clock, so it survives restarts like a
// battery-backed clock. Creates the folders it needs.
std::shared_ptr<Platform> makeSandboxPlatform(const std::string& dir);

// The USB device controller's state, read through a descriptor that stays
// open between reads: the host link asks before every request and whenever
// it wakes while waiting, and opening the file (or building a stream) each
// time would cost more than the whole idle link. The controller rewrites the file in place, so a
// read from the start always gives the current state. The file is opened
// again when the installed platform's folder changes or a read fails.
class UdcStateReader {
public:
    UdcStateReader() = default;
    ~UdcStateReader();
    UdcStateReader(const UdcStateReader&) = delete;
    UdcStateReader& operator=(const UdcStateReader&) = delete;

    // The state text as the file holds it (e.g. "configured\n"), cut to the
    // buffer's size; empty when the file cannot be read. Valid until the next call.
    std::string_view read();
    // The open descriptor (-1 before the first read or after a failed one),
    // for a poll with POLLPRI: the controller's driver notifies every change
    // of the state, and a read re-arms the notification.
    int fd() const { return fd_; }

private:
    void closeFile();

    int fd_ = -1;
    std::string dir_;
    char buf_[64] = {};
};

// Shell-quotes one argument with single quotes.
std::string shellQuote(std::string_view s);

}  // namespace platform
