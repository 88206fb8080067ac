#pragma once
// The register's command line, shared by the production daemon (after it
// installed the board platform) and the virtual register (after it installed
// its sandbox platform).
//
//   (none) or anything else  normal operation: start-up, host link on its own
//                            detached thread, core loop on this thread (never returns)
//   -c                       erase the EEPROM, dump it, exit 0
//   -d                       dump the EEPROM, exit 0
//   -s                       host link on this thread without a core loop; the
//                            link answers commands it does not serve itself
//                            with 266 instead of leaving them queued for ever
//
// `onReady` runs once the register serves (just before the core loop, or
// before the "-s" link); the virtual register announces itself there.

#include <functional>

int registerMain(int argc, char** argv, const std::function<void()>& onReady = {});
