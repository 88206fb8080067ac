#pragma once
// The FFD TLV codec: one record (16-bit tag, 16-bit length, value, all
// little-endian), lists, maps and multimaps of records, and the readers and
// writers of every value form. Malformed input never throws: readers report a
// length mismatch through their ok flag and return zero or empty, and a list
// parse stops at a trailing fragment.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/bytes.h"
#include "codec/amount.h"

struct Tlv;
using TlvList = std::vector<Tlv>;
using TlvMap = std::map<std::uint16_t, Tlv>;            // first record of a tag wins
using TlvMultiMap = std::multimap<std::uint16_t, Tlv>;  // by tag, then in order read

struct Tlv {
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr std::size_t kMaxValueSize = 65534;

    std::uint16_t tag = 0;  // 0 marks an empty record
    Bytes value;

    Tlv() = default;
    Tlv(std::uint16_t t, Bytes v) : tag(t), value(std::move(v)) {}

    void clear() {
        tag = 0;
        value.clear();
    }
    // A tag and a value short enough for the 16-bit length field.
    bool isValid() const { return tag != 0 && value.size() <= kMaxValueSize; }
    friend bool operator==(const Tlv&, const Tlv&) = default;

    // ---- writers: each sets the tag and the value, returns *this ----
    Tlv& setByte(std::uint16_t t, std::uint8_t v);
    Tlv& setBool(std::uint16_t t, bool v);
    Tlv& setUint16(std::uint16_t t, std::uint16_t v);
    Tlv& setUint32(std::uint16_t t, std::uint32_t v);
    Tlv& setUnixTime(std::uint16_t t, std::uint32_t seconds);
    // Little-endian with the high zero bytes dropped; at least one byte.
    Tlv& setVln(std::uint16_t t, std::uint64_t v);
    // Point byte (the decimals of the scale), then the value as VLN.
    Tlv& setFvln(std::uint16_t t, const Amount& a);
    // Money travels as the VLN of its kopecks.
    Tlv& setMoney(std::uint16_t t, const Amount& a);
    Tlv& setString(std::uint16_t t, BytesView bytes);
    // Always 12 characters: a valid 12-digit number as is, a valid 10-digit
    // one with two spaces, anything else (empty included) as twelve zeros.
    Tlv& setInn(std::uint16_t t, BytesView text);
    // The concatenated wire forms of the children (invalid ones dropped).
    Tlv& setStlv(std::uint16_t t, const TlvList& children);

    // ---- readers: ok (when given) tells whether the length fitted ----
    std::uint8_t asByte(bool* ok = nullptr) const;
    bool asBool(bool* ok = nullptr) const;
    std::uint16_t asUint16(bool* ok = nullptr) const;
    // Exactly 4 bytes little-endian; the 6-byte fiscal sign (tag 1077) is
    // bytes 2..5 big-endian.
    std::uint32_t asUint32(bool* ok = nullptr) const;
    // 4 bytes, or 8 bytes of which the low half counts.
    std::uint32_t asUnixTime(bool* ok = nullptr) const;
    // Any length: up to 8 bytes padded high with zeros; a longer value uses
    // its first 8.
    std::uint64_t asVln() const;
    // Point byte, then the mantissa as VLN. A missing or unusable point byte
    // leaves the default scale 100 (ok false when given).
    Amount asFvln(bool* ok = nullptr) const;
    // The VLN as kopecks at scale 100.
    Amount asMoney() const;
    // The value bytes as they are.
    const Bytes& asString() const { return value; }
    // The value trimmed of leading and trailing white space and NULs.
    Bytes asText() const;

    // ---- wire form ----
    // The wire form, or empty when the record is not valid.
    Bytes serialize() const;
    // Takes one record off the front of `in`; on failure the record is cleared
    // and `in` unchanged.
    bool parseFront(Bytes& in);
    bool parseFront(BytesView& in);
    // `in` must be exactly one record.
    bool parseExact(BytesView in);
};

// Concatenated wire forms of the valid records.
Bytes serialize(const TlvList& list);

// Reads records until the bytes end or a fragment is left. Records with tag 0
// are skipped. `complete` (when given) is true only when every byte was used
// and at least one record kept.
TlvList parseList(BytesView bytes, bool* complete = nullptr);
// The same over an STLV's value; an invalid record gives an empty result.
TlvList parseStlv(const Tlv& stlv, bool* complete = nullptr);
TlvMap parseMap(const Tlv& stlv, bool* complete = nullptr);
TlvMultiMap parseMultiMap(const Tlv& stlv, bool* complete = nullptr);
TlvMap parseMap(BytesView bytes, bool* complete = nullptr);
TlvMultiMap parseMultiMap(BytesView bytes, bool* complete = nullptr);

// Hands each record of an STLV's value that parseStlv would keep to `visit`,
// in order, without building the list; the record passed is reused from one
// call to the next.
void forEachInStlv(const Tlv& stlv, const std::function<void(const Tlv&)>& visit);
// Whether parseStlv would keep a record of `tag` (its value is not copied).
bool stlvHas(const Tlv& stlv, std::uint16_t tag);

// The first record of a tag in a list, or nullptr.
const Tlv* findTlv(const TlvList& list, std::uint16_t tag);

// Trims leading and trailing white space and NUL characters, the way texts
// taken from TLVs are cleaned.
Bytes trimTlvText(BytesView text);
