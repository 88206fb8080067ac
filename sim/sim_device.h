#pragma once
// A virtual device served at the master side of a pseudo-terminal: the
// register opens the slave side as if it were the board's serial port.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

class SimDevice {
public:
    virtual ~SimDevice() = default;
    // Serves `masterFd` until `stop` becomes true; runs on its own thread and
    // must poll `stop` at least every 100 ms.
    virtual void serve(int masterFd, const std::atomic<bool>& stop) = 0;
    // How many more bytes the device takes in now, `delivered` bytes having
    // crossed the line to it so far; a paced line carries no more. A printer
    // whose mechanism is slower than the line fills its receive buffer and
    // so stops the line. Called from the line's thread while the device
    // serves on its own. Unlimited by default.
    virtual std::size_t room(std::uint64_t delivered) const;
};

// The board's serial lines: 8 data bits, no parity, one stop bit, so a byte
// takes ten bit times on the wire.
inline constexpr int kStorageBaud = 115200;
inline constexpr int kPrinterBaud = 57600;
inline constexpr int kLineBitsPerByte = 10;

// Wire time of one byte at `baud` (8N1).
constexpr std::chrono::nanoseconds lineByteTime(int baud) {
    return std::chrono::nanoseconds(1'000'000'000LL * kLineBitsPerByte / baud);
}

// Wraps `inner` so that every byte crosses the line no faster than `baud`
// (8N1) in both directions, as on the board: a byte leaves when the line has
// carried the one before it, and only while `inner` has room for it. The
// register's writes block when the line is behind, as they do on a UART once
// the driver's buffer is full.
std::unique_ptr<SimDevice> pacedDevice(std::unique_ptr<SimDevice> inner, int baud);
