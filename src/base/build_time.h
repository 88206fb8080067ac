#pragma once
// The program's build date and time as local time: the earliest system time
// the register accepts.

#include <ctime>

std::time_t buildTime();
