#pragma once
// Replaying a recorded host session (DIR/trace/host.trace of fiscal-sim
// --trace) against a register: the recorded exchanges, and the comparison of
// a received answer with the recorded one.
//
// What legitimately differs between two runs of the same session is listed
// in one table (kReplayIgnored in replay.cpp), by command: byte ranges of the
// answer's data (after result code and transaction id) that hold the
// register's time or values made from it (document date-times, fiscal signs,
// the date of the oldest unsent document), and the per-register device
// identifier. The replay sends the recorded transaction ids unchanged, so the
// ids of the answers are compared like any other byte. An answer whose data
// has an ignored range is also not compared on its CRC (the CRC covers the
// ignored bytes); the received CRC is still checked on its own.
//
//   auto exchanges = hostclient::readHostTrace(in);   // throws ReplayError
//   auto diff = hostclient::compareAnswer(code, recorded, received);

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace hostclient {

// A trace that cannot be replayed: unreadable lines, a broken frame, a
// request without exactly one answer (a recording with faults or ENQs).
class ReplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Exchange {
    std::uint16_t command = 0;
    Bytes request;  // whole frames as they crossed the line
    Bytes answer;
};

// The exchanges of a host trace in order.
std::vector<Exchange> readHostTrace(std::istream& in);

// A range of an answer's data that replay does not compare.
struct IgnoredRange {
    std::uint16_t command;
    std::size_t from;    // offset in the answer's data (after code and id)
    std::size_t length;
    const char* what;
};
// The ranges of the table that apply to answers of `command`.
std::vector<IgnoredRange> ignoredRanges(std::uint16_t command);

struct AnswerDifference {
    std::size_t offset = 0;          // in the answer frame, start byte = 0
    std::optional<std::uint8_t> expected;  // empty: the frame has ended there
    std::optional<std::uint8_t> received;
};
// The first difference between the recorded and the received answer frame of
// `command`, none when they match outside the ignored ranges.
std::optional<AnswerDifference> compareAnswer(std::uint16_t command, BytesView recorded, BytesView received);

}  // namespace hostclient
