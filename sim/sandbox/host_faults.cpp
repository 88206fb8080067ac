/*
 * Stands between the host's pseudo-terminal and the register and spoils answers as the control
 * file orders. Requests from the host are parsed only to remember which command each transaction
 * id carried. Each complete answer is matched by its id, changed by the armed faults and put into
 * a timed queue, from which turn() and fromRegister() hand out what is due. Hanging up or
 * unplugging turns the open requests into orphans, whose answers are swallowed when they come.
 * HostPort guards its terminal pair with a mutex; HostFaults takes no lock, so calls to it must
 * not overlap.
 */
#include "sandbox/host_faults.h"

#include <algorithm>
#include <sstream>

#include "base/bytes.h"
#include "base/crc.h"
#include "sandbox/control_file.h"
#include "sandbox/line_trace.h"

namespace sandbox {
namespace {

// The host protocol's frame: start byte, two length bytes, payload, two CRC
// bytes; a request's payload starts with the command code and the
// transaction id, an answer's with the result code and the id.
constexpr char kFrameStart = 0x04;
constexpr char kEnq = 0x05;
constexpr std::size_t kHeadSize = 3;
constexpr std::size_t kCrcSize = 2;
constexpr std::size_t kCodeSize = 2;
constexpr std::size_t kIdSize = 4;
// The register refuses requests longer than this; it reads nothing of them
// as a frame, and neither does the bench.
constexpr std::size_t kMaxRequestLen = 2048;
constexpr std::size_t kMaxAnswerLen = 65535;
// Requests whose answers never came are forgotten beyond this many.
constexpr std::size_t kMaxOwed = 256;

// Also the longest time waitMs() returns, so control lines are noticed even when no answer is
// waiting.
constexpr auto kControlEvery = std::chrono::milliseconds(20);
constexpr int kMaxDelayMs = 600000;
constexpr long kMaxCount = 1000000;

// Base 0 accepts decimal, 0x and leading-zero octal: "0x10" is 16 and "010" is 8. Trailing
// characters as in "12ms" fail, and so do the exceptions stol throws for no digits or overflow.
// `out` may be overwritten even when the result is false.
bool number(const std::string& s, long lo, long hi, long& out) {
    try {
        std::size_t used = 0;
        out = std::stol(s, &used, 0);
        return used == s.size() && out >= lo && out <= hi;
    } catch (...) {
        return false;
    }
}

const char* kindName(HostFault::Kind k) {
    switch (k) {
        case HostFault::Kind::drop: return "dropped";
        case HostFault::Kind::delay: return "delayed";
        case HostFault::Kind::twice: return "sent twice";
        case HostFault::Kind::cut: return "cut";
        case HostFault::Kind::crc: return "CRC corrupted";
    }
    return "";
}

}  // namespace

HostPort::HostPort(std::string link) : link_(std::move(link)), pair_(std::make_unique<PtyPair>()) {
    pair_->publishAt(link_);
}

// Locked because hangUp() may replace the pair meanwhile. The descriptor belongs to the present
// pair; after a hang-up the one returned by hangUp() has to be used.
int HostPort::master() const {
    std::lock_guard lock(mutex_);
    return pair_->master();
}

int HostPort::hangUp() {
    std::lock_guard lock(mutex_);
    // The new pair is made before the old one goes, so that the old one's
    // /dev/pts number cannot come back as the new one while the host still
    // holds it open.
    auto fresh = std::make_unique<PtyPair>();
    pair_->unpublish(link_);
    pair_ = std::move(fresh);
    pair_->publishAt(link_);
    return pair_->master();
}

void HostPort::unpublish() const {
    std::lock_guard lock(mutex_);
    pair_->unpublish(link_);
}

HostFaults::HostFaults(std::string controlPath, int hostFd, Effects effects, LineTrace* trace)
    : controlPath_(std::move(controlPath)), hostFd_(hostFd), effects_(std::move(effects)), trace_(trace) {}

// Reads a fault as kind, value (delay and cut only), optional count, optional "at" command. "delay
// 500 3 at 0x13" loses its last two words first, giving at = 0x13, then value = 500 and count = 3.
// Blank lines and lines starting with # are accepted and do nothing.
bool HostFaults::apply(const std::string& rawLine, std::string& why) {
    std::istringstream in(rawLine);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty() || w[0][0] == '#') return true;
    auto bad = [&] {
        why = "cannot use control line: " + rawLine;
        return false;
    };
    HostFault f;
    long n = 0;
    // Taken off the end first, so that the remaining words can be read by position.
    if (w.size() >= 3 && w[w.size() - 2] == "at") {
        if (!number(w.back(), 0, 0xFFFF, n)) return bad();
        f.at = static_cast<std::uint16_t>(n);
        w.resize(w.size() - 2);
    }
    const std::string& cmd = w[0];
    const bool perAnswer = cmd == "drop" || cmd == "delay" || cmd == "twice" || cmd == "cut" || cmd == "crc";
    if (!perAnswer) {
        if (w.size() != 1 || f.at) return bad();
        if (trace_) trace_->note("host.ctl: " + cmd);
        if (cmd == "hangup") {
            // Requests made through the old terminal are orphaned before it goes, so their answers
            // cannot reach whoever opens the new one.
            orphanInFlight();
            if (effects_.hangUp) hostFd_ = effects_.hangUp();
        } else if (cmd == "unplug" || cmd == "plug") {
            unplugged_ = cmd == "unplug";
            if (unplugged_) orphanInFlight();
            if (effects_.plug) effects_.plug(!unplugged_);
        } else if (cmd == "clear") {
            // Answers already queued are left alone: one that was delayed still goes out at its
            // time.
            armed_.clear();
            if (unplugged_ && effects_.plug) effects_.plug(true);
            unplugged_ = false;
        } else {
            return bad();
        }
        return true;
    }
    std::size_t next = 1;
    if (cmd == "drop") f.kind = HostFault::Kind::drop;
    else if (cmd == "twice") f.kind = HostFault::Kind::twice;
    else if (cmd == "crc") f.kind = HostFault::Kind::crc;
    else {
        f.kind = cmd == "delay" ? HostFault::Kind::delay : HostFault::Kind::cut;
        // A delay may be 0 ms, but a cut has to keep at least one byte. Both share the same upper
        // limit.
        if (w.size() < 2 || !number(w[1], cmd == "delay" ? 0 : 1, kMaxDelayMs, n)) return bad();
        f.value = static_cast<int>(n);
        next = 2;
    }
    // After the kind and its value only the count may follow.
    if (w.size() > next + 1) return bad();
    if (w.size() == next + 1) {
        if (!number(w[next], 1, kMaxCount, n)) return bad();
        f.count = static_cast<int>(n);
    }
    if (trace_) trace_->note("host.ctl: " + rawLine);
    armed_.push_back(f);
    return true;
}

int HostFaults::turn(std::string& toHost) {
    const auto now = Clock::now();
    if (now >= nextControl_) {
        nextControl_ = now + kControlEvery;
        for (const auto& line : takeControlLines(controlPath_)) {
            std::string why;
            if (!apply(line, why)) std::fprintf(stderr, "fiscal-sim: host.ctl: %s\n", why.c_str());
        }
    }
    toHost += dueAt(now);
    // A "hangup" line read above may have replaced the descriptor, so the caller has to go on with
    // the one returned here.
    return hostFd_;
}

int HostFaults::waitMs() const {
    int ms = static_cast<int>(kControlEvery.count());
    if (!out_.empty()) {
        // Rounded up, so that the caller does not wake just before the answer is due: 3.2 ms left
        // waits 4 ms. An overdue answer gives 0. The front entry is the earliest, because queue()
        // never lets due times go backwards.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(out_.front().due - Clock::now()).count();
        ms = std::clamp(static_cast<int>(left), 0, ms);
    }
    return ms;
}

// Appends whatever is due by now, which may include older delayed answers and leave out the one
// just received.
void HostFaults::fromRegister(const char* p, std::size_t n, std::string& toHost) {
    const auto now = Clock::now();
    fromRegisterAt(p, n, now);
    toHost += dueAt(now);
}

void HostFaults::fromRegisterAt(const char* p, std::size_t n, Clock::time_point now) {
    fromRegister_.append(p, n);
    for (;;) {
        // Bytes outside a frame (there are none from this register) pass as
        // they are.
        const auto start = fromRegister_.find(kFrameStart);
        // Without a start byte, find gives npos and the whole buffer is passed on. Otherwise only
        // the bytes before the start byte go, and the frame moves to the front.
        if (start != 0) {
            queue(fromRegister_.substr(0, start), now);
            fromRegister_.erase(0, start);
            if (start == std::string::npos) fromRegister_.clear();
        }
        if (fromRegister_.size() < kHeadSize) return;
        const std::size_t len = le::get16(fromRegister_, 1);
        // A length of 6 makes 3 + 6 + 2 = 11 bytes. Until they are all there the frame stays in
        // the buffer for the next call.
        const std::size_t size = kHeadSize + len + kCrcSize;
        if (len > kMaxAnswerLen || fromRegister_.size() < size) return;
        answer(fromRegister_.substr(0, size), now);
        fromRegister_.erase(0, size);
    }
}

void HostFaults::answer(std::string frame, Clock::time_point now) {
    const BytesView payload = BytesView(frame).substr(kHeadSize, frame.size() - kHeadSize - kCrcSize);
    std::optional<std::uint16_t> command;
    // A shorter payload holds no id, so `command` stays empty: faults with an "at" pass it by,
    // those without one still hit it.
    if (payload.size() >= kCodeSize + kIdSize) {
        const std::uint32_t id = le::get32(payload, kCodeSize);
        // erase tells whether the id was an orphan and forgets it at the same time, so one orphan
        // swallows one answer.
        if (orphans_.erase(id) != 0 || unplugged_) {
            if (trace_) trace_->note("answer lost (the host that asked is gone): " + toHex(frame));
            return;
        }
        if (auto it = requests_.find(id); it != requests_.end()) {
            command = it->second;
            requests_.erase(it);
        }
    } else if (unplugged_) {
        return;
    }
    // Every armed fault aimed at this answer takes it; a dropped answer
    // takes nothing else.
    std::vector<HostFault*> hits;
    for (auto& f : armed_)
        if (!f.at || f.at == command) hits.push_back(&f);
    const auto drop = std::find_if(hits.begin(), hits.end(),
                                   [](const HostFault* f) { return f->kind == HostFault::Kind::drop; });
    // The other faults are left out of `hits`, so their counts stay for later answers.
    if (drop != hits.end()) hits = {*drop};
    std::string note;
    auto due = now;
    std::string out = frame;
    for (HostFault* f : hits) {
        --f->count;
        if (!note.empty()) note += ", ";
        note += kindName(f->kind);
        switch (f->kind) {
            case HostFault::Kind::drop: out.clear(); break;
            case HostFault::Kind::delay:
                // Several delays do not add up: the one armed last sets the time.
                due = now + std::chrono::milliseconds(f->value);
                note += " " + std::to_string(f->value) + " ms";
                break;
            // The index is that of the frame's last byte, the second CRC byte: 3 + 6 + 1 = 10 of
            // 11 bytes for a payload of 6. Flipping all its bits always changes it.
            case HostFault::Kind::crc: out[kHeadSize + payload.size() + 1] ^= static_cast<char>(0xFF); break;
            case HostFault::Kind::cut:
                note += " after " + std::to_string(f->value) + " bytes";
                break;
            case HostFault::Kind::twice: break;
        }
    }
    // Cut and twice shape the answer last: the cut keeps the first bytes of
    // the (possibly corrupted) answer, a twice answer is that answer again.
    for (HostFault* f : hits) {
        // A cut longer than the answer leaves it whole.
        if (f->kind == HostFault::Kind::cut) out.resize(std::min(out.size(), static_cast<std::size_t>(f->value)));
    }
    for (HostFault* f : hits)
        if (f->kind == HostFault::Kind::twice) out += out;
    // Used-up faults go only now, since `hits` points into armed_ and erasing earlier would leave
    // its pointers dangling.
    armed_.erase(std::remove_if(armed_.begin(), armed_.end(), [](const HostFault& f) { return f.count <= 0; }),
                 armed_.end());
    if (!note.empty() && trace_) trace_->note("answer " + note + ": " + toHex(frame));
    if (!out.empty()) queue(std::move(out), due);
}

void HostFaults::queue(std::string bytes, Clock::time_point due) {
    if (bytes.empty()) return;
    // A late answer holds back the ones behind it: the line keeps their order.
    if (!out_.empty()) due = std::max(due, out_.back().due);
    out_.push_back({std::move(bytes), due});
}

std::string HostFaults::dueAt(Clock::time_point now) {
    std::string out;
    // Stops at the first entry not yet due. The trace is written here, so it shows bytes when they
    // leave and not when they were queued.
    while (!out_.empty() && out_.front().due <= now) {
        out += out_.front().bytes;
        out_.pop_front();
    }
    if (trace_ && !out.empty()) trace_->bytes(kTraceBack, out);
    return out;
}

// Returns whether the bytes may go on to the register; false only while unplugged. The copy kept
// in fromHost_ serves only to find requests and may hold an unfinished frame between calls.
bool HostFaults::fromHost(const char* p, std::size_t n) {
    if (unplugged_) {
        if (trace_) trace_->bytes(kTraceOut, std::string_view(p, n), "lost: unplugged");
        return false;
    }
    if (trace_) trace_->bytes(kTraceOut, std::string_view(p, n));
    fromHost_.append(p, n);
    for (;;) {
        const auto start = fromHost_.find_first_of(std::string{kFrameStart, kEnq});
        if (start == std::string::npos) {
            fromHost_.clear();
            return true;
        }
        fromHost_.erase(0, start);
        // Skipped only between frames. The same value inside a payload is stepped over with the
        // frame's length.
        if (fromHost_[0] == kEnq) {
            fromHost_.erase(0, 1);
            continue;
        }
        if (fromHost_.size() < kHeadSize) return true;
        const std::size_t len = le::get16(fromHost_, 1);
        if (len > kMaxRequestLen) {
            // Everything buffered is given up, and the search starts afresh with the bytes of the
            // next call.
            fromHost_.clear();
            return true;
        }
        const std::size_t size = kHeadSize + len + kCrcSize;
        if (fromHost_.size() < size) return true;
        request(std::string_view(fromHost_).substr(kHeadSize, len));
        fromHost_.erase(0, size);
    }
}

void HostFaults::request(std::string_view payload) {
    if (payload.size() < kCodeSize + kIdSize) return;  // the register draws the id
    const std::uint32_t id = le::get32(payload, kCodeSize);
    // A host that uses one id for everything asks again: its new answer is
    // not a lost one.
    orphans_.erase(id);
    // Answers to the forgotten requests still pass, but with no known command, so faults with an
    // "at" no longer hit them.
    if (requests_.size() >= kMaxOwed) requests_.clear();
    requests_[id] = le::get16(payload, 0);
}

// Remembers the ids of all open requests so that answer() can swallow their answers. Half-received
// frames and answers still waiting in the queue are dropped as well, since they belong to the
// connection that is ending.
void HostFaults::orphanInFlight() {
    if (orphans_.size() >= kMaxOwed) orphans_.clear();
    for (const auto& [id, command] : requests_) orphans_.insert(id);
    requests_.clear();
    fromRegister_.clear();
    fromHost_.clear();
    out_.clear();
}

}  // namespace sandbox
