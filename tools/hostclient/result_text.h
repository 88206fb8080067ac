#pragma once
// Result codes as texts a user of the host tools can act on:
//
//   resultText(0x502)  -> "fiscal storage refused: 0x02, command not allowed in this state (1282)"
//   resultText(266)    -> "no handler for the command code (266)"

#include <cstdint>
#include <string>
#include <string_view>

namespace hostclient {

// The meaning of a storage answer code ("" when the register does not know it).
std::string_view storageAnswerText(std::uint8_t storageCode);

// What the code means; storage refusals (0x501 to 0x53D) name the storage's
// own code and its meaning ("fiscal storage refused: 0x02, ...").
std::string resultMeaning(std::uint16_t code);
// The meaning followed by the code in decimal: "... (1282)".
std::string resultText(std::uint16_t code);

}  // namespace hostclient
