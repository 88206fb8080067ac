/*
 * Converts between time_t and the storage's packed local date fields, one byte each. Both encoders
 * share one path, the date being the first bytes of the date-time, and both decoders check the
 * length and go through fromParts. Failure has no separate signal: it is zero bytes on encoding
 * and 0 on decoding.
 */
#include "codec/fs_datetime.h"

#include <ctime>

namespace {

constexpr int kBaseYear = 2000;
constexpr int kTmYearBase = 1900;
constexpr int kMaxYearOffset = 255;

bool localParts(std::time_t t, std::tm& tm) { return localtime_r(&t, &tm) != nullptr; }

// Local time of the given parts; 0 when they do not name a real moment.
std::time_t fromParts(int yearOffset, int month, int day, int hour, int minute) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return 0;
    std::tm tm{};
    tm.tm_year = kBaseYear + yearOffset - kTmYearBase;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = 0;
    const std::time_t t = mktime(&tm);
    // mktime reports failure as -1, turned into 0 so that callers test one value.
    return t == static_cast<std::time_t>(-1) ? 0 : t;
}

}  // namespace

Bytes encodeFsDateTime(std::time_t t) {
    std::tm tm{};
    const int year = localParts(t, tm) ? tm.tm_year + kTmYearBase : 0;
    // A failed conversion left year at 0 and drops out here too. Years 2001 to 2255 pass, so the
    // offset fits one byte: 2024 is stored as 24.
    if (year <= kBaseYear || year > kBaseYear + kMaxYearOffset) return Bytes(kFsDateTimeSize, '\0');
    Bytes b;
    le::put8(b, static_cast<std::uint8_t>(year - kBaseYear));
    le::put8(b, static_cast<std::uint8_t>(tm.tm_mon + 1));
    le::put8(b, static_cast<std::uint8_t>(tm.tm_mday));
    le::put8(b, static_cast<std::uint8_t>(tm.tm_hour));
    le::put8(b, static_cast<std::uint8_t>(tm.tm_min));
    return b;
}

std::time_t decodeFsDateTime(BytesView b) {
    if (b.size() != kFsDateTimeSize) return 0;
    return fromParts(le::get8(b, 0), le::get8(b, 1), le::get8(b, 2), le::get8(b, 3), le::get8(b, 4));
}

Bytes encodeFsDate(std::time_t t) {
    const Bytes full = encodeFsDateTime(t);
    return full.substr(0, kFsDateSize);
}

std::time_t decodeFsDate(BytesView b) {
    if (b.size() != kFsDateSize) return 0;
    return fromParts(le::get8(b, 0), le::get8(b, 1), le::get8(b, 2), 0, 0);
}
