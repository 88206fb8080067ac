#pragma once
// The earliest time the register accepts: its build time, and once the
// storage is in fiscal mode the time of the last fiscal document.

#include <ctime>

class FsDriver;

// Uses the status block of SharedState, or reads one through `fs` (may be
// null) when SharedState has none.
bool clockIsValidFor(FsDriver* fs, std::time_t t);
