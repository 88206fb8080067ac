#pragma once
// The virtual printer's print mechanism on a paced register: the paper moves
// at a thermal mechanism's speed, the printer takes its input from its
// receive buffer no faster than it prints, and a full receive buffer stops
// the line (the register's writes then block, as on the board).

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vprinter {

// Paper speed. Thermal mechanisms of the register's class print 50 to
// 100 mm/s; at 100 mm/s and 8 dots a mm the paper moves 800 dot rows a
// second: a text line of font A in 30 ms on 80 mm paper (24 dots, 49 bytes
// on the line in 8.5 ms), in 27.5 ms on 58 mm paper (22 dots, 35 bytes in
// 6.1 ms). Text prints three and a half to four and a half times slower than
// the 57600-baud line carries it.
inline constexpr int kMechanismMmPerSecond = 100;
// The virtual printer's speed unless `speed=N` says otherwise: the common
// fast mechanism, so that the paced register shows the board's paper timing.
// `speed=50` shows the slower kind, `speed=0` a printer that keeps up with
// its line.
inline constexpr int kDefaultMechanismMmPerSecond = kMechanismMmPerSecond;
// Bytes received and not yet printed that the printer holds before it stops
// the line.
inline constexpr std::size_t kReceiveBufferBytes = 4096;

// Time the mechanism takes to move `dots` of paper at `mmPerSecond` (none
// for a speed of 0 or less: no mechanism).
std::chrono::nanoseconds paperTime(std::uint64_t dots, int mmPerSecond = kMechanismMmPerSecond);

// Free room of the receive buffer once `delivered` bytes have crossed the
// line and the printer has taken `taken` of them.
std::size_t receiveRoom(std::uint64_t delivered, std::uint64_t taken, std::size_t capacity = kReceiveBufferBytes);

// When the mechanism is done with the paper it has been handed.
class Mechanism {
public:
    using Clock = std::chrono::steady_clock;

    explicit Mechanism(int mmPerSecond = kMechanismMmPerSecond) : mmPerSecond_(mmPerSecond) {}

    // `dots` more paper, handed over at `now`: printed once what the
    // mechanism already has is done, or at once when it stands.
    void print(std::uint64_t dots, Clock::time_point now);
    bool busy(Clock::time_point now) const { return now < doneAt_; }
    Clock::time_point doneAt() const { return doneAt_; }

private:
    int mmPerSecond_;
    Clock::time_point doneAt_{};
};

}  // namespace vprinter
