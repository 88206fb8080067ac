/*
 * Runs a simulated storage on a file descriptor. The serve loop applies waiting control lines,
 * gathers bytes into frames, gets the reply for each complete frame from answerFrame, waits out
 * any delay and writes the reply. The fault settings are the shared state: applyControl changes
 * them, and answerFrame reads them and uses up the one-shot ones. A request passes the silence
 * fault first, then an injected error or the storage itself, and only then is the finished answer
 * frame damaged. Refusals are also left in a file for a person to read.
 */
#include "fs/fs_server.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/crc.h"
#include "base/result_codes.h"
#include "sandbox/line_trace.h"
#include "sandbox/control_file.h"

namespace fssim {
namespace {

// Also bounds how long an idle line takes to notice the stop flag or a new control line.
constexpr int kPollMs = 20;
constexpr auto kStalledFrame = std::chrono::milliseconds(500);
constexpr char kNoiseByte = 0x55;

// Base 0 lets the prefix choose the radix: "0x30" gives 48, "10" gives 10 and "010" gives 8. Text
// left over, as in "12ab", is refused, and the exceptions stol throws for empty or out-of-range
// text become false. On false, `out` may already have changed.
bool parseNumber(const std::string& s, long& out) {
    try {
        std::size_t used = 0;
        out = std::stol(s, &used, 0);
        return used == s.size();
    } catch (...) {
        return false;
    }
}

// An unknown word returns false and leaves `m` as it was, so callers can preset a default.
bool parseMode(const std::string& s, FsFaults::Mode& m) {
    if (s == "once") m = FsFaults::Mode::once;
    else if (s == "always" || s == "on") m = FsFaults::Mode::always;
    else if (s == "off") m = FsFaults::Mode::off;
    else return false;
    return true;
}

// A write may take only part of the frame, so the loop goes on from `done`. An interrupted or
// momentarily full line is tried again after 1 ms; another error ends the attempt with the rest
// unsent.
void writeAll(int fd, const Bytes& b) {
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Both spellings become the same words here: "error=0x30:0x02:once" and "error 0x30 0x02 once"
// each split into error, 0x30, 0x02, once. Blank lines and lines starting with # succeed without
// effect. On false, `error` holds the reason.
bool applyControl(const std::string& rawLine, FsFaults& f, FsStorageOptions& o, FsStorage* storage,
                  std::string& error) {
    std::string line = rawLine;
    for (char& ch : line)
        if (ch == '=' || ch == ':' || ch == '\t' || ch == '\r') ch = ' ';
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty() || w[0][0] == '#') return true;
    const std::string& cmd = w[0];
    const std::string arg = w.size() > 1 ? w[1] : "";
    long n = 0;
    auto bad = [&] {
        error = "cannot use control line: " + rawLine;
        return false;
    };
    if (cmd == "silence") {
        f.silence = arg.empty() || arg == "on" || arg == "once";
        f.silenceOnce = arg == "once";
        if (!arg.empty() && arg != "on" && arg != "off" && arg != "once") return bad();
    } else if (cmd == "delay") {
        // A missing number fails in parseNumber, so a bare "delay" is refused. "delay 500 once"
        // sets both fields, and answerFrame clears both after use.
        if (!parseNumber(arg, n) || n < 0 || (w.size() > 2 && w[2] != "once")) return bad();
        f.delayMs = static_cast<int>(n);
        f.delayOnce = w.size() > 2;
    } else if (cmd == "noise") {
        if (!parseNumber(arg, n) || n < 0 || n > 4096) return bad();
        f.noiseBytes = static_cast<int>(n);
    } else if (cmd == "crc" || cmd == "length") {
        // A bare "crc" or "length" means every answer from now on.
        FsFaults::Mode m = FsFaults::Mode::always;
        if (!arg.empty() && !parseMode(arg, m)) return bad();
        (cmd == "crc" ? f.badCrc : f.badLength) = m;
    } else if (cmd == "error") {
        long c = 0;
        if (w.size() < 3 || !parseNumber(w[1], c) || c < 0 || c > 0xFF) return bad();
        // Tested before the number is parsed, since "off" stands where the answer code would.
        // Removing a command that has no injected error is harmless.
        if (w[2] == "off") {
            f.errors.erase(static_cast<std::uint8_t>(c));
            return true;
        }
        // Without a fourth word the error stays until it is removed. "off" as the fourth word is
        // refused, because it belongs in the third place.
        FsFaults::Mode m = FsFaults::Mode::always;
        if (!parseNumber(w[2], n) || n < 0 || n > 0xFF || (w.size() > 3 && !parseMode(w[3], m)) ||
            m == FsFaults::Mode::off)
            return bad();
        f.errors[static_cast<std::uint8_t>(c)] = {static_cast<std::uint8_t>(n), m == FsFaults::Mode::always};
    } else if (cmd == "at") {
        // Dropping the condition puts the waiting faults into force from the next request.
        if (arg == "off") {
            f.armAt.reset();
            return true;
        }
        if (!parseNumber(arg, n) || n < 0 || n > 0xFF) return bad();
        f.armAt = static_cast<std::uint8_t>(n);
    } else if (cmd == "journal") {
        if (!arg.empty() && arg != "on" && arg != "off") return bad();
        f.journal = arg != "off";
    } else if (cmd == "clear") {
        // Resets every fault at once, including the injected errors, the journal switch and a
        // pending "at". Storage options stay as they are.
        f = FsFaults{};
    } else if (cmd == "autoack") {
        o.autoAck = arg.empty() || arg == "on";
        if (storage) storage->setAutoAck(o.autoAck);
    } else if (cmd == "checks") {
        if (!arg.empty() && arg != "on" && arg != "off") return bad();
        o.checkReceipts = arg != "off";
        if (storage) storage->setReceiptChecks(o.checkReceipts);
    } else if (cmd == "ack") {
        // Needs a live storage, so it cannot serve as an option before one exists.
        if (!storage) return bad();
        // "all" and a bare "ack" are passed on as 0. A typed 0 is refused, so it cannot be taken
        // for "all" by accident.
        if (arg == "all" || arg.empty()) n = 0;
        else if (!parseNumber(arg, n) || n <= 0) return bad();
        if (storage->acknowledge(static_cast<std::uint32_t>(n)) < 0) {
            error = "acknowledgement could not be kept";
            return false;
        }
    } else if (cmd == "number") {
        if (arg.empty() || arg.size() > 16) return bad();
        o.fsNumber = arg;
    } else if (cmd == "key") {
        // Kept in the options only, like number and months; ofd-key is also handed to a live
        // storage.
        Bytes k;
        if (!fromHex(arg, k) || k.empty()) return bad();
        o.signKey = k;
    } else if (cmd == "ofd-key") {
        Bytes k;
        if (!fromHex(arg, k) || k.empty()) return bad();
        o.ofdKey = k;
        if (storage) storage->setOfdKey(k);
    } else if (cmd == "months") {
        if (!parseNumber(arg, n) || n < 1 || n > 240) return bad();
        o.validityMonths = static_cast<int>(n);
    } else {
        return bad();
    }
    return true;
}

// Members are initialized in the order the class declares them, so dir_ must stay declared before
// storage_. The storage is given dir_ because `dir` has been moved from by then. A storage that
// fails to open is reported, but the server is still constructed.
FsServer::FsServer(std::string dir, FsStorageOptions options, FsFaults faults)
    : dir_(std::move(dir)), options_(options), storage_(dir_, options), faults_(std::move(faults)) {
    if (!storage_.ok()) std::fprintf(stderr, "fs-sim: %s\n", storage_.error().c_str());
}

void FsServer::noteRefusal(std::uint8_t command, const FsAnswer& a) {
    // The host sees only a code; the last refusal's reason stays here for
    // "fiscalctl fs why" (and goes into the trace beside the answer).
    std::string line = toHex(Bytes(1, static_cast<char>(command))) + " refused with " +
                       toHex(Bytes(1, static_cast<char>(a.code))) + " (host result " +
                       std::to_string(rc::FsAnswerBase + a.code) + "): " +
                       (a.note.empty() ? std::string("no further reason") : a.note);
    const auto path = std::filesystem::path(dir_) / kRefusalFile;
    // The temporary stream closes at the end of this statement, so the line is written out before
    // the rename puts it in place. A reader thus finds the previous line or the new one, not half
    // of one.
    std::ofstream(path.string() + ".new", std::ios::trunc) << line << '\n';
    std::error_code ec;
    // A failed rename is ignored through `ec`, so that trouble with this file does not disturb the
    // answer to the host.
    std::filesystem::rename(path.string() + ".new", path, ec);
    if (trace_) trace_->note("refusal: " + line);
}

std::string FsServer::controlPath() const { return (std::filesystem::path(dir_) / "fs.ctl").string(); }

// A line that cannot be used is reported on stderr, and the lines after it still apply.
void FsServer::pollControl() {
    for (const auto& line : sandbox::takeControlLines(controlPath())) {
        std::string why;
        if (!applyControl(line, faults_, options_, &storage_, why)) std::fprintf(stderr, "fs-sim: %s\n", why.c_str());
    }
}

Bytes FsServer::answerFrame(const Bytes& frame, int& delayMs) {
    delayMs = 0;
    std::uint8_t code = 0;
    Bytes data;
    const bool parsed = fs::parseFrame(frame, code, data) == fs::ParseStatus::Ok;
    // Happens before `armed` is worked out, so the request that matches is itself the first one
    // faulted. An unreadable frame cannot trigger it.
    if (faults_.armAt && parsed && code == *faults_.armAt) faults_.armAt.reset();
    const bool armed = !faults_.armAt;
    // Comes before the journal and the storage, so a swallowed request is neither recorded nor
    // carried out.
    if (armed && faults_.silence) {
        if (faults_.silenceOnce) faults_.silence = faults_.silenceOnce = false;
        return {};
    }
    FsAnswer a;
    if (parsed && faults_.journal) {
        // One line per request: the command and its data in hex.
        std::ofstream((std::filesystem::path(dir_) / "fs-journal.txt").string(), std::ios::app)
            << toHex(Bytes(1, static_cast<char>(code))) << ' ' << toHex(data) << '\n';
    }
    if (!parsed) {
        a.code = fsanswer::kBadCommand;
    } else if (auto it = faults_.errors.find(code); it != faults_.errors.end()) {
        a.code = it->second.code;
        // The code is copied out first, because erasing invalidates the iterator.
        if (!it->second.always) faults_.errors.erase(it);
    } else {
        a = storage_.handle(code, data);
    }
    if (!a.note.empty()) {
        // Why the storage refused a document's data, whether or not requests
        // are journalled: a host developer looks here first.
        std::ofstream((std::filesystem::path(dir_) / "fs-journal.txt").string(), std::ios::app)
            << "# " << toHex(Bytes(1, static_cast<char>(code))) << " refused with "
            << toHex(Bytes(1, static_cast<char>(a.code))) << ": " << a.note << '\n';
    }
    // Covers injected errors and unreadable frames too; those carry no note.
    if (a.code != fsanswer::kOk) noteRefusal(code, a);
    Bytes out = FsRep::make(a.code, a.data).toFrame();
    if (!armed) return out;
    if (faults_.badCrc != FsFaults::Mode::off) {
        out.back() = static_cast<char>(out.back() ^ 0xFF);
        if (faults_.badCrc == FsFaults::Mode::once) faults_.badCrc = FsFaults::Mode::off;
    }
    if (faults_.badLength != FsFaults::Mode::off) {
        // The length sits low byte first at offsets 1 and 2, so 0x00FF goes out as 00 01. The CRC
        // is not recomputed.
        const std::uint16_t len = le::get16(out, 1);
        out[1] = static_cast<char>((len + 1) & 0xFF);
        out[2] = static_cast<char>((len + 1) >> 8);
        if (faults_.badLength == FsFaults::Mode::once) faults_.badLength = FsFaults::Mode::off;
    }
    // Added last, because the length fault above counts its offsets from the start of the frame.
    if (faults_.noiseBytes > 0) out = Bytes(static_cast<std::size_t>(faults_.noiseBytes), kNoiseByte) + out;
    // Only reported here; serve does the waiting.
    delayMs = faults_.delayMs;
    if (faults_.delayOnce) {
        faults_.delayMs = 0;
        faults_.delayOnce = false;
    }
    return out;
}

// Returns when `stop` is set or when poll fails with something other than an interruption.
void FsServer::serve(int fd, const std::atomic<bool>& stop) {
    fs::FrameCollector collector;
    auto lastByte = std::chrono::steady_clock::now();
    while (!stop.load()) {
        pollControl();
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0 || !(p.revents & POLLIN)) {
            // A frame that stopped arriving is dropped so that the next one is found.
            if (collector.started() && std::chrono::steady_clock::now() - lastByte > kStalledFrame) collector.reset();
            // The far end of a pseudo-terminal is closed: wait for it to come back.
            if (r > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        char tmp[512];
        const ssize_t n = ::read(fd, tmp, sizeof tmp);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        lastByte = std::chrono::steady_clock::now();
        // One read may hold several frames or part of one. Bytes go in singly, and each completed
        // frame is answered before the next byte is looked at.
        for (ssize_t i = 0; i < n && !stop.load(); ++i) {
            if (!collector.push(static_cast<std::uint8_t>(tmp[i]))) continue;
            int delay = 0;
            const Bytes out = answerFrame(collector.frame(), delay);
            collector.reset();
            // Waits in 10 ms steps so that `stop` is noticed during a long delay. The delay is
            // rounded up: 25 takes three steps, 30 ms.
            for (int waited = 0; waited < delay && !stop.load(); waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!out.empty() && !stop.load()) writeAll(fd, out);
        }
    }
}

}  // namespace fssim
