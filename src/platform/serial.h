#pragma once
// The serial-port routines shared by the host link, the printer driver and
// the fiscal-storage port, the shell helper, and the check of the USB device
// controller that decides whether the host link may run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

// Opens a serial device raw, 8N1, blocking, VMIN 0 / VTIME 100 (a read waits
// at most 10 s), DTR and RTS raised. Returns the descriptor (> 0), -1 when the
// device cannot be opened, -2 when the baud rate is not a termios speed.
int openSerialPort(const std::string& path, int baud);
// Bytes waiting in the input buffer, or -1 when the query fails.
int bytesAvailable(int fd);
// One byte (0..255), or -1 when none was read.
int readByte(int fd);
// Waits at most `waitMs` for input, then reads what has arrived, up to `max`
// bytes, in one read: never more than asked, so whatever follows stays in the
// port. Returns the count, 0 when nothing came in time, -1 on an error or a
// hang-up.
int readAvailable(int fd, char* buf, std::size_t max, int waitMs);
// Waits at most `wait` for input on `fd`; true as soon as a byte is pending.
// A line that reports a hang-up or an error is waited out like a silent one,
// so a caller's deadline means the same either way.
bool waitForInput(int fd, std::chrono::milliseconds wait);
// Writes the whole string. Returns the last write count on success; -1 for an
// empty string or a closed port (fd < 0); -5 (errno EIO) when a write returns
// 0 or a negative value other than -1; -errno for other errors (EINTR retried).
int writeAll(int fd, std::string_view data);
void closeSerialPort(int fd);

// Sleeps `ms` milliseconds, resuming after signals; 0 or less returns at once.
void sleepMs(std::int64_t ms);

// Runs a shell command and returns its standard output with every "\n\n"
// folded to "\n" and a final "\n" guaranteed. A failing popen gives "\n".
std::string runCommand(const std::string& command);

// The USB device controller check. While the controller is not "configured",
// it switches the controller's role to host and back to peripheral once every
// 15 s of looking. The clock and the sleep are injectable so the 15 s can be
// tested without waiting.
class UsbRoleWatch {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleeper = std::function<void(std::int64_t ms)>;

    static constexpr std::int64_t kRoleResetAfterMs = 14999;  // switch when more than this passed
    static constexpr std::int64_t kRoleSwitchPauseMs = 1000;

    UsbRoleWatch();
    UsbRoleWatch(Clock clock, Sleeper sleeper);

    // True when the controller's state contains "configured".
    bool configured();
    // The state file's descriptor for a poll with POLLPRI (see
    // platform::UdcStateReader); -1 while it is not open.
    int stateFd() const { return state_.fd(); }
    bool timerRunning() const { return timerRunning_; }

private:
    Clock clock_;
    Sleeper sleeper_;
    platform::UdcStateReader state_;
    bool timerRunning_ = false;
    std::chrono::steady_clock::time_point start_{};
};

// The process-wide watch (only the host-link thread calls it).
bool usbConfigured();
UsbRoleWatch& usbWatch();

// What ended a wait of waitForHostEvent.
enum class HostEvent {
    Input,    // a byte is waiting on the host port
    Look,     // the USB state may have changed, or the fallback look is due
    Stop,     // the stop descriptor became readable
    HangUp,   // the host port reports a hang-up or an error without input
};

// Waits at most `lookMs` for input on `hostFd` (-1: none), a change of the
// USB controller's state (`udcFd` polled for POLLPRI; -1: none) or a byte on
// `stopFd` (-1: none). A sysfs attribute notifies its changes; a plain file
// (the virtual register's state) never does, so the caller looks at the state
// itself whenever the wait ends with Look.
HostEvent waitForHostEvent(int hostFd, int udcFd, int stopFd, int lookMs);
