// Feeds arbitrary bytes as the registration block of host command 163 and
// checks what lands in the registration data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/reg_data.h"
#include "fiscal/reg_data_validator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BytesView in(reinterpret_cast<const char*>(data), size);
    const bool reReg = size > 0 && (data[0] & 1);
    CoreRegData core;
    core.usageFlags = 0x99;  // bits the block never touches: 0x1, 0x8, 0x10, 0x80
    const bool ok = applyRegBlock(in, reReg, "00000000381001234567", core);
    if (ok != (size >= regblock::kMinSize)) std::abort();
    if (!ok) return 0;
    if (core.userInn.size() > 12 || core.regNumber.size() > 20 || core.ofdInn.size() > 12) std::abort();
    if (core.taxSystems & 0xC8) std::abort();
    if (core.workModes & ~0x7u) std::abort();
    if ((core.usageFlags & 0x99u) != 0x99u) std::abort();
    if (!reReg && core.changeReasons != 0) std::abort();
    if (core.kktFormatVersion != 4 || core.formatVersion != 4) std::abort();

    RegData reg;
    static_cast<CoreRegData&>(reg) = core;
    const std::string serial = "00000000381001234567";
    RegDataValidator v;
    const bool valid = v.validate(reg, &serial, nullptr, nullptr);
    if (valid != (v.error() == rc::Ok)) std::abort();
    return 0;
}
