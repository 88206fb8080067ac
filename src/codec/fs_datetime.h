#pragma once
// The storage's date and date-time fields: local time in whole minutes,
// the year counted from 2000.

#include <cstddef>
#include <ctime>

#include "base/bytes.h"

// FsDateTime: 5 bytes (year-2000, month, day, hour, minute), local time.
inline constexpr std::size_t kFsDateTimeSize = 5;
// FsDate: 3 bytes (year-2000, month, day).
inline constexpr std::size_t kFsDateSize = 3;

// Five zero bytes when the time cannot be converted or is not after 2000.
Bytes encodeFsDateTime(std::time_t t);
// 0 unless exactly 5 bytes of a real date-time. Five zero bytes (the form
// of "no time") decode to 0 as well.
std::time_t decodeFsDateTime(BytesView b);
Bytes encodeFsDate(std::time_t t);
// Midnight of that day; 0 unless exactly 3 bytes of a real date.
std::time_t decodeFsDate(BytesView b);
