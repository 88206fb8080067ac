// The offline fiscalctl commands, run as a user runs them. Skipped when the
// fiscalctl program has not been built in this tree.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/sim_runner.h"

namespace {

struct CtlRun {
    int exitCode = -1;
    std::string out;
};

// From the build's list of programs, so that a cross-build runs it through
// its emulator.
std::string fiscalctlPath() { return testsupport::builtProgram("fiscalctl"); }

CtlRun fiscalctl(const std::string& args) {
    CtlRun r;
    const std::string cmd = fiscalctlPath() + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class FiscalctlCodec : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(fiscalctlPath())) GTEST_SKIP() << "fiscalctl not built";
    }
};

TEST_F(FiscalctlCodec, ExitCodesTellValidFromInvalid) {
    struct Case {
        const char* args;
        int exitCode;
        const char* output;  // a piece the output must hold
    } cases[] = {
        {"tlv 06040200 4142", 0, "1030 item name [2] string: \"AB\""},
        {"tlv 23040a0006040200414200000000", 0, "  1030 item name"},  // nested, tag 0 skipped
        {"tlv 06040a0041", 1, ""},
        // The authority document date is a text; the marking flags a byte of bits.
        {"tlv EF040A0030312E30322E32303234", 0, "1263 authority document date [10] string: \"01.02.2024\""},
        {"tlv 4008010006", 0, "2112 invalid marking code sign [1] byte: 6"},
        {"tlv 0g", 64, ""},  // unreadable input is a usage error
        {"--json tlv 3504060000001234567 8", 0, "\"value\": \"305419896\""},
        {"inn 1234567894", 0, "valid taxpayer number"},
        {"inn 1234567895", 1, "should be 4"},
        {"--json inn 123456789047", 0, "\"valid\": true"},
        {"regnum 0000000001021469 1234 1234567894", 0, "valid registration number"},
        {"regnum 0000000001021460 1234 1234567894", 1, "expected check value 21469"},
        {"mark 4600000000008", 0, "1302"},
        {"mark '0104600439931256215abc<GS>93dGVz'", 0, "AI 93      93dGVz"},
        {"mark '0104600439931256215abc\\x1d91EE06\\x1D92AAA='", 0, "AI 92      92AAA="},
        {"--json mark 'AB-123456-ABCDEFGHIJ'", 0, "\"kind\": 1307"},
        {"mark hello", 1, "1300"},
    };
    for (const auto& c : cases) {
        const CtlRun r = fiscalctl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.output), std::string::npos) << c.args << "\n" << r.out;
    }
}

}  // namespace
