/*
 * Turns dots of paper into printing time, keeps the moment at which the mechanism will stand
 * still, and tells how many more bytes the receive buffer can take.
 */
#include "printer/printer_mechanism.h"

#include <algorithm>

#include "printer/receipt_renderer.h"

namespace vprinter {

std::chrono::nanoseconds paperTime(std::uint64_t dots, int mmPerSecond) {
    if (mmPerSecond <= 0) return std::chrono::nanoseconds(0);
    const auto dotsPerSecond = static_cast<std::uint64_t>(mmPerSecond) * kDotsPerMm;
    constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
    // Whole seconds first, so that no count of dots overflows.
    const std::uint64_t ns = dots / dotsPerSecond * kNsPerSecond + dots % dotsPerSecond * kNsPerSecond / dotsPerSecond;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::size_t receiveRoom(std::uint64_t delivered, std::uint64_t taken, std::size_t capacity) {
    const std::uint64_t held = delivered > taken ? delivered - taken : 0;
    return held >= capacity ? 0 : capacity - static_cast<std::size_t>(held);
}

void Mechanism::print(std::uint64_t dots, Clock::time_point now) {
    if (dots == 0) return;
    // A standing mechanism starts at `now`, a busy one goes on from its own end: two jobs of 800
    // dots handed over together at 100 mm/s end after 2 s.
    doneAt_ = std::max(doneAt_, now) + paperTime(dots, mmPerSecond_);
}

}  // namespace vprinter
