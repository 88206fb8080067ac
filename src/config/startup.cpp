/*
 * Runs the start steps in order; rounding receives a function to ask, not a fixed value.
 */
#include "config/startup.h"

#include "config/cashiers.h"
#include "config/settings.h"
#include "codec/rounding_mode.h"

namespace config {

void prepareAtStart() {
    prepareCashiers();
    applyPrinterSettings();
    rounding::setProvider(&roundingMode);
}

}  // namespace config
