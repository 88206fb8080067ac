/*
 * Turns a recorded host trace into request and answer pairs, and compares a recorded answer with a
 * received one while passing over bytes that differ from run to run. readHostTrace gathers the hex
 * of the trace lines into rounds by direction, cuts each round into frames by LEN and insists on
 * one answer per request, so an irregular recording throws ReplayError instead of yielding part of
 * a session. compareAnswer walks whole frames and converts frame offsets to data offsets, the unit
 * of the ignored ranges.
 */
#include "hostclient/replay.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "base/command_codes.h"
#include "hostclient/host_client.h"
#include "fiscal/documents_worker.h"
#include "fiscal/fs_fiscal_worker.h"

namespace hostclient {

namespace {

constexpr std::size_t kHead = 3;  // start byte, LEN
constexpr std::size_t kCrc = 2;
constexpr std::size_t kCodeAndId = 6;
constexpr char kStartByte = static_cast<char>(kStart);

// What differs between two runs of one session. Offsets count in the
// answer's data; a range past the end of a shorter answer ignores nothing.
constexpr IgnoredRange kReplayIgnored[] = {
    {cmd::DeviceIdentity, 11, 16, "device identifier, drawn for each new register"},
    {doccmd::FinishRegistration, 4, 4, "fiscal sign"},
    {doccmd::FinishShiftOpen, 6, 4, "fiscal sign"},
    {doccmd::FinishShiftClose, 6, 4, "fiscal sign"},
    {doccmd::FinishReceipt, 6, 4, "fiscal sign (receipts and correction receipts)"},
    {doccmd::FinishCalcReport, 4, 4, "fiscal sign"},
    {doccmd::FinishCalcReport, 12, 3, "date of the oldest unsent document"},
    {fiscalcmd::ArchiveDocument, 2, 5, "document date-time"},
    {fiscalcmd::ArchiveDocument, 11, 4, "fiscal sign"},
};

// Splits one direction's bytes into whole frames; throws on anything else.
std::vector<Bytes> framesOf(const Bytes& bytes, const char* side) {
    // Only LEN decides where a frame ends, and the CRC is not checked here: LEN 6 gives 3 + 6 + 2
    // = 11 bytes. The remaining size is tested before LEN is read and again before the frame is
    // cut out.
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at] != kStartByte)
            throw ReplayError(std::string("a byte outside a frame in the ") + side + " (ENQ or noise: a recording with faults)");
        if (bytes.size() - at < kHead) throw ReplayError(std::string("an unfinished frame in the ") + side);
        const std::size_t size = kHead + le::get16(bytes, at + 1) + kCrc;
        if (bytes.size() - at < size) throw ReplayError(std::string("an unfinished frame in the ") + side);
        frames.push_back(bytes.substr(at, size));
        at += size;
    }
    return frames;
}

}  // namespace

std::vector<Exchange> readHostTrace(std::istream& in) {
    // Each request's bytes with the answer bytes that came back before the
    // next request began.
    std::vector<std::pair<Bytes, Bytes>> rounds;
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string stamp, dir, hex;
        ls >> stamp >> dir >> hex;
        // The extraction above stops after three words, so a note further along is found only by
        // searching the whole line.
        if (line.find(" # ") != std::string::npos)
            throw ReplayError("line " + std::to_string(lineNo) + " carries a fault note: a recording with faults");
        Bytes bytes;
        // The size test also covers a line with too few words, where dir is empty and has no first
        // character to look at.
        if (dir.size() != 1 || !fromHex(hex, bytes))
            throw ReplayError("line " + std::to_string(lineNo) + " is not a trace line");
        if (dir[0] == '>') {
            // A new round starts only when a request line follows answer bytes. Lines in the order
            // > > < > thus give two rounds, and a frame split over several lines is joined again.
            if (rounds.empty() || !rounds.back().second.empty()) rounds.emplace_back();
            rounds.back().first += bytes;
        } else if (dir[0] == '<') {
            if (rounds.empty()) throw ReplayError("an answer before the first request");
            rounds.back().second += bytes;
        } else {
            throw ReplayError("line " + std::to_string(lineNo) + " has no direction");
        }
    }
    std::vector<Exchange> out;
    for (const auto& [req, ans] : rounds) {
        const auto requests = framesOf(req, "requests");
        const auto answers = framesOf(ans, "answers");
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::size_t n = out.size();
            // The code is read right behind the header, so the payload needs at least 2 bytes; a
            // smaller one would have CRC bytes read as the code.
            if (requests[i].size() < kHead + 2 + kCrc) throw ReplayError("request " + std::to_string(n) + " has no command code");
            Exchange e;
            e.command = le::get16(requests[i], kHead);
            e.request = requests[i];
            // Requests written back to back leave no room for their answers.
            if (i + 1 < requests.size() || answers.size() != 1)
                throw ReplayError("request " + std::to_string(n) + " has " +
                                  std::to_string(i + 1 < requests.size() ? 0 : answers.size()) +
                                  " answers, not one (a recording with faults)");
            // Reached only by the last request of a round that has exactly one answer, so a round
            // with two request frames throws on its first.
            e.answer = answers[0];
            out.push_back(std::move(e));
        }
    }
    return out;
}

// A command may have several ranges, as FinishCalcReport does. An empty result means that every
// byte of its answer has to match.
std::vector<IgnoredRange> ignoredRanges(std::uint16_t command) {
    std::vector<IgnoredRange> out;
    for (const auto& r : kReplayIgnored)
        if (r.command == command) out.push_back(r);
    return out;
}

// Returns nothing for a match, else the first difference that counts, with its offset in the
// frame, not in the data.
std::optional<AnswerDifference> compareAnswer(std::uint16_t command, BytesView recorded, BytesView received) {
    const auto ranges = ignoredRanges(command);
    const auto ignored = [&](std::size_t offset, std::size_t frameSize) {
        // A frame under 11 bytes, such as a 7-byte code-only answer, has no data to ignore and is
        // compared in full.
        if (ranges.empty() || frameSize < kHead + kCodeAndId + kCrc) return false;
        if (offset >= frameSize - kCrc) return true;  // CRC over ignored bytes
        if (offset < kHead + kCodeAndId) return false;
        // Data begins at frame byte 9, so the FinishShiftOpen range of 4 bytes from 6 covers frame
        // bytes 15 to 18.
        const std::size_t data = offset - kHead - kCodeAndId;
        for (const auto& r : ranges)
            if (data >= r.from && data < r.from + r.length) return true;
        return false;
    };
    const std::size_t common = std::min(recorded.size(), received.size());
    for (std::size_t i = 0; i < common; ++i)
        if (recorded[i] != received[i] && !ignored(i, recorded.size()))
            return AnswerDifference{i, static_cast<std::uint8_t>(recorded[i]), static_cast<std::uint8_t>(received[i])};
    if (recorded.size() == received.size()) return std::nullopt;
    // The shared part agrees but one frame is longer: the offset is the first byte past the
    // shorter one, whose value stays empty.
    AnswerDifference d{common, std::nullopt, std::nullopt};
    if (common < recorded.size()) d.expected = static_cast<std::uint8_t>(recorded[common]);
    if (common < received.size()) d.received = static_cast<std::uint8_t>(received[common]);
    return d;
}

}  // namespace hostclient
