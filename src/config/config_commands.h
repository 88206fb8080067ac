#pragma once
// The configuration commands of the host: cashier records, the clock, the
// register setting and the printer settings. Each handler takes the command
// data (after the transaction id) and gives the result code and answer data.

#include <cstdint>
#include <ctime>
#include <functional>

#include "base/bytes.h"
#include "base/result_codes.h"

namespace config {

namespace cmd {
inline constexpr std::uint16_t ReadCashier = 0x101;
inline constexpr std::uint16_t WriteCashier = 0x102;
inline constexpr std::uint16_t ReadClock = 0x103;
inline constexpr std::uint16_t SetClock = 0x104;
inline constexpr std::uint16_t WriteModelIdentity = 0x13F;
inline constexpr std::uint16_t ReadFrSetting = 0x140;
inline constexpr std::uint16_t WriteFrSetting = 0x141;
inline constexpr std::uint16_t ReadPrinterSetting = 0x1C1;
inline constexpr std::uint16_t WritePrinterSetting = 0x1C2;
}  // namespace cmd

// Kinds of record the cashier-record commands name in their first byte.
inline constexpr std::uint8_t kRecordKindCashier = 1;
inline constexpr std::uint8_t kRecordKindLast = 3;  // 2 and 3 are known, not supported

struct Answer {
    rc::Code code = rc::Ok;
    Bytes data;
};

// The register's clock rules: the earliest acceptable time and how the
// system clock is set (both belong to the core).
struct ClockControl {
    std::function<bool(std::time_t)> isValid;
    // False when the clock could not be set (or its setting not stored).
    std::function<bool(std::time_t)> set;
};

Answer readCashierCommand(BytesView data);
Answer writeCashierCommand(BytesView data);
Answer readClockCommand(BytesView data);
Answer setClockCommand(BytesView data, const ClockControl& clock);
Answer readFrSettingCommand(BytesView data);
Answer writeFrSettingCommand(BytesView data);
Answer readPrinterSettingCommand(BytesView data);
Answer writePrinterSettingCommand(BytesView data);

// Runs one of the commands above by code; false for any other code.
bool runConfigCommand(std::uint16_t code, BytesView data, const ClockControl& clock, Answer& out);

}  // namespace config
