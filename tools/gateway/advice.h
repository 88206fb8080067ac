#pragma once
#include <cstdint>
#include <string>

namespace gateway {

// What the client should do about the register's result code (the guide's
// table); "report a fault" for a code the table does not know.
std::string adviceFor(std::uint16_t code);

}  // namespace gateway
