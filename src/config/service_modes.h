#pragma once
// The two command-line service modes on the identity EEPROM: "-c" erases it
// and shows it, "-d" shows it. Without an EEPROM file both do nothing.

#include <ostream>

// Erases the first 4096 bytes to 0xFF (eight synced blocks of 512); "-c"
// then runs the dump.
void serviceModeClear();
// 64 lines: each 64-byte block as 128 upper-case hex digits in groups of 16,
// each followed by two spaces; a short read leaves the rest 0xFF.
void serviceModeDump(std::ostream& out);
