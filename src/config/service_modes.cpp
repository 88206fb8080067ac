#include "config/service_modes.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

constexpr std::size_t kEepromSize = 4096;
constexpr std::size_t kEraseBlock = 512;
constexpr std::size_t kDumpBlock = 64;
constexpr std::size_t kDigitsPerGroup = 16;
constexpr unsigned char kErased = 0xFF;

}  // namespace

void serviceModeDump(std::ostream& out) {
    FILE* f = std::fopen(platform::paths().eeprom.c_str(), "r+");
    if (!f) return;
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t off = 0; off < kEepromSize; off += kDumpBlock) {
        unsigned char block[kDumpBlock];
        for (auto& b : block) b = kErased;
        std::fseek(f, static_cast<long>(off), SEEK_SET);
        (void)std::fread(block, 1, kDumpBlock, f);
        std::string line;
        for (std::size_t i = 0; i < kDumpBlock; ++i) {
            if (i > 0 && (i * 2) % kDigitsPerGroup == 0) line += "  ";
            line += kHex[block[i] >> 4];
            line += kHex[block[i] & 0x0F];
        }
        out << line << '\n';
    }
    std::fclose(f);
}

void serviceModeClear() {
    FILE* f = std::fopen(platform::paths().eeprom.c_str(), "r+");
    if (!f) return;
    unsigned char block[kEraseBlock];
    for (auto& b : block) b = kErased;
    for (std::size_t off = 0; off < kEepromSize; off += kEraseBlock) {
        std::fseek(f, static_cast<long>(off), SEEK_SET);
        (void)std::fwrite(block, 1, kEraseBlock, f);
        std::fflush(f);
    }
    std::fclose(f);
}
