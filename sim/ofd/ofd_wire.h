#pragma once
// What travels between the virtual storage, the host's transport and the
// virtual OFD: the framing of the transport's TCP exchange, the storage's
// message and the OFD's ticket with its signature. The real operator's
// session layer and cryptography are not modelled: a ticket is signed with a
// keyed hash under one key that the virtual OFD and the virtual storage share.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"

namespace ofdwire {

inline constexpr std::size_t kFsNumberSize = 16;
inline constexpr std::size_t kDateTimeSize = 5;
inline constexpr std::size_t kOfdSignSize = 18;
// fsNumber, document number LE32, date-time, result, OFD sign.
inline constexpr std::size_t kTicketSize = kFsNumberSize + 4 + kDateTimeSize + 1 + kOfdSignSize;

// The key the virtual register's storage and ofd-sim use when none is given:
// the bytes of the text "virtual-ofd-key:not-for-real-use" (32 bytes).
inline constexpr const char* kDefaultOfdKeyHex = "7669727475616c2d6f66642d6b65793a6e6f742d666f722d7265616c2d757365";
Bytes defaultOfdKey();

// The OFD's verdict on one message, carried in the ticket.
namespace result {
inline constexpr std::uint8_t kAccepted = 0;
inline constexpr std::uint8_t kUnknownStorage = 1;   // no fiscal key known for the storage number
inline constexpr std::uint8_t kBadFiscalSign = 2;    // the document's fiscal sign does not match its content
inline constexpr std::uint8_t kOutOfSequence = 3;    // a document number below one already received, not seen before
inline constexpr std::uint8_t kMalformed = 4;        // not a storage message (too short, broken TLVs, no sign)
inline constexpr std::uint8_t kRefused = 5;          // refused on request (fault switching)
}  // namespace result

// ---- TCP framing: "OF", kind, length LE16, payload, CRC-16 (over kind, length and payload) ----
namespace kind {
inline constexpr std::uint8_t kDocument = 0x01;  // transport -> OFD: the storage's message
inline constexpr std::uint8_t kTicket = 0x02;    // OFD -> transport: the ticket
}  // namespace kind
inline constexpr std::size_t kFrameOverhead = 2 + 1 + 2 + 2;
inline constexpr std::size_t kMaxPayload = 0xFFFF;

Bytes makeFrame(std::uint8_t kind, BytesView payload);

// Collects frames from a byte stream. Frames are taken from the front
// without moving what follows them each time; the bytes held stay below one
// largest frame as long as complete frames are taken before more is pushed.
class FrameReader {
public:
    void push(BytesView bytes);
    // Room before the reader holds one largest frame: read no more than this.
    std::size_t room() const;
    enum class Status { complete, incomplete, broken };
    // On `complete`, the frame is taken out of the buffer. `broken`: the
    // stream does not hold a frame (wrong start, CRC); the connection is
    // to be dropped.
    Status next(std::uint8_t& kind, Bytes& payload);
    bool empty() const { return at_ == buffer_.size(); }

private:
    Bytes buffer_;
    std::size_t at_ = 0;  // start of the first frame not yet taken
};

// ---- the storage's message (read with 0x22/0x23) ----
struct Message {
    Bytes fsNumber;            // 16 characters
    std::uint32_t docNumber = 0;
    Bytes tlvs;                // the document's TLVs, 1077 last
};
bool parseMessage(BytesView raw, Message& m);
Bytes makeMessage(const Message& m);

// The content a fiscal sign covers (the TLVs before 1077) and the 1077 value;
// false when the TLVs are broken or carry no 1077.
bool splitSigned(BytesView tlvs, Bytes& content, Bytes& signValue);
// The 32-bit fiscal sign from the six-byte 1077 value (its last four bytes, big-endian).
std::uint32_t signFromValue(BytesView signValue);

// ---- the ticket ----
struct Ticket {
    Bytes fsNumber;            // 16 characters
    std::uint32_t docNumber = 0;
    Bytes dateTime;            // FsDateTime of the ticket
    std::uint8_t result = result::kAccepted;
    Bytes ofdSign;             // 18 bytes
};
Bytes encodeTicket(const Ticket& t);
bool decodeTicket(BytesView raw, Ticket& t);

// The OFD sign of a ticket: a keyed hash under the OFD key over the storage
// number, the document number, the document's fiscal sign, the ticket's
// date-time and its result, cut to 18 bytes. Binding the document's fiscal
// sign ties the ticket to that document's content, not just to its number.
Bytes ofdSign(BytesView ofdKey, BytesView fsNumber, std::uint32_t docNumber, std::uint32_t fiscalSign,
              BytesView dateTime, std::uint8_t result);
Ticket makeTicket(BytesView ofdKey, BytesView fsNumber, std::uint32_t docNumber, std::uint32_t fiscalSign,
                  BytesView dateTime, std::uint8_t result);
// True when `t` is an OFD ticket signed with `ofdKey` for exactly this document.
bool ticketMatches(BytesView ofdKey, const Ticket& t, BytesView fsNumber, std::uint32_t docNumber,
                   std::uint32_t fiscalSign);

}  // namespace ofdwire
