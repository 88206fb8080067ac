#pragma once
// The layouts of the data of host and storage commands and answers: one
// table (command code -> named fields) that trace show uses to name every
// byte of a frame's data. Bytes no layout covers are shown as "unnamed", so a
// trace that decodes with no "unnamed" left has every byte accounted for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace hostclient::layout {

enum class Line { Host, Storage };
enum class Dir { Request, Answer };

enum class Kind {
    Number,    // unsigned little-endian
    Bits,      // unsigned little-endian, shown in hex (flags, modes)
    Amount,    // kopecks, little-endian; 8 bytes are signed
    DateTime,  // year - 2000, month, day, hour, minute
    Date,      // year - 2000, month, day
    UnixTime,  // LE32 seconds, shown in UTC
    Text,      // CP866, NUL or blank padded
    Hex,       // an identifier or a signature: its bytes
    Secret,    // a password: named and counted, its value never shown
    Tlvs,      // a list of TLVs, by tag name
};

// `size` 0: the rest of the data. An optional field may be missing at the
// end of the data.
struct Field {
    std::size_t offset;
    std::size_t size;
    Kind kind;
    std::string_view name;
    bool optional = false;
};

// The fields of a command's request or answer data, empty when no layout is
// known. Host commands the register passes to the storage use the storage's
// layout.
std::vector<Field> fieldsOf(Line line, Dir dir, std::uint16_t command, BytesView data);

// "name=value; name=value", and "unnamed: N bytes HEX" for what no field
// covers; empty data gives "". No command (an answer whose command is not
// known, a refusal) names nothing but a whole list of TLVs.
std::string describe(Line line, Dir dir, std::optional<std::uint16_t> command, BytesView data);

// The marker of bytes no layout names.
inline constexpr std::string_view kUnnamed = "unnamed:";

}  // namespace hostclient::layout
