/*
 * Converts the identity record between its 70-byte stored form and a struct, and supplies defaults
 * for fields left blank. toBytes and fromBytes keep the raw values, so a record survives the round
 * trip unchanged; the reading methods substitute defaults without altering it. computeCheckValue
 * calculates the CRC for a device, while isValid tests whether the record looks written and leaves
 * that comparison to its caller.
 */
#include "codec/model_data.h"

#include <algorithm>
#include <cstring>

#include "base/crc.h"

const char* const ModelData::kDefaultModelName = "VEKTRIS CR-7700";
const char* const ModelData::kDefaultVersionText = "012";

namespace {

// These offsets must agree with the order in which toBytes appends the fields: 2 + 4 + 20 + 32 + 8
// + 4 = 70.
constexpr std::size_t kOffFormat = 0;
constexpr std::size_t kOffModel = 2;
constexpr std::size_t kOffSerial = 6;
constexpr std::size_t kOffName = 26;
constexpr std::size_t kOffVersion = 58;
constexpr std::size_t kOffCheck = 66;
constexpr std::uint32_t kModelCodeTopBit = 0x80000000u;
constexpr std::uint32_t kCheckAllOnes = 0xFFFFFFFFu;

// A set last byte means the field has no terminator: the text is all N bytes,
// whatever they hold; otherwise it ends at the first NUL.
template <std::size_t N>
std::string fieldText(const std::array<char, N>& f) {
    if (f[N - 1] != '\0') return std::string(f.data(), N);
    return std::string(f.data(), ::strnlen(f.data(), N));
}

template <std::size_t N>
void setField(std::array<char, N>& f, std::string_view s) {
    f.fill('\0');
    // Longer text is cut to N bytes. Text of N bytes or more leaves no NUL, a case fieldText
    // recognises by the last byte.
    std::copy_n(s.data(), std::min(N, s.size()), f.begin());
}

template <std::size_t N>
void copyIn(std::array<char, N>& f, BytesView b, std::size_t off) {
    std::copy_n(b.data() + off, N, f.begin());
}

}  // namespace

ModelData ModelData::makeDefault() {
    ModelData m;
    m.formatVersion = kFormatVersion;
    m.modelCode = kModelCode;
    setField(m.modelName, kDefaultModelName);
    setField(m.versionText, kDefaultVersionText);
    return m;
}

Bytes ModelData::toBytes() const {
    Bytes b;
    b.reserve(kSize);
    le::put16(b, formatVersion);
    le::put32(b, modelCode);
    b.append(serialNumber.data(), serialNumber.size());
    b.append(modelName.data(), modelName.size());
    b.append(versionText.data(), versionText.size());
    le::put32(b, checkValue);
    return b;
}

ModelData ModelData::fromBytes(BytesView b) {
    ModelData m;
    // A short buffer yields a zeroed record, which isValid refuses.
    if (b.size() < kSize) return m;
    m.formatVersion = le::get16(b, kOffFormat);
    m.modelCode = le::get32(b, kOffModel);
    copyIn(m.serialNumber, b, kOffSerial);
    copyIn(m.modelName, b, kOffName);
    copyIn(m.versionText, b, kOffVersion);
    m.checkValue = le::get32(b, kOffCheck);
    return m;
}

std::uint16_t ModelData::formatVersionRead() const {
    return formatVersion == 0 ? kFormatVersion : formatVersion;
}

std::uint32_t ModelData::modelCodeRead() const {
    // Both 0 and a code with the top bit set read as the default, so 0x80000001 gives 65.
    return modelCode == 0 || (modelCode & kModelCodeTopBit) ? kModelCode : modelCode;
}

std::string ModelData::serialText() const { return fieldText(serialNumber); }

std::string ModelData::modelNameText() const {
    std::string s = fieldText(modelName);
    return s.empty() ? kDefaultModelName : s;
}

std::string ModelData::versionTextRead() const {
    std::string s = fieldText(versionText);
    return s.empty() ? kDefaultVersionText : s;
}

std::uint32_t ModelData::computeCheckValue(BytesView deviceId) const {
    // The stored format version goes in as decimal text, so 2001 adds "2001" and a blank one adds
    // "0". Model code, names and version text are not covered, so changing them leaves the check
    // value as it was.
    std::string input = std::to_string(static_cast<int>(formatVersion));
    input += serialText();
    input.append(deviceId);
    return crc::crc32(input);
}

bool ModelData::isValid() const {
    const std::string serial = serialText();
    // The test for an empty serial is needed because all_of is true for an empty range.
    return formatVersion != 0 && !modelNameText().empty() && !serial.empty() &&
           std::all_of(serial.begin(), serial.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           checkValue != 0 && checkValue != kCheckAllOnes;
}
