#pragma once
// The earliest time the register accepts: its build time, and once the
// storage is in fiscal mode the time of the last fiscal document.

#include <ctime>

class FsDriver;

// Uses the status block of SharedState, or reads one through `fs` (may be
// null) when SharedState has none.
bool clockIsValidFor(FsDriver* fs, std::time_t t);

// A time the host may set: valid as above and, when the storage's validity
// end is known, not past the end of that day. No document could be signed
// later, and a clock set there by mistake could never be put back (every
// earlier time would be before the last document).
bool clockIsSettableFor(FsDriver* fs, std::time_t t);
