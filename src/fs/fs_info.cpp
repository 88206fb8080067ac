// The start-up and refresh read of the storage's state.

#include "base/text_utils.h"
#include "core/shared_state.h"
#include "codec/reg_data.h"
#include "codec/tlv_tags.h"
#include "fs/fs_driver.h"
#include "platform/platform.h"

namespace {

// Both conditions must hold: the autonomous bit is clear in the work modes and the marked-goods
// bit is set in the usage flags.
bool labelsApply(std::uint32_t workModes, std::uint32_t usageFlags) {
    return (workModes & workmode::Autonomous) == 0 && (usageFlags & usage::MarkedGoods) != 0;
}

}  // namespace

// Fills only what status still lacks, so a repeated call skips the steps whose fields are already
// set. A non-zero lastReadError from an earlier call makes the steps down to the shift status run
// again. errorText is appended to, never cleared.
rc::Code FsDriver::readFsInfo(std::shared_ptr<FsFullStatus>& status, std::uint32_t workModes,
                              std::uint32_t usageFlags, std::string& errorText) {
    if (!status) status = std::make_shared<FsFullStatus>();
    FsFullStatus& st = *status;
    // Taken once, before any step can change lastReadError, so the whole pass follows one
    // decision.
    const bool refresh = st.lastReadError != 0;
    rc::Code result = rc::Ok;

    // A failed step ends the read; the next read then refreshes everything.
    const auto failed = [&](rc::Code r, const char* message, bool keepsReadError = false) {
        // With keepsReadError the old value stays: if it was zero, the next call resumes at the
        // empty field instead of rereading everything; if it was non-zero, the next call refreshes
        // again.
        if (!keepsReadError) st.lastReadError = r;
        errorText += message + std::to_string(r) + "\n";
        return r;
    };

    if (st.fsNumberText().empty() || refresh) {
        if (const rc::Code r = readFsNumber(st.fsNumber)) return failed(r, "fs number reading error ");
    }
    if (st.formatVersions[1] == 0 || refresh) {
        if (const rc::Code r = readFormatVersions(st.formatVersions))
            return failed(r, "supported ffd reading error ");
    }
    if (!st.statusBlock || refresh) {
        if (const rc::Code r = readStatus(st.statusBlock)) return failed(r, "fs status reading error ");
    }
    if (!st.lifetime || refresh) {
        if (const rc::Code r = readLifetime(st.lifetime)) return failed(r, "fs lifetime reading error ");
    }
    // A negative daysLeft means the count is still to be obtained, so it is asked for again even
    // without a refresh.
    if (st.lifetime && (refresh || st.lifetime->daysLeft < 0)) {
        FsLifetime l = *st.lifetime;
        // With no registration done the count is set to 0 and the storage is not asked.
        if (l.registrationsDone == 0) {
            l.daysLeft = 0;
        } else if (const rc::Code r = readRemainingDays(platform::now(), l.daysLeft)) {
            // Unlike the steps that return through failed, this error is only remembered: the read
            // goes on and the caller gets it at the end.
            result = r;
        }
        st.storeLifetime(l);
    }
    if (st.fsVersion.empty() || refresh) {
        if (const rc::Code r = readVersion(st.fsVersion, st.fsVersionFlag))
            return failed(r, "fs version reading error ", true);
    }
    if (st.releaseText.empty() || refresh) {
        if (const rc::Code r = readReleaseText(st.releaseText))
            return failed(r, "fs release reading error ", true);
    }
    if (!st.memoryResource || refresh) {
        if (const rc::Code r = readMemoryResource(st.memoryResource))
            return failed(r, "fs memory resource reading error ");
    }
    if (!st.shiftStatus || refresh) {
        if (const rc::Code r = readShiftStatus(st.shiftStatus)) return failed(r, "fs cycle status reading error ");
        if (st.shiftOpenTime != 0) {
            // The times land in locals first, so a failed read leaves the stored shift times as
            // they were.
            std::time_t open = 0, close = 0;
            if (const rc::Code r = readShiftDocumentTimes(&st, open, close)) {
                result = r;
            } else {
                st.shiftOpenTime = open;
                st.shiftCloseTime = close;
            }
        }
    }
    const bool fiscal = st.isFiscalMode();
    // From here on the steps ignore refresh: a value once filled in is kept, and outside fiscal
    // mode none is read.
    if (fiscal && !st.exchangeStatus) {
        if (const rc::Code r = readExchangeStatus(st.exchangeStatus))
            return failed(r, "fs transport status reading error ");
    }
    if (fiscal && st.registerSerial.empty()) {
        Tlv serial;
        // The count of registrations done serves as the registration number: after three
        // registrations, parameter kSerialNumber is read from number 3.
        const auto regNumber = static_cast<std::uint8_t>(st.registrationsDone());
        if (const rc::Code r = readRegParameter(regNumber, tag::kSerialNumber, serial))
            return failed(r, "cashbox serial reading error ");
        st.registerSerial = textutil::trim(serial.asString());
    }
    if (!st.labelsExchangeStatus && fiscal && labelsApply(workModes, usageFlags)) {
        // The caller's flags alone are not enough: the shared registration data must exist and
        // meet the same conditions, otherwise the labels status stays unset without an error.
        const auto current = SharedState::regData();
        if (current && labelsApply(current->workModes, current->usageFlags)) {
            if (const rc::Code r = readLabelsExchangeStatus(st.labelsExchangeStatus))
                return failed(r, "fs labels transport reading error ");
        }
    }
    // Reached even when result holds a remaining-days or shift-times error, so neither of those
    // forces a refresh on the next call.
    st.lastReadError = rc::Ok;
    return result;
}
