/*
 * Builds and takes apart the byte strings that the storage, the transport and the OFD exchange.
 * Outgoing payloads are wrapped in checksummed frames, while FrameReader gathers received bytes
 * and hands out one whole frame at a time. Inside a frame travels either a storage message, whose
 * last TLV holds the fiscal sign, or a fixed-size ticket. The fiscal sign goes into the ticket's
 * keyed hash but not into the ticket itself, so whoever verifies a ticket must already know the
 * document's sign.
 */
#include "ofd/ofd_wire.h"

#include <vector>

#include "base/crc.h"
#include "fs/fs_sign.h"
#include "fs/fs_tlv.h"

namespace ofdwire {
namespace {

constexpr char kMagic0 = 'O', kMagic1 = 'F';
constexpr std::uint16_t kFiscalSignTag = 1077;
constexpr std::size_t kSignValueSize = 6;
constexpr std::size_t kMessageHead = kFsNumberSize + 4;
constexpr std::string_view kTicketDomain = "ofd-ticket";

}  // namespace

Bytes defaultOfdKey() {
    Bytes k;
    fromHex(kDefaultOfdKeyHex, k);
    return k;
}

// The length field has 16 bits, so the payload must not exceed kMaxPayload. The CRC leaves out the
// two magic bytes.
Bytes makeFrame(std::uint8_t kind, BytesView payload) {
    Bytes body;
    body.push_back(static_cast<char>(kind));
    le::put16(body, static_cast<std::uint16_t>(payload.size()));
    body.append(payload);
    Bytes out{kMagic0, kMagic1};
    out += body;
    le::put16(out, crc::crc16(body));
    return out;
}

void FrameReader::push(BytesView bytes) {
    // Taken bytes are dropped only once they fill half the buffer, so a move never shifts more
    // than it frees: with 600 of 1000 taken, 400 move.
    if (at_ > 0 && at_ >= buffer_.size() / 2) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    buffer_.append(bytes);
}

std::size_t FrameReader::room() const {
    const std::size_t held = buffer_.size() - at_;
    return held >= kFrameOverhead + kMaxPayload ? 0 : kFrameOverhead + kMaxPayload - held;
}

FrameReader::Status FrameReader::next(std::uint8_t& kind, Bytes& payload) {
    const BytesView rest = BytesView(buffer_).substr(at_);
    if (rest.empty()) return Status::incomplete;
    // The second byte is checked only once it is there, so a wrong start shows from the first
    // byte. `broken` leaves at_ in place, and further calls report it again.
    if (rest[0] != kMagic0 || (rest.size() > 1 && rest[1] != kMagic1)) return Status::broken;
    if (rest.size() < 5) return Status::incomplete;
    const std::size_t len = le::get16(rest, 3);
    if (rest.size() < kFrameOverhead + len) return Status::incomplete;
    const BytesView body = rest.substr(2, 3 + len);
    // The CRC follows the payload: a 44-byte ticket makes a 51-byte frame with its CRC at offset
    // 49.
    if (crc::crc16(body) != le::get16(rest, 5 + len)) return Status::broken;
    kind = static_cast<std::uint8_t>(body[0]);
    // Copied out before the buffer is cleared below, because body is only a view into it.
    payload = Bytes(body.substr(3));
    at_ += kFrameOverhead + len;
    if (at_ == buffer_.size()) {
        buffer_.clear();
        at_ = 0;
    }
    return Status::complete;
}

bool parseMessage(BytesView raw, Message& m) {
    // A bare 20-byte head is refused; at least one TLV byte must follow.
    if (raw.size() <= kMessageHead) return false;
    m.fsNumber = Bytes(raw.substr(0, kFsNumberSize));
    m.docNumber = le::get32(raw, kFsNumberSize);
    m.tlvs = Bytes(raw.substr(kMessageHead));
    return true;
}

Bytes makeMessage(const Message& m) {
    Bytes out = m.fsNumber;
    out.resize(kFsNumberSize, ' ');
    le::put32(out, m.docNumber);
    return out + m.tlvs;
}

bool splitSigned(BytesView tlvs, Bytes& content, Bytes& signValue) {
    std::vector<fssim::tlv::Record> recs;
    if (!fssim::tlv::parse(tlvs, recs) || recs.back().tag != kFiscalSignTag ||
        recs.back().value.size() != kSignValueSize)
        return false;
    signValue = recs.back().value;
    // Cuts the last record, a 4-byte tag and length header plus 6 value bytes: 50 bytes of TLVs
    // leave 40 of content.
    content = Bytes(tlvs.substr(0, tlvs.size() - 4 - kSignValueSize));
    return true;
}

std::uint32_t signFromValue(BytesView v) {
    if (v.size() != kSignValueSize) return 0;
    std::uint32_t s = 0;
    // The cast stops a negative char from spreading its sign bits. Bytes 00 00 12 34 56 78 give
    // 0x12345678.
    for (std::size_t i = 2; i < kSignValueSize; ++i) s = (s << 8) | static_cast<std::uint8_t>(v[i]);
    return s;
}

// Each resize pads or cuts its field, so the result always has the exact size decodeTicket
// demands.
Bytes encodeTicket(const Ticket& t) {
    Bytes out = t.fsNumber;
    out.resize(kFsNumberSize, ' ');
    le::put32(out, t.docNumber);
    Bytes dt = t.dateTime;
    dt.resize(kDateTimeSize, '\0');
    out += dt;
    out.push_back(static_cast<char>(t.result));
    Bytes sign = t.ofdSign;
    sign.resize(kOfdSignSize, '\0');
    return out + sign;
}

bool decodeTicket(BytesView raw, Ticket& t) {
    if (raw.size() != kTicketSize) return false;
    std::size_t at = 0;
    t.fsNumber = Bytes(raw.substr(at, kFsNumberSize));
    at += kFsNumberSize;
    t.docNumber = le::get32(raw, at);
    at += 4;
    t.dateTime = Bytes(raw.substr(at, kDateTimeSize));
    at += kDateTimeSize;
    t.result = static_cast<std::uint8_t>(raw[at++]);
    t.ofdSign = Bytes(raw.substr(at, kOfdSignSize));
    return true;
}

Bytes ofdSign(BytesView ofdKey, BytesView fsNumber, std::uint32_t docNumber, std::uint32_t fiscalSign,
              BytesView dateTime, std::uint8_t result) {
    Bytes covered(kTicketDomain);
    Bytes number(fsNumber);
    number.resize(kFsNumberSize, ' ');
    covered += number;
    le::put32(covered, docNumber);
    le::put32(covered, fiscalSign);
    // Added without padding, so callers must pass the date-time exactly as the ticket carries it;
    // makeTicket pads it first.
    covered.append(dateTime);
    covered.push_back(static_cast<char>(result));
    const auto mac = fssim::hmacSha256(ofdKey, covered);
    return Bytes(mac.begin(), mac.begin() + kOfdSignSize);
}

Ticket makeTicket(BytesView ofdKey, BytesView fsNumber, std::uint32_t docNumber, std::uint32_t fiscalSign,
                  BytesView dateTime, std::uint8_t result) {
    Ticket t;
    t.fsNumber = Bytes(fsNumber);
    t.fsNumber.resize(kFsNumberSize, ' ');
    t.docNumber = docNumber;
    t.dateTime = Bytes(dateTime);
    t.dateTime.resize(kDateTimeSize, '\0');
    t.result = result;
    t.ofdSign = ofdSign(ofdKey, t.fsNumber, docNumber, fiscalSign, t.dateTime, result);
    return t;
}

bool ticketMatches(BytesView ofdKey, const Ticket& t, BytesView fsNumber, std::uint32_t docNumber,
                   std::uint32_t fiscalSign) {
    Bytes number(fsNumber);
    number.resize(kFsNumberSize, ' ');
    // A refusal never matches, even when correctly signed.
    if (t.fsNumber != number || t.docNumber != docNumber || t.result != result::kAccepted) return false;
    const Bytes want = ofdSign(ofdKey, number, docNumber, fiscalSign, t.dateTime, t.result);
    // Constant-time compare: a storage must not leak how much of a forged sign was right.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < kOfdSignSize; ++i)
        diff |= static_cast<unsigned char>(want[i] ^ (i < t.ofdSign.size() ? t.ofdSign[i] : 0));
    // Missing bytes were compared as zeros, so the length is checked separately.
    return diff == 0 && t.ofdSign.size() == kOfdSignSize;
}

}  // namespace ofdwire
