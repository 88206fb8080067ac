#include "config/service_modes.h"

#include "config/eeprom.h"

// Without an EEPROM both modes do nothing; the process still exits with 0.
void serviceModeClear() { (void)config::eeprom::eraseEeprom(); }

void serviceModeDump(std::ostream& out) { (void)config::eeprom::dumpEeprom(out); }
