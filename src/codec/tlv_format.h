#pragma once
// The format of fiscal data: for every requisite a register may send to the
// storage, its value form and largest size, its allowed values, whether it
// may repeat, the documents and records it may stand in, and whether the
// storage forms it itself (then nobody else may send it). One table, read by
// the storage's check on every path the data take (0x07 and both halves of
// 0xB7) and printed for integrators in docs/virtual-fiscal-storage.md.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tlvformat {

// Where a record may stand: a document's own level, or inside a record.
enum Place : std::uint32_t {
    kReceipt = 1u << 0,       // receipts, strict forms and their corrections
    kShiftOpen = 1u << 1,
    kShiftClose = 1u << 2,
    kReport = 1u << 3,        // settlements state report
    kFsClose = 1u << 4,
    kInItem = 1u << 5,        // 1059
    kInBasis = 1u << 6,       // 1174
    kInAgent = 1u << 7,       // 1223
    kInSupplier = 1u << 8,    // 1224
    kInCustomer = 1u << 9,    // 1256
    kInVatRates = 1u << 10,   // 1115
    kInVatRate = 1u << 11,    // 1119
    kInMarked = 1u << 12,     // 2007
    kInFraction = 1u << 13,   // 1291
    kInUserReq = 1u << 14,    // 1084
    kInIndustry = 1u << 15,   // 1260, 1261
    kInOperational = 1u << 16,  // 1270
    kInProductCode = 1u << 17,  // 1163
};
inline constexpr std::uint32_t kAllDocuments = kReceipt | kShiftOpen | kShiftClose | kReport | kFsClose;

enum class Kind : std::uint8_t { Byte, Uint16, Uint32, UnixTime, Vln, Fvln, Text, Inn, Stlv, Raw };

// The values a byte may take.
enum class Values : std::uint8_t {
    Any,
    Flag,            // 0 or 1
    Operation,       // 1054: 1..4
    TaxSystem,       // 1055: exactly one of the six bits
    VatRate,         // 1199: 1..12
    PaymentObject,   // 1212: 1..27, 30..33
    PaymentMethod,   // 1214: 1..7
    AgentSign,       // 1222: exactly one of the seven bits
    MeasureUnit,     // 2108: the measure table
    CorrectionType,  // 1173: 0 or 1
};

struct Rule {
    std::uint16_t tag;
    Kind kind;
    std::uint16_t maxSize;  // bytes of the value; fixed sizes are exact
    std::uint32_t places;
    bool repeats;
    bool storageFormed;
    Values values;
};

// Every rule, by tag.
std::span<const Rule> rules();
const Rule* find(std::uint16_t tag);
// Whether the value of `kind` must be exactly maxSize bytes.
bool fixedSize(Kind kind);

enum class Fault : std::uint8_t {
    None,
    Unallowed,   // unknown tag, a tag where it may not stand, or one the storage forms
    BadValue,    // wrong size or a value out of its table
    Repeated,    // a second record of a tag that may not repeat
    Missing,     // a record the structure requires is not there
    Marking,     // marked goods on a registration that does not allow them
};

struct Finding {
    Fault fault = Fault::None;
    std::string why;
    explicit operator bool() const { return fault != Fault::None; }
};

struct Context {
    Place document = kReceipt;
    bool markedGoodsAllowed = true;
    // Records of the marking data (2007 content) that the line now checked
    // belongs to, when they came apart from its 1059.
    BytesView pendingMarking;
};

// Checks the records of a document (or of one block of it) at the
// document's level and everything inside them.
Finding check(BytesView records, const Context& ctx);
// Checks a new block of a document that already holds `before`: the block
// as above, and no record at the document's level that may not repeat
// once more.
Finding checkBlock(BytesView before, BytesView block, const Context& ctx);
// Checks the records of a 2007 sent on its own (first half of 0xB7).
Finding checkMarkedGoods(BytesView records, const Context& ctx);

// For the printed table.
std::string_view kindName(Kind kind);
std::string valuesText(Values values);
std::string placesText(std::uint32_t places);

}  // namespace tlvformat
