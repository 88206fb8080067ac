#pragma once
// Helpers of the document tests: printed blocks as readable UTF-8 with their
// font field and attribute bits, TLV builders and a pinned time zone.

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/cp866.h"
#include "codec/tlv.h"
#include "print/print_buffer.h"

namespace doctest {

// One printed block as a test sees it.
struct Block {
    std::uint32_t font = 0;
    std::uint32_t attrs = 0;  // bits 24..31 of the style word
    std::vector<std::string> lines;  // UTF-8
    bool operator==(const Block&) const = default;
};

inline void PrintTo(const Block& b, std::ostream* os) {
    *os << "{font " << b.font << ", attrs 0x" << std::hex << b.attrs << std::dec << ", [";
    for (const auto& l : b.lines) *os << "\"" << l << "\" ";
    *os << "]}";
}

inline std::vector<Block> blocks(const std::vector<PrintBuffer>& in) {
    std::vector<Block> out;
    for (const PrintBuffer& p : in) {
        Block b;
        b.font = p.style.font();
        b.attrs = p.style.word() & 0xFF000000u;
        for (const Bytes& l : p.lines) b.lines.push_back(cp866::toUtf8(l));
        out.push_back(std::move(b));
    }
    return out;
}

inline Bytes cp(const std::string& utf8) { return cp866::fromUtf8(utf8); }

inline Tlv text(std::uint16_t tag, const std::string& utf8) { return Tlv().setString(tag, cp(utf8)); }
inline Tlv u32(std::uint16_t tag, std::uint32_t v) { return Tlv().setUint32(tag, v); }
inline Tlv byte(std::uint16_t tag, std::uint8_t v) { return Tlv().setByte(tag, v); }
inline Tlv flag(std::uint16_t tag, bool v) { return Tlv().setBool(tag, v); }

// Local time in Moscow for the test's duration (no daylight saving).
class MoscowTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", "MSK-3", 1);
        tzset();
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // 2026-03-14 09:05 local time.
    static constexpr std::time_t kTime = 1773468300;
    static constexpr const char* kTimeText = "14.03.2026 09:05";

private:
    std::string old_;
    bool had_ = false;
};

}  // namespace doctest
