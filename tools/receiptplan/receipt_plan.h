#pragma once
// The receipt JSON of `fiscalctl receipt` (docs/receipts.md), read and
// checked whole, and the TLVs and frames that carry it to the register.
// fiscalctl and fiscal-gateway share it, so a receipt file and a gateway
// request are judged by one set of rules:
//
//   const nlohmann::json j = receiptplan::parseJson(text);     // throws JsonError
//   receiptplan::Plan p = receiptplan::readPlan(j, opts);      // throws InputError
//   receiptplan::checkSendable(p, cashier);                    // throws InputError
//   for (const Bytes& part : *receiptplan::framed(receiptplan::headTlvs(p, cashier))) ...
//
// Every check runs before the first byte goes to the register, so that a
// refused input never leaves a document open behind it.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "codec/amount.h"
#include "codec/tlv.h"
#include "receipts/receipt_operation.h"

namespace receiptplan {

// A field of the input that cannot be sent: `field` names it as a path
// ("items[2].price"), what() says "field: why".
class InputError : public std::runtime_error {
public:
    InputError(std::string field, const std::string& why)
        : std::runtime_error(field + ": " + why), field_(std::move(field)) {}
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

// A text that is not one JSON document, or repeats a key in one object.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON document of `text`. A key repeated in one object is refused:
// the later value would silently win, and the register would sell another
// receipt than the one the sender checked.
nlohmann::json parseJson(const std::string& text);

// Host commands of a receipt.
inline constexpr std::uint16_t kBeginReceipt = 0x15;
inline constexpr std::uint16_t kFinishReceipt = 0x16;
inline constexpr std::uint16_t kBeginCorrection = 0x17;
inline constexpr std::uint16_t kCancel = 0x06;
inline constexpr std::uint16_t kReceiptData = 0x07;
inline constexpr std::uint16_t kSplitItem = 0x1B7;

inline constexpr std::size_t kLeadingBytes = 5;
inline constexpr std::size_t kFinishReplySize = 10;
// The register takes frames of at most 2048 bytes after the length field
// (command code and transaction id included); data go in parts of whole
// records that leave room for both.
inline constexpr std::size_t kMaxDataPerFrame = 2000;

struct ReadOptions {
    // Texts with characters CP866 has no byte for: refused when strict,
    // else sent as '?' and reported through `warn`.
    bool strictText = false;
    std::function<void(const std::string&)> warn;
};

struct Item {
    SimpleReceiptOperation line;
    std::optional<Bytes> markingCode;
};

struct Plan {
    std::uint8_t operation = 1;
    std::uint8_t taxSystem = 1;
    Bytes customerContact;
    std::vector<Item> items;
    std::map<std::uint16_t, Amount> payments;  // by tag
    std::map<std::uint16_t, Amount> vatSums;   // by tag: the rates with a flat tag
    std::map<VatRate, Amount> vatRateSums;     // the rates that go in 1115
    Amount total = Amount::money(0);
    std::optional<std::uint8_t> correctionType;
    std::optional<std::time_t> correctionDate;
    Bytes correctionOrder;
};

// Reads the receipt object; `ignored` names top-level keys that belong to
// the caller (the gateway's "id" and "cashier"). Line sums are rounded by
// the rounding provider in force (the register's setting 1).
Plan readPlan(const nlohmann::json& j, const ReadOptions& opts = {}, std::initializer_list<const char*> ignored = {});

// The cashier the receipt names (1021, 1203), in the register's code page.
struct CashierTags {
    Bytes name;
    Bytes inn;
};

// Receipt head: 1054, 1055, cashier, contact, correction data, the
// unmarked items.
TlvList headTlvs(const Plan& p, const CashierTags& cashier);
// Payments and VAT sums (the flat tags, then 1115).
TlvList closingTlvs(const Plan& p);
// One marked item as command 439 carries it.
Bytes markedTlvs(const Item& it);
// Whole records in parts the register takes in one frame; nothing when one
// record alone is too large (a TLV length is 16 bits, a frame less).
std::optional<std::vector<Bytes>> framed(const TlvList& list);
// The data of the begin command: `login` (the 5-byte prefix), the leading
// bytes and the print byte.
Bytes beginData(const Bytes& login, std::uint8_t printByte);
// The data of the finish (22): leading bytes, operation type, total.
Bytes finishData(const Plan& p);
// Checks, with the cashier's tags, that every record fits the register's
// frames and that the whole receipt passes the storage's format table
// (throws InputError).
void checkSendable(const Plan& p, const CashierTags& cashier);

// An amount as the receipt writes one: "89.50" or integer kopecks, not
// negative, at most the largest amount a document carries (throws
// InputError naming `field`).
Amount readMoney(const nlohmann::json& j, const std::string& field);

}  // namespace receiptplan
