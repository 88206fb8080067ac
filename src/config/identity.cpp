/*
 * Reads the identity out of the EEPROM at start and lets an authenticated host command put a
 * serial number into it. Loading takes the device identifier first, then the record, which counts
 * only when format and model both match. Writing builds and checks the new record in memory before
 * it opens the EEPROM, so a refused command leaves the storage untouched.
 */
#include "config/identity.h"

#include <algorithm>

#include "config/auth.h"
#include "config/eeprom.h"

namespace config {

LoadedIdentity loadIdentity() {
    LoadedIdentity r;
    const fileio::File f = eeprom::open();
    if (!f.isOpen()) return r;
    r.deviceId = eeprom::loadDeviceId(f);
    ModelData m = ModelData::makeDefault();
    // A failed read leaves the model empty but keeps the identifier loaded above.
    if (!eeprom::readModelData(f, m)) return r;
    if (m.formatVersionRead() == ModelData::kFormatVersion && m.modelCodeRead() == ModelData::kModelCode) {
        r.model = m;
    } else {
        eeprom::eraseEeprom();
        r.erased = true;
    }
    return r;
}

Answer writeModelIdentityCommand(BytesView data, const ModelData& current, BytesView deviceId,
                                 std::optional<ModelData>& written) {
    written.reset();
    const AuthResult auth = authenticate(data);
    if (!auth.ok()) return {auth.code, {}};
    // A valid current record ends the command here, which is what makes the write one-time.
    if (current.isValid()) return {rc::ModelDataWritten, {}};
    const Bytes& serial = auth.payload;
    if (serial.size() > ModelData::kSerialSize) return {rc::BadData, {}};
    if (!auth.has(rights::ModelIdentity)) return {rc::NoRight, {}};
    if (!std::all_of(serial.begin(), serial.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {rc::BadData, {}};

    // Fields not set below carry over from the current record. Each text field is zeroed before
    // its copy, so a shorter new value leaves no old characters behind it.
    ModelData m = current;
    m.formatVersion = ModelData::kFormatVersion;
    m.modelCode = ModelData::kModelCode;
    m.modelName.fill('\0');
    std::copy_n(ModelData::kDefaultModelName, std::char_traits<char>::length(ModelData::kDefaultModelName),
                m.modelName.begin());
    m.serialNumber.fill('\0');
    std::copy(serial.begin(), serial.end(), m.serialNumber.begin());
    m.versionText.fill('\0');
    std::copy_n(ModelData::kDefaultVersionText,
                std::char_traits<char>::length(ModelData::kDefaultVersionText), m.versionText.begin());
    m.checkValue = m.computeCheckValue(deviceId);
    if (!m.isValid()) return {rc::BadData, {}};

    const fileio::File f = eeprom::open();
    if (!f.isOpen()) return {rc::EepromUnavailable, {}};
    // The check value binds the record to this identifier, so the identifier
    // must be the stored one. After an erase at start it lives only in memory
    // and would be replaced at the next start, leaving the record bound to an
    // identifier the register no longer reports.
    if (deviceId.size() == eeprom::kDeviceIdSize &&
        f.readAt(eeprom::kDeviceIdOffset, eeprom::kDeviceIdSize) != deviceId &&
        !f.writeAt(eeprom::kDeviceIdOffset, deviceId))
        return {rc::EepromUnavailable, {}};
    if (!eeprom::writeModelData(f, m)) return {rc::EepromUnavailable, {}};
    // `written` comes from what the EEPROM returns, not from `m`; it stays empty when the read
    // fails.
    ModelData back;
    if (!eeprom::readModelData(f, back)) return {rc::EepromUnavailable, {}};
    written = back;
    return {rc::Ok, {}};
}

}  // namespace config
