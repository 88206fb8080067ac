#pragma once
// The identity EEPROM as a file: model data at 0 (70 bytes), the cash record
// at 70 (48 bytes), the 16-byte device identifier at 4080. The file is only
// ever opened for reading and writing, never created.

#include <cstddef>
#include <optional>
#include <ostream>

#include "config/file_io.h"
#include "codec/model_data.h"
#include "base/bytes.h"

namespace config::eeprom {

inline constexpr std::size_t kModelDataOffset = 0;
inline constexpr std::size_t kCashStatusOffset = 70;
inline constexpr std::size_t kCashStatusSize = 48;
inline constexpr std::size_t kDeviceIdOffset = 4080;
inline constexpr std::size_t kDeviceIdSize = 16;
// The area erased by the service mode and by an incompatible record: model
// data, cash record and device identifier.
inline constexpr std::size_t kEraseBlockSize = 512;
inline constexpr std::size_t kEraseBlocks = 8;
inline constexpr std::size_t kEraseSize = kEraseBlockSize * kEraseBlocks;
inline constexpr char kErasedByte = '\xFF';

// The EEPROM file of the platform; not open when there is none.
fileio::File open();

// The 70 bytes at offset 0; erased (0xFF) text bytes read as NUL. False when
// not all 70 bytes could be read (`out` is then untouched).
bool readModelData(const fileio::File& f, ModelData& out);
bool writeModelData(const fileio::File& f, const ModelData& m);

// The device identifier; an erased one (all 0xFF) is replaced by 16 random
// bytes. The identifier is written back and read again; nothing when any of
// that fails.
std::optional<Bytes> loadDeviceId(const fileio::File& f);

// Writes 0xFF over the first 4096 bytes, block by block. False without an
// EEPROM or when a block could not be written.
bool eraseEeprom();

// 64 lines, one per 64-byte block of the first 4096 bytes: 128 upper-case hex
// digits in eight groups of 16, each group followed by two spaces (the last
// one too, so a line is 144 characters before its end). Bytes that cannot be
// read show as FF. False (and nothing written) without an EEPROM.
bool dumpEeprom(std::ostream& out);

}  // namespace config::eeprom
