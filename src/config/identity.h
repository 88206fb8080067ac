#pragma once
// Loading the identity from the EEPROM at start and the host's one-time write
// of the model identity.

#include <optional>

#include "config/config_commands.h"
#include "codec/model_data.h"
#include "base/bytes.h"

namespace config {

struct LoadedIdentity {
    // The stored record when it is of our format and model; nothing keeps the
    // default record.
    std::optional<ModelData> model;
    // Nothing without an EEPROM or when it could not be read and written.
    std::optional<Bytes> deviceId;
    // The EEPROM held another format or model and was erased.
    bool erased = false;
};

// Reads the device identifier (making one for an erased EEPROM) and the model
// data. A record of another format version or model code erases the first
// 4 KiB of the EEPROM.
LoadedIdentity loadIdentity();

// Host command 0x13F: writes the serial number once. `current` and `deviceId`
// are what SharedState holds; the identifier is stored with the record when
// the EEPROM does not hold it yet. On success `written` is the record as read
// back from the EEPROM, to become the current model data.
Answer writeModelIdentityCommand(BytesView data, const ModelData& current, BytesView deviceId,
                                 std::optional<ModelData>& written);

}  // namespace config
