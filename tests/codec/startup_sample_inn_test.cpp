// The register prints the result of its built-in taxpayer-number self-check
// before it looks at its command line.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "app/main_entry.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

TEST(StartupSelfCheck, SampleTaxpayerNumberPrintsOneWithoutLineEnd) {
    testsupport::TempDir tmp;
    platform::install(platform::makeSandboxPlatform(tmp.str()));
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    char prog[] = "fiscald";
    char dump[] = "-d";
    char* argv[] = {prog, dump, nullptr};
    const int rc = registerMain(2, argv);
    std::cout.rdbuf(old);
    platform::install(platform::makeBoardPlatform());
    EXPECT_EQ(rc, 0);
    ASSERT_FALSE(out.str().empty());
    EXPECT_EQ(out.str()[0], '1');
    EXPECT_NE(out.str().substr(0, 2), "1\n");
}

}  // namespace
