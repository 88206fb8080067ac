#pragma once
// Registration data of the register: what the host supplies for a
// registration, what the register adds, and the identity of the registration
// document. SharedState holds the current RegData.

#include <cstdint>
#include <ctime>
#include <string>

#include "base/bytes.h"
#include "base/result_codes.h"

struct Tlv;

// Bits of workModes.
namespace workmode {
inline constexpr std::uint32_t Automatic = 0x1;
inline constexpr std::uint32_t Autonomous = 0x2;
inline constexpr std::uint32_t Encryption = 0x4;
}  // namespace workmode

// Conditions-of-use flags (tag 1290) the register itself looks at.
namespace usage {
inline constexpr std::uint32_t StrictForms = 0x4;      // strict-reporting forms instead of receipts
inline constexpr std::uint32_t InternetOnly = 0x20;    // settlements only on the internet
inline constexpr std::uint32_t MarkedGoods = 0x100;    // trade in marked goods
}  // namespace usage

// Data that the host and the registration report supply.
class IncomingReg {
public:
    virtual ~IncomingReg() = default;
    virtual void clear();
    // Assigns one TLV by tag; false when the tag is not one of this record's.
    bool setFromTlv(const Tlv& tlv);

    std::uint32_t workModes = 0;
    Bytes settlementAddress;
    Bytes ofdInn;
    Bytes userInn;
    Bytes cashierName;
    Bytes automatNumber;
    Bytes regNumber;
    Bytes ofdName;
    Bytes userName;
    Bytes taxAuthoritySite;
    std::uint8_t taxSystems = 0;
    Bytes senderEmail;
    Bytes settlementPlace;
    Bytes cashierInn;
    Bytes extraRequisite;
    Bytes extraData;
    std::uint32_t usageFlags = 0;
    std::uint32_t changeReasons = 0;

    bool automatic() const { return (workModes & workmode::Automatic) != 0; }
    bool autonomous() const { return (workModes & workmode::Autonomous) != 0; }
    bool encryption() const { return (workModes & workmode::Encryption) != 0; }
};

// Adds what the register and its storage contribute.
class CoreRegData : public IncomingReg {
public:
    void clear() override;
    virtual bool isRegistered() const;
    bool setFromTlv(const Tlv& tlv);

    Bytes serialNumber;
    std::uint8_t fsFormatVersion = 0;
    std::uint8_t formatVersion = 0;
    std::uint8_t kktFormatVersion = 0;
    Bytes kktVersion;
    std::uint16_t keyResource = 0;
};

// Adds the identity of the registration document that produced the data.
class RegData : public CoreRegData {
public:
    void clear() override;
    bool isRegistered() const override;
    bool setFromTlv(const Tlv& tlv);

    std::time_t docTime = 0;
    std::uint32_t docNumber = 0;
    Bytes fsNumber;
    std::uint32_t fiscalSign = 0;
};

// The fixed block of host command 163 (after its 5 unused leading bytes).
namespace regblock {
inline constexpr std::size_t kMinSize = 47;     // up to the OFD taxpayer number
inline constexpr std::size_t kReasonsSize = 51; // with the change reasons
inline constexpr std::uint8_t kFormatVersion = 4;
inline constexpr std::string_view kKktVersion = "012";
}  // namespace regblock

// Applies the block to `reg`: taxpayer numbers, registration number, tax
// systems, work modes and conditions of use; then the serial number and the
// register's own format versions. False (and `reg` unchanged) when the block
// is shorter than regblock::kMinSize.
bool applyRegBlock(BytesView block, bool reRegistration, BytesView serialNumber, CoreRegData& reg);
