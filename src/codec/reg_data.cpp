/*
 * Fills a registration record from two sources: TLV records taken one at a time, and the
 * fixed-layout block of a host command. The record has three levels, and setFromTlv at each
 * derived level offers the tag to its base before trying its own, so false means that no level
 * knew it. clear works down the same chain. isRegistered then judges the collected fields,
 * checking the registration number against the serial and taxpayer numbers.
 */
#include "codec/reg_data.h"

#include "codec/inn_checks.h"
#include "codec/tlv.h"
#include "codec/tlv_tags.h"

namespace {

// Changes just the given bits, so flags that share a word can arrive in separate records and in
// different orders.
void setBit(std::uint32_t& word, std::uint32_t bit, bool on) {
    if (on)
        word |= bit;
    else
        word &= ~bit;
}

bool bitOf(std::uint8_t byte, int n) { return ((byte >> n) & 1U) != 0; }

}  // namespace

// Assigning a fresh object restores the default of each field at this level; fields of derived
// classes are untouched, so those classes reset their own.
void IncomingReg::clear() { *this = IncomingReg(); }

bool IncomingReg::setFromTlv(const Tlv& t) {
    switch (t.tag) {
    case tag::kAutomaticMode: setBit(workModes, workmode::Automatic, t.asBool()); break;
    case tag::kAutonomousMode: setBit(workModes, workmode::Autonomous, t.asBool()); break;
    case tag::kEncryption: setBit(workModes, workmode::Encryption, t.asBool()); break;
    case tag::kSettlementAddress: settlementAddress = t.asString(); break;
    case tag::kOfdInn: ofdInn = t.asText(); break;
    case tag::kUserInn: userInn = t.asText(); break;
    case tag::kCashierName: cashierName = t.asText(); break;
    case tag::kAutomatNumber: automatNumber = t.asText(); break;
    case tag::kRegNumber: regNumber = t.asText(); break;
    case tag::kOfdName: ofdName = t.asText(); break;
    case tag::kUserName: userName = t.asText(); break;
    case tag::kTaxAuthoritySite: taxAuthoritySite = t.asText(); break;
    case tag::kTaxSystems: taxSystems = t.asByte(); break;
    case tag::kSenderEmail: senderEmail = t.asText(); break;
    case tag::kSettlementPlace: settlementPlace = t.asText(); break;
    case tag::kCashierInn: cashierInn = t.asText(); break;
    case tag::kExtraRegRequisite: extraRequisite = t.asText(); break;
    case tag::kExtraRegData: extraData = t.asString(); break;
    case tag::kUsageFlags: usageFlags = t.asUint32(); break;
    case tag::kChangeReasons: changeReasons = t.asUint32(); break;
    default: return false;
    }
    return true;
}

void CoreRegData::clear() {
    serialNumber.clear();
    fsFormatVersion = 0;
    formatVersion = 0;
    kktFormatVersion = 0;
    kktVersion.clear();
    keyResource = 0;
    // The qualified name reaches the base version; a plain clear() here would call itself without
    // end.
    IncomingReg::clear();
}

bool CoreRegData::isRegistered() const {
    // An empty serial number has to be refused here, because checkRegNumber would pad it to twenty
    // zeros and calculate with that. The taxpayer number is normalised first, since trailing white
    // space would fail its length test.
    return !userInn.empty() && !regNumber.empty() && !serialNumber.empty() &&
           checkRegNumber(regNumber, serialNumber, normalizeInn(userInn));
}

bool CoreRegData::setFromTlv(const Tlv& t) {
    if (IncomingReg::setFromTlv(t)) return true;
    switch (t.tag) {
    case tag::kSerialNumber: serialNumber = t.asString(); break;
    case tag::kFsFormatVersion: fsFormatVersion = t.asByte(); break;
    case tag::kFormatVersion: formatVersion = t.asByte(); break;
    case tag::kKktFormatVersion: kktFormatVersion = t.asByte(); break;
    case tag::kKktVersion: kktVersion = t.asText(); break;
    case tag::kKeyResource: keyResource = t.asUint16(); break;
    default: return false;
    }
    return true;
}

void RegData::clear() {
    docTime = 0;
    docNumber = 0;
    fsNumber.clear();
    fiscalSign = 0;
    CoreRegData::clear();
}

// A full record also needs a fiscal storage number, on top of the checks of the core data.
bool RegData::isRegistered() const { return CoreRegData::isRegistered() && !fsNumber.empty(); }

bool RegData::setFromTlv(const Tlv& t) {
    if (CoreRegData::setFromTlv(t)) return true;
    switch (t.tag) {
    case tag::kDateTime: docTime = static_cast<std::time_t>(t.asUnixTime()); break;
    case tag::kDocNumber: docNumber = t.asUint32(); break;
    case tag::kFsNumber: fsNumber = t.asText(); break;
    case tag::kFiscalSign: fiscalSign = t.asUint32(); break;
    default: return false;
    }
    return true;
}

namespace {

// Layout of the block of host command 163.
constexpr std::size_t kUserInnAt = 0, kUserInnSize = 12;
// The fields follow one another without gaps: 0 to 11, 12 to 31, three single bytes, 35 to 46, and
// four bytes of reasons from 47.
constexpr std::size_t kRegNumberAt = 12, kRegNumberSize = 20;
constexpr std::size_t kTaxSystemsAt = 32;
constexpr std::size_t kModesAt = 33;
constexpr std::size_t kExtFlagsAt = 34;
constexpr std::size_t kOfdInnAt = 35, kOfdInnSize = 12;
constexpr std::size_t kReasonsAt = 47;

// Tax-system bits the storage does not take; a byte carrying any of them is
// cut down to the known systems.
constexpr std::uint8_t kForeignTaxBits = 0xC8;
// The two masks complement each other. A byte of 0x0C has the foreign bit 0x08 and is stored as
// 0x04.
constexpr std::uint8_t kKnownTaxBits = 0x37;

struct FlagSource {
    std::uint32_t flag;
    bool fromModes;  // else from the extended-flags byte
    int bit;
};

// Maps scattered bits of two block bytes to usage flags: bit 4 of the modes byte sets 0x4, whereas
// bit 4 of the extended byte sets 0x100. Bits 0 to 2 of the modes byte are missing because they
// feed the work modes.
constexpr FlagSource kUsageSources[] = {
    {0x2, false, 3},     {0x4, true, 4},     {0x20, true, 5},    {0x40, false, 0},
    {0x100, false, 4},   {0x200, true, 3},   {0x400, false, 1},  {0x800, false, 2},
    {0x1000, false, 5},  {0x2000, false, 6}, {0x4000, false, 7}, {0x8000, true, 6},
    {0x10000, true, 7},
};

}  // namespace

bool applyRegBlock(BytesView block, bool reRegistration, BytesView serialNumber, CoreRegData& reg) {
    // A short block is refused before the record is touched, so the caller's data stays as it was.
    if (block.size() < regblock::kMinSize) return false;
    reg.userInn = trimTlvText(block.substr(kUserInnAt, kUserInnSize));
    reg.regNumber = trimTlvText(block.substr(kRegNumberAt, kRegNumberSize));

    const std::uint8_t t = le::get8(block, kTaxSystemsAt);
    reg.taxSystems = (t & kForeignTaxBits) ? static_cast<std::uint8_t>(t & kKnownTaxBits) : t;

    const std::uint8_t m = le::get8(block, kModesAt);
    const std::uint8_t x = le::get8(block, kExtFlagsAt);
    // Work modes start from zero and replace the old word, whereas the loop below edits usageFlags
    // in place and keeps flags that are not in the table.
    std::uint32_t modes = 0;
    setBit(modes, workmode::Automatic, bitOf(m, 2));
    setBit(modes, workmode::Autonomous, bitOf(m, 1));
    setBit(modes, workmode::Encryption, bitOf(m, 0));
    reg.workModes = modes;
    for (const FlagSource& s : kUsageSources)
        setBit(reg.usageFlags, s.flag, bitOf(s.fromModes ? m : x, s.bit));

    reg.ofdInn = trimTlvText(block.substr(kOfdInnAt, kOfdInnSize));
    // The reasons fill bytes 47 to 50, so at least 51 bytes are needed to read them. On a first
    // registration or with a shorter block, the earlier value stays.
    if (reRegistration && block.size() > kReasonsAt + 3) reg.changeReasons = le::get32(block, kReasonsAt);

    // The serial number comes from the caller, as the block has no field for it.
    reg.serialNumber.assign(serialNumber);
    reg.kktFormatVersion = regblock::kFormatVersion;
    reg.formatVersion = regblock::kFormatVersion;
    reg.kktVersion.assign(regblock::kKktVersion);
    return true;
}
