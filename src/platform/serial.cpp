/*
 * Opens serial ports in raw mode, moves bytes through them with bounded waits for input, and
 * watches the USB controller for the host link. The port functions keep nothing between calls: the
 * caller owns the descriptor from openSerialPort until closeSerialPort. The role watch does keep
 * state, as successive calls to configured() measure how long the controller has been unconfigured
 * and switch its role back and forth when that lasts too long. Time limits use the steady clock,
 * so setting the wall clock does not disturb them.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/platform.h"

namespace {

// What a wait for input sleeps between looks while the line reports a
// hang-up (the old polling step).
constexpr std::int64_t kHangupPauseMs = 10;

// The speed_t constants are codes that need not equal the rate, hence the table. Only exact rates
// match; for others out is left unchanged.
bool baudToSpeed(int baud, speed_t& out) {
    static const std::pair<int, speed_t> kTable[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& [rate, speed] : kTable) {
        if (rate == baud) {
            out = speed;
            return true;
        }
    }
    return false;
}

constexpr int kOpenSettleMs = 10;
// VTIME counts tenths of a second, so 100 lets a read wait 10 seconds.
constexpr cc_t kReadTimeoutDeciSeconds = 100;
// The same value as -EIO on Linux, so it fits among the -errno results of writeAll.
constexpr int kWriteBroken = -5;
constexpr std::size_t kPipeChunk = 127;

}  // namespace

// Returns the descriptor, -2 for a rate not in the table (checked before the device is touched) or
// -1 when the open fails.
int openSerialPort(const std::string& path, int baud) {
    speed_t speed{};
    if (!baudToSpeed(baud, speed)) return -2;
    // O_NONBLOCK keeps the open from waiting for a carrier signal; the flag is cleared right
    // after, so that reads can wait. O_NOCTTY keeps the port from becoming the controlling
    // terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    ::fcntl(fd, F_SETFL, 0);

    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // CLOCAL makes the port ignore the modem control lines, so a missing carrier does not stop it.
    tio.c_cflag |= (CREAD | CLOCAL);
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE);
    tio.c_cflag |= CS8;
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // With VMIN 0 a read returns as soon as one byte is there, or returns 0 once VTIME has run
    // out.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = kReadTimeoutDeciSeconds;
    ::tcsetattr(fd, TCSANOW, &tio);

    int bits = 0;
    // A port without modem lines fails this call and is used without them.
    if (::ioctl(fd, TIOCMGET, &bits) == 0) {
        bits |= TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd, TIOCMSET, &bits);
    }
    sleepMs(kOpenSettleMs);
    return fd;
}

int bytesAvailable(int fd) {
    int n = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

// The byte comes back as 0 to 255, so 0xFF is not mistaken for -1. A read that times out with 0
// bytes also gives -1, so a caller cannot tell silence from an error.
int readByte(int fd) {
    unsigned char b = 0;
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(fd, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

// Returns the number of bytes read, at most max, 0 when nothing came in time and -1 on failure. It
// does not wait for the buffer to fill.
int readAvailable(int fd, char* buf, std::size_t max, int waitMs) {
    if (fd < 0) return -1;
    if (max == 0) return 0;
    pollfd pfd{fd, POLLIN, 0};
    int ready = 0;
    // The deadline is fixed before the loop, so a signal that interrupts poll does not start the
    // wait over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        ready = ::poll(&pfd, 1, static_cast<int>(left > 0 ? left : 0));
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    // A hang-up or error with no data to read is a failure. While input is still pending POLLIN is
    // set too, and that input is read first.
    if (!(pfd.revents & POLLIN)) return -1;
    for (;;) {
        const ssize_t n = ::read(fd, buf, max);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

// Only waits and consumes nothing. Unlike readAvailable it does not give up on a hang-up but keeps
// looking until the deadline, so a line that comes back in time is still noticed.
bool waitForInput(int fd, std::chrono::milliseconds wait) {
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // The cast cuts off fractions: 4.6 ms left becomes 4, and poll then gets 5.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        // Rounded up: poll's millisecond would otherwise end the wait early.
        const int ms = left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
        const int ready = ::poll(&pfd, 1, ms);
        if (ready > 0 && (pfd.revents & POLLIN)) return true;
        if (ready < 0 && errno != EINTR) return false;
        // Checked after the poll, so even a wait of 0 looks at the line once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Hang-up or error without input: poll would return at once again.
        if (ready > 0) sleepMs(std::min<std::int64_t>(left.count(), kHangupPauseMs));
    }
}

// Blocks until everything is written or a write fails. Failures are negative; empty data is
// refused with -1, like a bad descriptor.
int writeAll(int fd, std::string_view data) {
    if (fd < 0 || data.empty()) return -1;
    std::size_t pos = 0;
    ssize_t last = 0;
    while (pos < data.size()) {
        last = ::write(fd, data.data() + pos, data.size() - pos);
        if (last > 0) {
            pos += static_cast<std::size_t>(last);
            continue;
        }
        if (last < 0 && errno == EINTR) continue;
        // A write that takes nothing ends the loop, which would otherwise retry for ever.
        if (last == 0 || last != -1) {
            errno = EIO;
            return kWriteBroken;
        }
        return -errno;
    }
    // This is the size of the last piece, not the total: 100 bytes taken as 60 and then 40 return
    // 40.
    return static_cast<int>(last);
}

void closeSerialPort(int fd) {
    if (fd >= 0) ::close(fd);
}

// 1500 ms becomes 1 s and 500000000 ns. After a signal the sleep goes on with the remainder, so it
// is not cut short.
void sleepMs(std::int64_t ms) {
    if (ms <= 0) return;
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    timespec rem{};
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// Returns what the command wrote to standard output, ending in exactly one line end: "a\n\n\nb"
// becomes "a\nb\n". A command that could not be started or printed nothing gives "\n", and its
// exit status is not reported.
std::string runCommand(const std::string& command) {
    std::string text;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[kPipeChunk];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        ::pclose(p);
    }
    // Replacing "\n\n" by "\n" until none is left folds every run of line
    // ends into one.
    std::string folded;
    folded.reserve(text.size() + 1);
    for (char c : text) {
        if (c == '\n' && !folded.empty() && folded.back() == '\n') continue;
        folded += c;
    }
    if (folded.empty() || folded.back() != '\n') folded += '\n';
    return folded;
}

UsbRoleWatch::UsbRoleWatch()
    : UsbRoleWatch([] { return std::chrono::steady_clock::now(); }, [](std::int64_t ms) { sleepMs(ms); }) {}

// Time and sleeping come in from outside, so the timing can run on a virtual clock without real
// waits.
UsbRoleWatch::UsbRoleWatch(Clock clock, Sleeper sleeper)
    : clock_(std::move(clock)), sleeper_(std::move(sleeper)) {}

// The timer moves on only through calls: the first unconfigured one starts it, and a later one
// that finds more than kRoleResetAfterMs gone switches the role and blocks for kRoleSwitchPauseMs.
// Seeing the configured state in between clears the timer.
bool UsbRoleWatch::configured() {
    // Read as a file rather than through a shell `cat`: the host link asks
    // before every request, and a process each time would cost more than the
    // whole link.
    if (state_.read().find("configured") != std::string_view::npos) {
        timerRunning_ = false;
        return true;
    }
    const auto now = clock_();
    if (!timerRunning_) {
        timerRunning_ = true;
        start_ = now;
        return false;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    if (elapsed > kRoleResetAfterMs) {
        // Stopping the timer gives the controller a full new period after the switch, counted from
        // the next unconfigured call.
        timerRunning_ = false;
        platform::current().setUsbRole("host");
        sleeper_(kRoleSwitchPauseMs);
        platform::current().setUsbRole("peripheral");
    }
    return false;
}

// All callers share this one instance and its timer. configured() takes no lock, so use it from
// one thread at a time.
UsbRoleWatch& usbWatch() {
    static UsbRoleWatch watch;
    return watch;
}

bool usbConfigured() { return usbWatch().configured(); }

HostEvent waitForHostEvent(int hostFd, int udcFd, int stopFd, int lookMs) {
    // poll skips negative descriptors, so with udcFd at -1 the state is looked at only when lookMs
    // runs out or another descriptor wakes the wait. State changes arrive as POLLPRI, not as
    // readable input.
    pollfd p[3] = {{hostFd, POLLIN, 0}, {udcFd, POLLPRI, 0}, {stopFd, POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(p, 3, lookMs);
    } while (ready < 0 && errno == EINTR);
    // A timeout and a failed poll both send the caller to look at the state.
    if (ready <= 0) return HostEvent::Look;
    // The order sets the priority when several are ready: a stop wins over input, and input over a
    // state change. What remains is the host port reporting a hang-up or error without input.
    if (p[2].revents) return HostEvent::Stop;
    if (p[0].revents & POLLIN) return HostEvent::Input;
    if (p[1].revents) return HostEvent::Look;
    return HostEvent::HangUp;
}
