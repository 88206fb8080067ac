/*
 * Converts between typed values and TLV wire bytes. Reading rests on one step that takes a whole
 * record off the front of a view and advances the view; the list, map, multimap and visitor forms
 * repeat that step and leave out records that are not valid. Writers replace the tag and value in
 * place. A container's value is itself a run of serialized records, so nested data is read by
 * running the same step over a value. No state is kept between calls.
 */
#include "codec/tlv.h"

#include "codec/inn_checks.h"
#include "codec/tlv_tags.h"

namespace {

constexpr std::size_t kVlnMaxBytes = 8;
constexpr std::size_t kInnFieldLength = 12;
constexpr std::size_t kOrgInnLength = 10;
constexpr std::string_view kNoInn = "000000000000";
constexpr std::size_t kFiscalSignStorageSize = 6;
constexpr std::size_t kFiscalSignOffset = 2;
constexpr std::size_t kUnixTime64Size = 8;
// Scales are 32-bit powers of ten, so at most nine decimals are usable.
constexpr std::uint8_t kMaxPointByte = 9;

// Reports through ok on both outcomes, so a reader can test and read in one expression; ok may be
// null.
bool lengthIs(const Bytes& v, std::size_t n, bool* ok) {
    const bool fits = v.size() == n;
    if (ok) *ok = fits;
    return fits;
}

// Runs from the last byte down, so the first byte ends up lowest: hex 10 27 gives 0x2710 = 10000.
// Empty input gives 0.
std::uint64_t readVln(BytesView v) {
    std::uint64_t n = 0;
    const std::size_t len = v.size() < kVlnMaxBytes ? v.size() : kVlnMaxBytes;
    for (std::size_t i = len; i-- > 0;) n = (n << 8) | static_cast<std::uint8_t>(v[i]);
    return n;
}

// The body runs before the test, so 0 still yields one zero byte. 256 becomes 00 01.
Bytes vlnBytes(std::uint64_t v) {
    Bytes out;
    do {
        le::put8(out, static_cast<std::uint8_t>(v & 0xFF));
        v >>= 8;
    } while (v != 0);
    return out;
}

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

// Reads one record at the front of `in` without copying the rest.
bool takeFront(BytesView& in, Tlv& out) {
    out.clear();
    // Both length tests come before anything is taken, so a fragment stays in the view and out
    // stays empty. A declared length of 65535 can be taken here, but the record then fails
    // isValid.
    if (in.size() < Tlv::kHeaderSize) return false;
    const std::uint16_t t = le::get16(in, 0);
    const std::size_t n = le::get16(in, 2);
    if (in.size() < Tlv::kHeaderSize + n) return false;
    out.tag = t;
    out.value.assign(in.substr(Tlv::kHeaderSize, n));
    in.remove_prefix(Tlv::kHeaderSize + n);
    return true;
}

// Walks the records of `bytes`, handing each kept one to `keep`.
template <typename Keep>
void walk(BytesView bytes, bool* complete, Keep keep) {
    bool kept = false;
    // One record is reused. It may have been moved from on the previous pass, and takeFront clears
    // and refills it.
    Tlv rec;
    while (!bytes.empty() && takeFront(bytes, rec)) {
        if (!rec.isValid()) continue;
        keep(std::move(rec));
        kept = true;
    }
    if (complete) *complete = bytes.empty() && kept;
}

// How many whole records `bytes` holds from its start: one allocation for a
// list instead of one per doubling.
std::size_t countRecords(BytesView bytes) {
    std::size_t n = 0;
    while (bytes.size() >= Tlv::kHeaderSize) {
        // Has to agree with the length tests of takeFront: parseList ignores takeFront's result
        // and counts on this number.
        const std::size_t size = Tlv::kHeaderSize + le::get16(bytes, 2);
        if (bytes.size() < size) break;
        bytes.remove_prefix(size);
        ++n;
    }
    return n;
}

// The view refers to the record's own bytes, so the record has to outlive it.
BytesView stlvBytes(const Tlv& stlv, bool& usable) {
    usable = stlv.isValid();
    return usable ? BytesView(stlv.value) : BytesView();
}

}  // namespace

Bytes trimTlvText(BytesView text) {
    // For text that is all blanks the first loop stops at b == e, the second does nothing, and the
    // result is empty.
    std::size_t b = 0, e = text.size();
    while (b < e && isTrimmed(text[b])) ++b;
    while (e > b && isTrimmed(text[e - 1])) --e;
    return Bytes(text.substr(b, e - b));
}

Tlv& Tlv::setByte(std::uint16_t t, std::uint8_t v) {
    tag = t;
    value.assign(1, static_cast<char>(v));
    return *this;
}

Tlv& Tlv::setBool(std::uint16_t t, bool v) { return setByte(t, v ? 1 : 0); }

Tlv& Tlv::setUint16(std::uint16_t t, std::uint16_t v) {
    tag = t;
    value.clear();
    le::put16(value, v);
    return *this;
}

Tlv& Tlv::setUint32(std::uint16_t t, std::uint32_t v) {
    tag = t;
    value.clear();
    le::put32(value, v);
    return *this;
}

Tlv& Tlv::setUnixTime(std::uint16_t t, std::uint32_t seconds) { return setUint32(t, seconds); }

Tlv& Tlv::setVln(std::uint16_t t, std::uint64_t v) {
    tag = t;
    value = vlnBytes(v);
    return *this;
}

// 1.500 held as 1500 at scale 1000 becomes 03 DC 05. A negative value is cast to unsigned and
// takes eight bytes after the point byte; asFvln casts it back.
Tlv& Tlv::setFvln(std::uint16_t t, const Amount& a) {
    tag = t;
    value.clear();
    le::put8(value, static_cast<std::uint8_t>(a.decimals()));
    value += vlnBytes(static_cast<std::uint64_t>(a.value()));
    return *this;
}

// The scale is neither written nor checked, and asMoney assumes 100, so the amount has to be in
// kopecks already.
Tlv& Tlv::setMoney(std::uint16_t t, const Amount& a) {
    return setVln(t, static_cast<std::uint64_t>(a.value()));
}

Tlv& Tlv::setString(std::uint16_t t, BytesView bytes) {
    tag = t;
    value.assign(bytes);
    return *this;
}

Tlv& Tlv::setInn(std::uint16_t t, BytesView text) {
    tag = t;
    if (!checkInn(text, false)) {
        value.assign(kNoInn);
    } else {
        value.assign(text);
        // asText strips these two spaces again on reading.
        if (text.size() == kOrgInnLength) value.append(kInnFieldLength - kOrgInnLength, ' ');
    }
    return *this;
}

Tlv& Tlv::setStlv(std::uint16_t t, const TlvList& children) {
    tag = t;
    // The :: picks the list function; plain serialize would find the member, which takes no
    // arguments.
    value = ::serialize(children);
    return *this;
}

std::uint8_t Tlv::asByte(bool* ok) const { return lengthIs(value, 1, ok) ? le::get8(value, 0) : 0; }

// Only the byte 1 is true. A byte of 2 fits, so ok is set, yet the result is false.
bool Tlv::asBool(bool* ok) const {
    bool fits = false;
    const std::uint8_t b = asByte(&fits);
    if (ok) *ok = fits;
    return fits && b == 1;
}

std::uint16_t Tlv::asUint16(bool* ok) const { return lengthIs(value, 2, ok) ? le::get16(value, 0) : 0; }

std::uint32_t Tlv::asUint32(bool* ok) const {
    // Bytes 00 00 12 34 56 78 give 0x12345678. A four-byte value under the same tag falls through
    // to the little-endian read.
    if (tag == tag::kFiscalSign && value.size() == kFiscalSignStorageSize) {
        if (ok) *ok = true;
        std::uint32_t v = 0;
        for (std::size_t i = kFiscalSignOffset; i < kFiscalSignStorageSize; ++i)
            v = (v << 8) | le::get8(value, i);
        return v;
    }
    return lengthIs(value, 4, ok) ? le::get32(value, 0) : 0;
}

std::uint32_t Tlv::asUnixTime(bool* ok) const {
    const bool fits = value.size() == 4 || value.size() == kUnixTime64Size;
    if (ok) *ok = fits;
    return fits ? le::get32(value, 0) : 0;
}

std::uint64_t Tlv::asVln() const { return readVln(value); }

Amount Tlv::asFvln(bool* ok) const {
    Amount a;
    if (value.empty()) {
        if (ok) *ok = false;
        return a;
    }
    const std::uint8_t point = le::get8(value, 0);
    // Stored before the point byte is judged, so with point 12 the caller still gets the mantissa,
    // at the default scale. A lone point byte leaves an empty view, which reads as 0.
    a.setValue(static_cast<std::int64_t>(readVln(BytesView(value).substr(1))));
    const bool usable = point <= kMaxPointByte;
    if (usable) {
        std::uint32_t scale = 1;
        for (std::uint8_t i = 0; i < point; ++i) scale *= 10;
        a.setScale(scale);
    }
    if (ok) *ok = usable;
    return a;
}

Amount Tlv::asMoney() const { return Amount::money(static_cast<std::int64_t>(asVln())); }

Bytes Tlv::asText() const { return trimTlvText(value); }

Bytes Tlv::serialize() const {
    // This test also keeps the size cast below from losing bits.
    if (!isValid()) return {};
    Bytes out;
    out.reserve(kHeaderSize + value.size());
    le::put16(out, tag);
    le::put16(out, static_cast<std::uint16_t>(value.size()));
    out += value;
    return out;
}

bool Tlv::parseFront(BytesView& in) { return takeFront(in, *this); }

bool Tlv::parseFront(Bytes& in) {
    // Parsing runs on a view, and the string is cut only after success, by as much as the view
    // shrank.
    BytesView view(in);
    if (!takeFront(view, *this)) return false;
    in.erase(0, in.size() - view.size());
    return true;
}

bool Tlv::parseExact(BytesView in) {
    clear();
    // The header size is tested first because the length is read from bytes 2 and 3. Trailing
    // bytes make the record fail instead of being left over.
    if (in.size() < kHeaderSize || in.size() != kHeaderSize + le::get16(in, 2)) return false;
    return takeFront(in, *this);
}

Bytes serialize(const TlvList& list) {
    Bytes out;
    for (const Tlv& t : list) out += t.serialize();
    return out;
}

TlvList parseList(BytesView bytes, bool* complete) {
    // Counts the records to be skipped too, so it is an upper bound and the list does not
    // reallocate while filling.
    const std::size_t count = countRecords(bytes);
    TlvList list;
    list.reserve(count);
    // Each record is read straight into its place; a skipped one is taken
    // back off. The counted records are exactly those that can be taken.
    bool kept = false;
    for (std::size_t i = 0; i < count; ++i) {
        Tlv& rec = list.emplace_back();
        takeFront(bytes, rec);
        if (rec.isValid()) kept = true;
        else list.pop_back();
    }
    if (complete) *complete = bytes.empty() && kept;
    return list;
}

TlvMap parseMap(BytesView bytes, bool* complete) {
    TlvMap map;
    // try_emplace does nothing when the tag is present, which is how the first record wins.
    walk(bytes, complete, [&](Tlv&& t) { map.try_emplace(t.tag, std::move(t)); });
    return map;
}

TlvMultiMap parseMultiMap(BytesView bytes, bool* complete) {
    TlvMultiMap map;
    // multimap::emplace places a new key after the equal ones already there.
    walk(bytes, complete, [&](Tlv&& t) { map.emplace(t.tag, std::move(t)); });
    return map;
}

TlvList parseStlv(const Tlv& stlv, bool* complete) {
    bool usable = false;
    const BytesView v = stlvBytes(stlv, usable);
    if (!usable) {
        if (complete) *complete = false;
        return {};
    }
    return parseList(v, complete);
}

TlvMap parseMap(const Tlv& stlv, bool* complete) {
    bool usable = false;
    const BytesView v = stlvBytes(stlv, usable);
    if (!usable) {
        if (complete) *complete = false;
        return {};
    }
    return parseMap(v, complete);
}

TlvMultiMap parseMultiMap(const Tlv& stlv, bool* complete) {
    bool usable = false;
    const BytesView v = stlvBytes(stlv, usable);
    if (!usable) {
        if (complete) *complete = false;
        return {};
    }
    return parseMultiMap(v, complete);
}

// The walk views the bytes of stlv, so visit must not change that record while it runs.
void forEachInStlv(const Tlv& stlv, const std::function<void(const Tlv&)>& visit) {
    bool usable = false;
    BytesView bytes = stlvBytes(stlv, usable);
    Tlv rec;
    while (!bytes.empty() && takeFront(bytes, rec))
        if (rec.isValid()) visit(rec);
}

bool stlvHas(const Tlv& stlv, std::uint16_t t) {
    bool usable = false;
    BytesView bytes = stlvBytes(stlv, usable);
    while (bytes.size() >= Tlv::kHeaderSize) {
        const std::uint16_t tag = le::get16(bytes, 0);
        const std::size_t n = le::get16(bytes, 2);
        if (bytes.size() < Tlv::kHeaderSize + n) break;
        // The isValid test made on the header alone: tag 0 and length 65535 do not match.
        if (tag == t && tag != 0 && n <= Tlv::kMaxValueSize) return true;
        bytes.remove_prefix(Tlv::kHeaderSize + n);
    }
    return false;
}

// The pointer is into the list and holds until the list is changed or destroyed.
const Tlv* findTlv(const TlvList& list, std::uint16_t t) {
    for (const Tlv& x : list)
        if (x.tag == t) return &x;
    return nullptr;
}
