// A generated transaction id is never 0, even when the first draw's CRC is.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "core/core_transaction.h"
#include "base/crc.h"
#include "platform/platform.h"

namespace {

constexpr std::time_t kFixedNow = 1700000000;

class FixedClock : public platform::Platform {
public:
    const platform::BoardPaths& paths() const override { return paths_; }
    std::time_t now() override { return kFixedNow; }
    bool setClock(std::time_t) override { return false; }
    void setUsbRole(std::string_view) override {}

private:
    platform::BoardPaths paths_;
};

// The reflected CRC-32 register, one byte at a time, forwards and backwards,
// so that a seed can be built whose CRC is exactly 0.
struct Crc32Steps {
    std::array<std::uint32_t, 256> table{};
    Crc32Steps() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    std::uint32_t forward(std::uint32_t s, std::uint8_t b) const { return table[(s ^ b) & 0xFF] ^ (s >> 8); }
    std::uint8_t indexWithTop(std::uint32_t s) const {
        for (std::uint32_t i = 0; i < 256; ++i)
            if ((table[i] >> 24) == (s >> 24)) return static_cast<std::uint8_t>(i);
        return 0;
    }
    std::uint32_t backward(std::uint32_t s, std::uint8_t b) const {
        const std::uint8_t i = indexWithTop(s);
        return ((s ^ table[i]) << 8) | static_cast<std::uint8_t>(i ^ b);
    }
    // Four bytes that take the register from `from` to `to`.
    Bytes force(std::uint32_t from, std::uint32_t to) const {
        std::array<std::uint8_t, 4> idx{};
        std::uint32_t s = to;
        for (int k = 3; k >= 0; --k) {
            idx[static_cast<std::size_t>(k)] = indexWithTop(s);
            s = (s ^ table[idx[static_cast<std::size_t>(k)]]) << 8;
        }
        Bytes out;
        std::uint32_t st = from;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto b = static_cast<std::uint8_t>((st ^ idx[k]) & 0xFF);
            out.push_back(static_cast<char>(b));
            st = forward(st, b);
        }
        return out;
    }
};

TEST(TransactionId, ACrcOfZeroIsDrawnAgain) {
    platform::install(std::make_shared<FixedClock>());
    constexpr unsigned kSeed = 4711;
    std::srand(kSeed);
    const auto r1 = static_cast<std::uint8_t>(std::rand() & 0xFF);
    const auto r2 = static_cast<std::uint8_t>(std::rand() & 0xFF);

    // Command data whose first draw gives CRC 0: prefix, then four bytes that
    // bring the register to the state the two random bytes take to "CRC 0".
    const Crc32Steps crc;
    Bytes prefix;
    le::put8(prefix, 1);  // code not 0
    le::put8(prefix, 0);
    le::put32(prefix, static_cast<std::uint32_t>(kFixedNow));
    std::uint32_t st = 0xFFFFFFFFu;
    for (char c : prefix) st = crc.forward(st, static_cast<std::uint8_t>(c));
    const std::uint32_t beforeRandom = crc.backward(crc.backward(0xFFFFFFFFu, r2), r1);
    const Bytes data = crc.force(st, beforeRandom);
    Bytes firstSeed = prefix + data;
    firstSeed.push_back(static_cast<char>(r1));
    firstSeed.push_back(static_cast<char>(r2));
    ASSERT_EQ(crc::crc32(firstSeed), 0u);  // the case is built right

    std::srand(kSeed);
    CoreTransaction t(0x133, 0, data);
    t.ensureId();
    EXPECT_NE(t.id, 0u);
    platform::install(platform::makeBoardPlatform());
}

}  // namespace
