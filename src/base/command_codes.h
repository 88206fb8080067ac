#pragma once
// Host command codes handled outside the fiscal workers (the core dispatch
// table and the host link's own identity commands).

#include <cstdint>

namespace cmd {

using Code = std::uint16_t;

// Answered by the host link itself, without the core loop.
inline constexpr Code ModelIdentity = 0x131;
inline constexpr Code DeviceIdentity = 0x132;
inline constexpr Code FirmwareVersion = 0x133;

// Core dispatch table.
inline constexpr Code Config101 = 0x101;
inline constexpr Code Config102 = 0x102;
inline constexpr Code Config103 = 0x103;
inline constexpr Code SetDateTime = 0x104;
inline constexpr Code WriteModelIdentity = 0x13F;
inline constexpr Code Config140 = 0x140;
inline constexpr Code Config141 = 0x141;
inline constexpr Code PrinterStatus = 0x1C0;
inline constexpr Code Config1C1 = 0x1C1;
inline constexpr Code Config1C2 = 0x1C2;
inline constexpr Code PrintText = 0x1C3;
inline constexpr Code PrintRaw = 0x1C4;
inline constexpr Code FinishDocument = 0x1C5;
inline constexpr Code PrintImage = 0x1C6;
inline constexpr Code PrintBarcode = 0x1C7;
inline constexpr Code PrintQr = 0x1C8;

}  // namespace cmd
