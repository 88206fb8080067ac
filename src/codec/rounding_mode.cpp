/*
 * Holds the provider pointer in one atomic; each query loads it once, so test and call agree.
 */
#include "codec/rounding_mode.h"

#include <atomic>

namespace rounding {

namespace {
std::atomic<Provider> gProvider{nullptr};
}

void setProvider(Provider provider) { gProvider.store(provider, std::memory_order_release); }

std::uint8_t mode() {
    const Provider p = gProvider.load(std::memory_order_acquire);
    return p ? p() : kHalfUp;
}

}  // namespace rounding
