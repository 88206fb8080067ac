#include "print/paper_width.h"

#include <atomic>

namespace print {
namespace {
// Read by both threads' handlers, set by the main thread.
std::atomic<std::uint8_t> gWidth{kInitialPaperWidth};
}  // namespace

std::uint8_t defaultPaperWidth() { return gWidth.load(std::memory_order_relaxed); }
void setDefaultPaperWidth(std::uint8_t width) { gWidth.store(width, std::memory_order_relaxed); }

}  // namespace print
