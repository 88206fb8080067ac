#include <gtest/gtest.h>

#include "hostclient/command_names.h"

namespace {

// The register's own commands keep their names even where the storage has a
// command of the same number (22 is the receipt's finish, not the storage's
// "make receipt"); the other codes below 0x100 are the storage's.
TEST(CommandNames, OwnCommandsPassthroughAndUnknown) {
    struct Case {
        std::uint16_t code;
        const char* name;
    } cases[] = {
        {22, "finish receipt"},
        {7, "document TLV data"},
        {64, "archive document"},
        {0x133, "firmware version"},
        {0x1B7, "split item data"},
        {0x30, "storage: status"},
        {0x46, "storage: next document TLVs"},
        {0x10, "storage: shift parameters"},
        {0x99, "passed to the storage"},
        {0x1FF, "unknown command"},
    };
    for (const auto& c : cases) EXPECT_EQ(hostclient::commandName(c.code), c.name) << c.code;
    EXPECT_EQ(hostclient::storageCommandName(0x16), "make receipt");
    EXPECT_EQ(hostclient::storageCommandName(0x99), "");
}

}  // namespace
