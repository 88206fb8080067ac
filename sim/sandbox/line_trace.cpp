#include "sandbox/line_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace sandbox {

std::string traceStamp() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return buf;
}

namespace {

// The host line's trace holds every byte a host sent, passwords of log-ins
// among them (replay sends them again), so only the owner may read it.
std::FILE* openPrivate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

}  // namespace

LineTrace::LineTrace(const std::string& path) : f_(openPrivate(path)) {
    if (!f_) throw std::runtime_error("cannot write " + path);
}

LineTrace::~LineTrace() {
    if (f_) std::fclose(f_);
}

void LineTrace::bytes(char dir, std::string_view data, std::string_view note) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line = traceStamp();
    line += ' ';
    line += dir;
    line += ' ';
    line.reserve(line.size() + 2 * data.size() + note.size() + 4);
    for (unsigned char c : data) {
        line += kDigits[c >> 4];
        line += kDigits[c & 0xF];
    }
    if (!note.empty()) {
        line += " # ";
        line += note;
    }
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), f_);
    // A register killed with SIGKILL still leaves its trace behind.
    std::fflush(f_);
}

void LineTrace::note(std::string_view text) {
    std::string line = "# " + traceStamp() + " " + std::string(text) + "\n";
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), f_);
    std::fflush(f_);
}

}  // namespace sandbox
