#include "base/build_time.h"

#include <cstring>
#include <ctime>

namespace {

std::time_t computeBuildTime() {
    // __DATE__ pads a one-digit day with a space ("Dec  5 2026"), which
    // strptime's %d accepts.
    const char* text = __DATE__ " " __TIME__;
    std::tm tmv{};
    if (::strptime(text, "%b %d %Y %H:%M:%S", &tmv) == nullptr) return 0;
    tmv.tm_isdst = -1;
    return std::mktime(&tmv);
}

}  // namespace

std::time_t buildTime() {
    static const std::time_t t = computeBuildTime();
    return t;
}
