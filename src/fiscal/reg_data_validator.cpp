/*
 * Checks registration data in stages, and the first failure ends the check with its own code. The
 * model serial, user INN, registration number and field rules come first; a storage in fiscal mode
 * adds a change reason and a comparison with the current registration. The short overload gathers
 * its inputs from SharedState and passes null for those it does not have.
 */
#include <optional>

#include "codec/model_data.h"
#include "base/text_utils.h"
#include "core/shared_state.h"
#include "codec/inn_checks.h"
#include "codec/reg_data.h"
#include "fiscal/reg_data_validator.h"
#include "codec/fs_status.h"

namespace {

constexpr std::size_t kLongText = 256;
constexpr std::size_t kCashierNameMax = 64;
constexpr std::size_t kAutomatNumberMax = 20;
constexpr std::size_t kEmailMax = 64;
constexpr std::size_t kExtraMax = 32;
constexpr std::string_view kNoEmail = "none";
// Bits 3, 6 and 7 must be clear in taxSystems: 0x01 passes, 0x09 is refused for bit 3.
constexpr std::uint8_t kForeignTaxBits = 0xC8;

// A text of at most `max` bytes; empty only where `emptyAllowed`.
bool textOk(const Bytes& s, std::size_t max, bool emptyAllowed) {
    if (s.empty()) return emptyAllowed;
    return s.size() <= max;
}

bool innOk(const Bytes& s, bool emptyAllowed) { return checkInn(normalizeInn(s), emptyAllowed); }

bool emailOk(const Bytes& s, bool emptyAllowed) {
    if (s.empty()) return emptyAllowed;
    // This exact word passes without the '@' and '.' that other addresses need.
    if (s == kNoEmail) return true;
    return s.size() <= kEmailMax && s.find('@') != Bytes::npos && s.find('.') != Bytes::npos;
}

bool fieldsOk(const RegData& r) {
    // Autonomous mode lets the OFD's INN and name, the tax site and the sender's e-mail be empty,
    // but rules out encryption and the InternetOnly flag.
    const bool autonomous = r.autonomous();
    return textOk(r.settlementAddress, kLongText, false) && innOk(r.ofdInn, autonomous) &&
           textOk(r.cashierName, kCashierNameMax, r.automatic()) &&
           textOk(r.automatNumber, kAutomatNumberMax, true) &&
           textOk(r.ofdName, kLongText, autonomous) && textOk(r.userName, kLongText, false) &&
           textOk(r.taxAuthoritySite, kLongText, autonomous) && emailOk(r.senderEmail, autonomous) &&
           textOk(r.settlementPlace, kLongText, false) && innOk(r.cashierInn, true) &&
           r.extraRequisite.size() <= kExtraMax && r.extraData.size() <= kExtraMax &&
           !(autonomous && r.encryption()) && r.taxSystems != 0 && (r.taxSystems & kForeignTaxBits) == 0 &&
           !(autonomous && (r.usageFlags & usage::InternetOnly));
}

}  // namespace

bool RegDataValidator::validate(const RegData& reg, const std::string* modelSerial,
                                const FsFullStatus* status, const RegData* current) {
    error_ = rc::Ok;
    if (!modelSerial) return fail(kModelData);
    const std::string userInn = normalizeInn(reg.userInn);
    if (!checkInn(userInn, false)) return fail(kUserInn);
    // The number is checked against the serial and the INN, so both must be settled first.
    if (!checkRegNumber(reg.regNumber, *modelSerial, userInn)) return fail(kRegNumber);
    if (!fieldsOk(reg)) return fail(kFieldRule);

    const bool fiscal = status && status->isFiscalMode();
    // An absent status counts as not fiscal, so the checks below are skipped.
    if (!fiscal) return true;
    if (reg.changeReasons == 0) return fail(kFieldRule);
    if (current) {
        // Trimmed on both sides, so padding alone is not a change.
        if (textutil::trim(current->regNumber) != textutil::trim(reg.regNumber)) return fail(kRegNumber);
        if (textutil::trim(current->serialNumber) != textutil::trim(*modelSerial))
            return fail(kSerialChanged);
    }
    return true;
}

bool RegDataValidator::validate(const RegData& reg) {
    const auto model = SharedState::modelData();
    const std::optional<std::string> serial =
        model && model->isValid() ? std::optional<std::string>(model->serialText()) : std::nullopt;
    const auto status = SharedState::fsStatus();
    const auto current = SharedState::regData();
    return validate(reg, serial ? &*serial : nullptr, status.get(), current.get());
}
