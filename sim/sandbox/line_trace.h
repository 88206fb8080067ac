#pragma once
// The trace of one line of the virtual register (fiscal-sim --trace): every
// read or write that crosses it, one text line each, in DIR/trace/LINE.trace:
//
//   SECONDS DIR HEX [# NOTE]
//
// SECONDS is the monotonic clock with microseconds ("12.345678"), the same
// clock in every file of one run, so the files interleave by time; DIR is
// ">" for bytes towards the device on the far end (host -> register on the
// host line, register -> storage or printer on theirs) and "<" for bytes
// coming back; HEX the bytes, two lower-case digits each, without spaces. A
// note after "#" explains a line: a fault the bench applied, the storage's
// reason for a refusal. Lines starting with "#" are comments.
//
// A line without a trace has no LineTrace at all: the relays test a null
// pointer, nothing else.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace sandbox {

inline constexpr char kTraceOut = '>';
inline constexpr char kTraceBack = '<';

class LineTrace {
public:
    // Opens (truncates) `path`; throws std::runtime_error when it cannot.
    explicit LineTrace(const std::string& path);
    ~LineTrace();
    LineTrace(const LineTrace&) = delete;
    LineTrace& operator=(const LineTrace&) = delete;

    void bytes(char dir, std::string_view data, std::string_view note = {});
    void note(std::string_view text);

private:
    std::mutex mutex_;
    std::FILE* f_ = nullptr;
};

// The time stamp of a trace line now ("12.345678").
std::string traceStamp();

}  // namespace sandbox
