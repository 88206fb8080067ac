/*
 * Checks, builds and parses storage messages. Two tables worked out at compile time decide which
 * request codes may carry how much data and which answer codes are recognised. A request is
 * checked against the first table and framed by buildFrame; an answer's bytes go through
 * parseFrame, which leaves a status beside the code and data. The answer code is then reduced to a
 * known one and turned into a result code, so status has to be looked at before the code is relied
 * on.
 */
#include "fs/fs_msg.h"

#include <array>

#include "base/crc.h"

namespace fs {

namespace {

// Data-length rule of a request code.
enum class Len : std::uint8_t { Reject, Any, NonEmpty, Exact, Either };

// n1 and n2 matter only for Exact and Either. The default kind is Reject, so a table entry nobody
// sets refuses its code.
struct LenRule {
    Len kind = Len::Reject;
    std::uint8_t n1 = 0;
    std::uint8_t n2 = 0;
};

constexpr LenRule any() { return {Len::Any, 0, 0}; }
constexpr LenRule nonEmpty() { return {Len::NonEmpty, 0, 0}; }
constexpr LenRule exact(std::uint8_t n) { return {Len::Exact, n, 0}; }
constexpr LenRule either(std::uint8_t a, std::uint8_t b) { return {Len::Either, a, b}; }

// Indexed by the full command byte. A new command must be entered here, or FsReq::isValid turns it
// down whatever its data.
constexpr std::array<LenRule, 256> makeRules() {
    std::array<LenRule, 256> r{};
    auto set = [&r](std::uint8_t code, LenRule rule) { r[code] = rule; };
    set(0x04, any());
    set(0x05, exact(25));
    set(0x06, any());
    set(0x07, nonEmpty());
    set(0x10, any());
    set(0x11, exact(5));
    set(0x12, any());
    set(0x13, exact(5));
    set(0x14, any());
    set(0x15, exact(5));
    set(0x16, exact(11));
    set(0x17, exact(5));
    set(0x18, exact(5));
    set(0x19, any());
    set(0x20, any());
    set(0x21, exact(1));
    set(0x22, any());
    set(0x23, exact(4));
    set(0x24, any());
    set(0x25, any());
    set(0x26, nonEmpty());
    for (std::uint8_t c : {0x30, 0x31, 0x32, 0x33, 0x35, 0x3A, 0x3D, 0x3F}) set(c, any());
    set(0x36, exact(1));
    set(0x3B, exact(5));
    set(0x40, exact(4));
    set(0x41, exact(4));
    for (std::uint8_t c : {0x42, 0x43, 0x44, 0x46}) set(c, any());
    set(0x45, exact(4));
    set(0x60, exact(1));
    set(0xA2, exact(2));
    set(0xA3, either(52, 56));
    // Sent by the cancel sequence before the storage's own cancel.
    set(0xA7, exact(0));
    set(0xB0, any());
    set(0xB1, nonEmpty());
    set(0xB2, exact(1));
    set(0xB3, any());
    for (std::uint8_t c : {0xB5, 0xB6, 0xB7, 0xBF, 0xD1, 0xD6}) set(c, nonEmpty());
    for (std::uint8_t c : {0xBA, 0xBB, 0xBD, 0xBE}) set(c, any());
    set(0xBC, exact(4));
    set(0xD0, exact(5));
    set(0xD3, exact(1));
    set(0xD4, exact(1));
    set(0xD5, exact(4));
    set(0xD7, exact(1));
    return r;
}

constexpr std::array<LenRule, 256> kRules = makeRules();

// Covers codes with bit 7 cleared, hence 128 entries. kNoCode (0x7F) must stay false, since it
// stands for an unrecognised answer.
constexpr std::array<bool, 128> makeKnown() {
    std::array<bool, 128> k{};
    for (int c = 0x00; c <= 0x0E; ++c) k[static_cast<std::size_t>(c)] = true;
    for (int c : {0x10, 0x11, 0x12, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x20, 0x23, 0x24, 0x30,
                  0x32, 0x33, 0x34, 0x35, 0x36, 0x3C, 0x3E})
        k[static_cast<std::size_t>(c)] = true;
    return k;
}

constexpr std::array<bool, 128> kKnown = makeKnown();

}  // namespace

// The size test comes first because a code with bit 7 still set would index past the table.
bool ans::isKnown(std::uint8_t code) { return code < kKnown.size() && kKnown[code]; }

bool requestLengthOk(std::uint8_t code, std::size_t n) {
    const LenRule& r = kRules[code];
    switch (r.kind) {
    case Len::Reject: return false;
    case Len::Any: return true;
    case Len::NonEmpty: return n > 0;
    case Len::Exact: return n == r.n1;
    case Len::Either: return n == r.n1 || n == r.n2;
    }
    return false;
}

Bytes buildFrame(std::uint8_t code, BytesView data) {
    Bytes f;
    f.reserve(data.size() + kMinFrameSize);
    le::put8(f, kFrameStart);
    // The length counts the code byte too: 3 data bytes give a length of 4 and a frame of 9 bytes.
    le::put16(f, static_cast<std::uint16_t>(data.size() + 1));
    le::put8(f, code);
    f.append(data);
    // substr(1) leaves the start byte out of the CRC.
    le::put16(f, crc::crc16(BytesView(f).substr(1)));
    return f;
}

// data is emptied at once, but code keeps its old value when the result is TooShort, NoStart or
// BadLength.
ParseStatus parseFrame(BytesView frame, std::uint8_t& code, Bytes& data) {
    data.clear();
    if (frame.size() < kMinFrameSize) return ParseStatus::TooShort;
    if (le::get8(frame, 0) != kFrameStart) return ParseStatus::NoStart;
    const std::size_t len = le::get16(frame, 1);
    // The size check above keeps this subtraction from wrapping. The match is exact, so trailing
    // bytes are refused as well: a 9-byte frame must announce 4.
    if (len != frame.size() - kFrameOverhead) return ParseStatus::BadLength;
    // Leaving out three bytes drops the start byte and the two CRC bytes at the end.
    const std::uint16_t crc = crc::crc16(frame.substr(1, frame.size() - 3));
    code = le::get8(frame, 3);
    if (len > 1) data.assign(frame.substr(4, len - 1));
    // On BadCrc code and data are already filled in from the damaged frame, so the caller must go
    // by the status.
    return crc == le::get16(frame, frame.size() - 2) ? ParseStatus::Ok : ParseStatus::BadCrc;
}

bool FrameCollector::push(std::uint8_t byte) {
    // A finished frame stays readable until the next push, which discards it and starts over.
    if (complete()) reset();
    if (!started_) {
        if (byte != kFrameStart) return false;
        started_ = true;
    }
    frame_.push_back(static_cast<char>(byte));
    // The length is known once three bytes are in; a length of 4 makes the collector wait for 9
    // bytes in total.
    if (frame_.size() == kLengthFieldEnd) expected_ = le::get16(frame_, 1) + kFrameOverhead;
    return complete();
}

void FrameCollector::reset() {
    frame_.clear();
    started_ = false;
    expected_ = 0;
}

// Without the zero test an empty collector would count as complete, as both sizes are 0.
bool FrameCollector::complete() const { return expected_ != 0 && frame_.size() == expected_; }

}  // namespace fs

Bytes FsMsg::toFrame() const { return fs::buildFrame(code, data); }

std::uint8_t FsMsg::fromFrame(BytesView frame) {
    return static_cast<std::uint8_t>(fs::parseFrame(frame, code, data));
}

bool FsReq::isValid() const { return fs::requestLengthOk(code, data.size()); }

// Because status stays NotParsed, isValid() is false for an answer built here.
FsRep FsRep::make(std::uint8_t code, Bytes data) {
    FsRep r;
    r.code = code;
    r.data = std::move(data);
    return r;
}

// Valid means well received, not successful: a sound frame carrying a known error code passes too.
bool FsRep::isValid() const {
    return status == static_cast<std::uint8_t>(fs::ParseStatus::Ok) && answerCode() != fs::kNoCode;
}

std::uint8_t FsRep::fromFrame(BytesView frame) {
    status = FsMsg::fromFrame(frame);
    return status;
}

namespace {
std::uint8_t knownAnswerCode(std::uint8_t raw) {
    // Bit 7 is dropped before the lookup, so 0x82 and 0x02 both give 0x02.
    const auto c = static_cast<std::uint8_t>(raw & ~fs::kAnswerFlagBit);
    return fs::ans::isKnown(c) ? c : fs::kNoCode;
}
}  // namespace

std::uint8_t FsRep::answerCode() const { return knownAnswerCode(code); }

rc::Code fsCoreResult(std::uint8_t raw) {
    const std::uint8_t c = knownAnswerCode(raw);
    if (c == fs::ans::Ok) return rc::Ok;
    // 0x02 becomes FsAnswerBase + 2. InternalError (0x3E) and kNoCode lie above LastMapped and
    // fall through to FsUnknownAnswer.
    if (c <= fs::ans::LastMapped) return static_cast<rc::Code>(rc::FsAnswerBase + c);
    return rc::FsUnknownAnswer;
}

rc::Code FsRep::coreResult() const { return fsCoreResult(code); }
