/*
 * Hands child programs an environment in which their sanitizer output lands in one folder per test
 * process, and turns the files found there into failures of the running test. ChildEnvironment and
 * expectNoSanitizerReport() meet only through reportDir(). Without a folder both step aside: the
 * environment is copied unchanged and the check returns true.
 */
#include "support/sanitizer_reports.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// One folder per test process, made on first use and removed at exit when
// empty. Children write "<folder>/report.<pid>".
class ReportDir {
public:
    ReportDir() {
        // mkdtemp() writes the final name over the X's, so this must be a writable array. On
        // failure path_ stays empty.
        char templ[] = "/tmp/fr-sanitizer-XXXXXX";
        if (::mkdtemp(templ)) path_ = templ;
    }
    ~ReportDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove(path_, ec);  // only when empty
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& reportDir() {
    static const ReportDir dir;
    return dir.path();
}

bool isSanitizerOptions(const char* entry, const char** name) {
    for (const char* n : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const std::size_t len = std::strlen(n);
        // The '=' must follow directly, so a longer name such as ASAN_OPTIONS_EXTRA does not
        // match.
        if (std::strncmp(entry, n, len) == 0 && entry[len] == '=') {
            *name = n;
            return true;
        }
    }
    return false;
}

}  // namespace

ChildEnvironment::ChildEnvironment() {
    const std::string logPath = reportDir().empty() ? std::string() : "log_path=" + reportDir() + "/report";
    bool seen[3] = {false, false, false};
    const char* names[3] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};
    for (char** e = environ; e && *e; ++e) {
        const char* name = nullptr;
        if (logPath.empty() || !isSanitizerOptions(*e, &name)) {
            store_.emplace_back(*e);
            continue;
        }
        for (int i = 0; i < 3; ++i)
            if (names[i] == name) seen[i] = true;
        // The last setting of an option wins.
        std::string entry = *e;
        // "ASAN_OPTIONS=a=1" becomes "ASAN_OPTIONS=a=1:log_path=...", while a bare "ASAN_OPTIONS="
        // gets no colon.
        if (entry.back() != '=') entry += ':';
        store_.push_back(entry + logPath);
    }
    if (!logPath.empty())
        for (int i = 0; i < 3; ++i)
            if (!seen[i]) store_.push_back(std::string(names[i]) + "=" + logPath);
    // Pointers are taken only once store_ is complete, because its growth moves the strings.
    for (auto& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
}

bool expectNoSanitizerReport(const std::string& program) {
    if (reportDir().empty()) return true;
    bool clean = true;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(reportDir(), ec)) {
        std::ifstream in(entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        clean = false;
        ADD_FAILURE() << "sanitizer report of a child program (" << program << ", " << entry.path().filename().string()
                      << "):\n"
                      << text.str();
        // Keeps the next check from reporting it again and lets the folder be removed at exit.
        fs::remove(entry.path(), ec);
    }
    return clean;
}

}  // namespace testsupport
