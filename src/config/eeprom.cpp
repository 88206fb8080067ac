/*
 * Reads, writes, erases and dumps the identity EEPROM through fixed offsets in its file. Model
 * data and device identifier work on a file the caller has opened with open(), while eraseEeprom
 * and dumpEeprom open it themselves. Erased bytes are 0xFF, and the functions here either turn
 * them into something usable or write them.
 */
#include "config/eeprom.h"

#include <algorithm>
#include <random>

#include "base/text_utils.h"
#include "platform/platform.h"

namespace config::eeprom {
namespace {

constexpr std::size_t kDumpBlock = 64;
constexpr std::size_t kDumpGroupDigits = 16;
constexpr std::string_view kDumpGroupSeparator = "  ";

void clearErased(char* p, std::size_t n) {
    std::replace(p, p + n, kErasedByte, '\0');
}

}  // namespace

fileio::File open() { return fileio::openExisting(platform::paths().eeprom); }

bool readModelData(const fileio::File& f, ModelData& out) {
    const Bytes b = f.readAt(kModelDataOffset, ModelData::kSize);
    if (b.size() != ModelData::kSize) return false;
    // Works on a copy, so out changes only after a full read.
    ModelData m = ModelData::fromBytes(b);
    clearErased(m.serialNumber.data(), m.serialNumber.size());
    clearErased(m.modelName.data(), m.modelName.size());
    clearErased(m.versionText.data(), m.versionText.size());
    out = m;
    return true;
}

bool writeModelData(const fileio::File& f, const ModelData& m) {
    return f.writeAt(kModelDataOffset, m.toBytes());
}

std::optional<Bytes> loadDeviceId(const fileio::File& f) {
    Bytes id = f.readAt(kDeviceIdOffset, kDeviceIdSize);
    if (id.size() != kDeviceIdSize) return std::nullopt;
    // A single byte other than 0xFF makes the identifier count as present, and it is then kept as
    // it is.
    if (std::all_of(id.begin(), id.end(), [](char c) { return c == kErasedByte; })) {
        std::random_device rd;
        std::uniform_int_distribution<int> byte(0, 255);
        for (char& c : id) c = static_cast<char>(byte(rd));
    }
    // An identifier that was already present is written too, so a file that refuses writes gives
    // nothing even though the read went well.
    if (!f.writeAt(kDeviceIdOffset, id)) return std::nullopt;
    Bytes back = f.readAt(kDeviceIdOffset, kDeviceIdSize);
    if (back.size() != kDeviceIdSize) return std::nullopt;
    return back;
}

bool eraseEeprom() {
    const fileio::File f = open();
    if (!f.isOpen()) return false;
    const Bytes block(kEraseBlockSize, kErasedByte);
    bool ok = true;
    // The write stands left of && so that it runs even after an earlier block has failed. The last
    // block, 3584..4095, holds the device identifier at 4080.
    for (std::size_t i = 0; i < kEraseBlocks; ++i) ok = f.writeAt(i * kEraseBlockSize, block) && ok;
    return ok;
}

bool dumpEeprom(std::ostream& out) {
    const fileio::File f = open();
    if (!f.isOpen()) return false;
    for (std::size_t off = 0; off < kEraseSize; off += kDumpBlock) {
        Bytes b = f.readAt(off, kDumpBlock);
        // Pads a short or failed read, so the dump keeps its 64 lines of equal length.
        b.resize(kDumpBlock, kErasedByte);
        const std::string hex = textutil::hexUpper(b);
        std::string line;
        // The separator follows every group, the last one included.
        for (std::size_t g = 0; g < hex.size(); g += kDumpGroupDigits) {
            line += hex.substr(g, kDumpGroupDigits);
            line += kDumpGroupSeparator;
        }
        out << line << '\n';
    }
    out.flush();
    return true;
}

}  // namespace config::eeprom
