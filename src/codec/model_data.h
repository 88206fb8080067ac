#pragma once
// The register's identity record kept at the start of the EEPROM: 70 bytes,
// numbers little-endian.
//   0 formatVersion (2)   2 modelCode (4)   6 serialNumber (20)
//   26 modelName (32)     58 versionText (8)   66 checkValue (4)
// Texts are NUL-padded and use the whole field when its last byte is set.
// SharedState holds the current record; it is replaced as a whole, never
// changed in place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"

struct ModelData {
    static constexpr std::size_t kSize = 70;
    // What the host reads with the identity command: all but the check value.
    static constexpr std::size_t kPublicSize = 66;
    static constexpr std::uint16_t kFormatVersion = 2001;
    static constexpr std::uint32_t kModelCode = 65;
    static constexpr std::size_t kSerialSize = 20;
    static constexpr std::size_t kNameSize = 32;
    static constexpr std::size_t kVersionSize = 8;
    static const char* const kDefaultModelName;
    static const char* const kDefaultVersionText;

    std::uint16_t formatVersion = 0;
    std::uint32_t modelCode = 0;
    std::array<char, kSerialSize> serialNumber{};
    std::array<char, kNameSize> modelName{};
    std::array<char, kVersionSize> versionText{};
    std::uint32_t checkValue = 0;

    // The record used until one is loaded: format 2001, model 65, the default
    // name and version, no serial number and no check value (not valid).
    static ModelData makeDefault();

    // The 70 stored bytes and back; fromBytes needs at least 70 bytes.
    Bytes toBytes() const;
    static ModelData fromBytes(BytesView b);

    // Values as read, with the defaults for blank fields.
    std::uint16_t formatVersionRead() const;
    std::uint32_t modelCodeRead() const;
    std::string serialText() const;
    std::string modelNameText() const;
    std::string versionTextRead() const;

    // The CRC-32 the record must carry for this device identifier.
    std::uint32_t computeCheckValue(BytesView deviceId) const;

    // A written identity: format set, digits-only serial number, and a check
    // value that is neither 0 nor all ones (not recomputed here).
    bool isValid() const;

    bool operator==(const ModelData&) const = default;
};
