#pragma once
// The few TLV forms the virtual storage writes into the documents it composes
// and reads out of the data the register sends it.

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace fssim::tlv {

struct Record {
    std::uint16_t tag = 0;
    Bytes value;
};

Bytes make(std::uint16_t tag, BytesView value);
Bytes byte(std::uint16_t tag, std::uint8_t v);
Bytes u16(std::uint16_t tag, std::uint16_t v);
Bytes u32(std::uint16_t tag, std::uint32_t v);
// Variable-length unsigned number: little-endian with the high zero bytes dropped.
Bytes vln(std::uint16_t tag, std::uint64_t v);
Bytes text(std::uint16_t tag, BytesView s);
Bytes wire(const Record& r);

// Parses a whole byte string into records; false when a record is cut short,
// a tag is 0, or nothing at all was there.
bool parse(BytesView in, std::vector<Record>& out);
std::uint64_t readVln(BytesView v);
std::uint32_t readU32(BytesView v);
const Record* find(const std::vector<Record>& list, std::uint16_t tag);

}  // namespace fssim::tlv
