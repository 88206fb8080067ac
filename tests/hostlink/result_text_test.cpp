/*
 * Compares the full wording given for result codes, where a storage refusal is 0x500 plus the
 * storage's own code: 0x502 is refusal 0x02 and prints as 1282.
 */
#include <gtest/gtest.h>

#include "base/result_codes.h"
#include "hostclient/result_text.h"

namespace {

// FsNoExchange, 1534 = 0x5FE, lies in the same range as the refusals but has a text of its own, so
// it must not be read as refusal 0xFE.
TEST(ResultText, NamesStorageRefusalsPasswordsAndRegisterCodes) {
    struct Case {
        std::uint16_t code;
        const char* text;
    } cases[] = {
        {0x502, "fiscal storage refused: 0x02, command not allowed in this state (1282)"},
        {0x508, "fiscal storage refused: 0x08, requested data not found (1288)"},
        {0x53D, "fiscal storage refused: 0x3D, a code the register does not know (1341)"},
        // Numbers the register also uses for its own faults say both.
        {0x503, "fiscal storage refused: 0x03, storage failure; or storage answer without its data block (1283)"},
        {rc::NoRight, "wrong password, or the cashier lacks the right (14)"},
        {rc::NoHandler, "no handler for the command code (266)"},
        {rc::FsNoExchange,
         "no exchange with the fiscal storage: no answer in time, its port not open, or a request the register "
         "does not send (not a storage command, or the wrong data length for it) (1534)"},
        {4321, "unknown result code (4321)"},
    };
    for (const auto& c : cases) EXPECT_EQ(hostclient::resultText(c.code), c.text) << c.code;
}

}  // namespace
