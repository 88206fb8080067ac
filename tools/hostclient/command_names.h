#pragma once
// Names of the register's host commands and of the storage commands behind
// it: the one table every tool uses to name a command (trace show, error
// lines), so that a code reads the same everywhere.

#include <cstdint>
#include <string>
#include <string_view>

namespace hostclient {

// The storage command's name, empty for a code the register does not know.
std::string_view storageCommandName(std::uint8_t code);

// The host command's name. A code below 0x100 that no worker of the register
// takes goes through to the storage unchanged and is named after that
// storage command ("storage: status"); an unknown code gives "unknown command".
std::string commandName(std::uint16_t code);

}  // namespace hostclient
