#pragma once
// Sanitizer reports of the programs tests start (fiscal-sim, fs-sim,
// fiscalctl). A child's report would go to its standard error, which no test
// reads, and a child stopped or killed by its test cannot fail it by its exit
// status. So children run with the sanitizers' log_path pointed at a folder
// of this test process, and the harness looks there whenever a child has
// ended: a report fails the running test and is shown in full.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// This process's environment with log_path added to ASAN_OPTIONS,
// UBSAN_OPTIONS and TSAN_OPTIONS (whatever else they hold is kept).
class ChildEnvironment {
public:
    ChildEnvironment();
    char** envp() { return ptrs_.data(); }

private:
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

// Adds a test failure for every report a child wrote so far, naming
// `program`, and removes the report files. True when there was none.
bool expectNoSanitizerReport(const std::string& program);

}  // namespace testsupport
