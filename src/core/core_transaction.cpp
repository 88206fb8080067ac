#include "core/core_transaction.h"

#include <cstdlib>
#include <set>

#include "base/crc.h"
#include "platform/platform.h"

namespace {
constexpr std::size_t kIdSize = 4;
constexpr std::uint16_t kFirstCoreCode = 0x100;
}  // namespace

void CoreTransaction::parsePayload(BytesView afterCode) {
    if (afterCode.size() < kIdSize) return;
    id = le::get32(afterCode, 0);
    data = Bytes(afterCode.substr(kIdSize));
}

bool CoreTransaction::isFiscal() const {
    // Fiscal codes above the storage's own range.
    static const std::set<std::uint16_t> kFiscalAbove = {0x100, 0x105, 0x106, 0x1A2,
                                                         0x1A3, 0x1A4, 0x1B7};
    return code < kFirstCoreCode || kFiscalAbove.count(code) != 0;
}

void CoreTransaction::ensureId() {
    if (id != 0) return;
    Bytes seed;
    le::put8(seed, code != 0 ? 1 : 0);
    le::put8(seed, 0);
    le::put32(seed, static_cast<std::uint32_t>(platform::now()));
    seed += data;
    const std::size_t randomAt = seed.size();
    // Id 0 means "none": the queue refuses to post a result for it and the
    // host link would wait for that result for ever. Draw again until the
    // CRC is not 0 (once in 2^32 draws).
    do {
        seed.resize(randomAt);
        le::put8(seed, static_cast<std::uint8_t>(std::rand() & 0xFF));
        le::put8(seed, static_cast<std::uint8_t>(std::rand() & 0xFF));
        id = crc::crc32(seed);
    } while (id == 0);
}
