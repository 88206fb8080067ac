#pragma once
// Storage answers as a device would send them, for the record and driver tests.

#include <cstdint>
#include <ctime>
#include <string>

#include "base/bytes.h"
#include "fs/fs_msg.h"

namespace fstest {

inline const std::string kFsNumber = "9999078900001234";

struct StatusAnswer {
    std::uint8_t phase = 3;
    std::uint8_t currentDocument = 0;
    std::uint8_t dataReceived = 0;
    std::uint8_t shiftOpen = 0;
    std::uint8_t warnings = 0;
    std::time_t lastDocumentTime = 0;
    std::string fsNumber = kFsNumber;
    std::uint32_t lastDocumentNumber = 0;

    Bytes bytes() const {
        Bytes b;
        le::put8(b, phase);
        le::put8(b, currentDocument);
        le::put8(b, dataReceived);
        le::put8(b, shiftOpen);
        le::put8(b, warnings);
        b += encodeFsDateTime(lastDocumentTime);
        b += fsNumber;
        le::put32(b, lastDocumentNumber);
        return b;
    }
};

// Local time of a calendar date, no daylight saving.
inline std::time_t localTime(int y, int mo, int d, int h = 0, int mi = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_isdst = 0;
    return mktime(&tm);
}

}  // namespace fstest
