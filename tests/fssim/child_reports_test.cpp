// A child program's sanitizer report fails the test that started it. The
// child here is a shell that writes a report where a sanitizer would: at the
// log_path the harness gives it, suffixed by its process id.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/sanitizer_reports.h"
#include "support/sim_runner.h"

namespace {

const char* const kWriteReport[] = {
    "echo 'ERROR: AddressSanitizer: heap-use-after-free' > \"${ASAN_OPTIONS##*log_path=}.$$\"",
    "echo 'WARNING: ThreadSanitizer: data race' > \"${TSAN_OPTIONS##*log_path=}.$$\"",
    "echo 'runtime error: signed integer overflow' > \"${UBSAN_OPTIONS##*log_path=}.$$\"",
};

TEST(ChildSanitizerReports, AReportFailsTheTest) {
    for (const char* script : kWriteReport) {
        SCOPED_TRACE(script);
        EXPECT_NONFATAL_FAILURE(testsupport::runProgram("/bin/sh", {"-c", script}), "sanitizer report of a child");
        // Reported once, then gone.
        EXPECT_TRUE(testsupport::expectNoSanitizerReport("nothing"));
    }
}

TEST(ChildSanitizerReports, OtherOptionsAreKept) {
    const char* old = std::getenv("UBSAN_OPTIONS");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("UBSAN_OPTIONS", "print_stacktrace=1", 1);
    const auto run = testsupport::runProgram("/bin/sh", {"-c", "echo \"$UBSAN_OPTIONS\""});
    if (saved) setenv("UBSAN_OPTIONS", saved->c_str(), 1);
    else unsetenv("UBSAN_OPTIONS");
    EXPECT_EQ(run.out.rfind("print_stacktrace=1:log_path=/", 0), 0u) << run.out;
}

}  // namespace
