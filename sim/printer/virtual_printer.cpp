/*
 * Plays the printer's end of the port: bytes read from the master descriptor are logged raw,
 * interpreted as ESC/POS and turned into transcript lines and pictures, and status answers go back
 * on the same descriptor. The loop in serve() drives everything. It polls the control file, feeds
 * the interpreter either directly or, with a mechanism, byte by byte from a backlog, and tells it
 * when the line has gone quiet. Transcript lines gather in document_ until a cut hands them to the
 * album with the page. enableMechanism() has to come before serve(), because it decides which of
 * the two paths the bytes take.
 */
#include "printer/virtual_printer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fs/fs_state.h"
#include "print/print_style.h"
#include "printer/escpos_interpreter.h"

namespace vprinter {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kControlPoll = std::chrono::milliseconds(100);
// After data, a line quiet for this long gets one idle() call to the interpreter.
constexpr auto kImageIdle = std::chrono::milliseconds(100);
constexpr int kReadPollMs = 10;
// Keeps the loop from spinning while the other end is closed, when poll and read return at once.
constexpr auto kNoSlaveSleep = std::chrono::milliseconds(10);
// A mechanism about to be done is waited for at least this long.
constexpr auto kMinBacklogWait = std::chrono::microseconds(200);

// Real-time status bytes (DLE EOT n): the fixed bits, and what a printer
// without paper reports: offline (printer status), stopped by paper end
// (offline cause) and paper out (roll sensor).
constexpr std::uint8_t kRealTimeFixed = 0x12;
// Returned whole by statusAnswer, not combined with kRealTimeFixed. With the offline bit it
// becomes 0x16 | 0x08 = 0x1E.
constexpr std::uint8_t kRealTimeOnline = 0x16;
constexpr std::uint8_t kRealTimeOffline = 0x08;
// Combined with the fixed bits: 0x12 | 0x20 = 0x32, and for the roll sensor below 0x12 | 0x60 =
// 0x72.
constexpr std::uint8_t kRealTimePaperEndStop = 0x20;
constexpr std::uint8_t kRealTimeRollOut = 0x60;
constexpr std::uint8_t kRealTimePrinter = 1;
constexpr std::uint8_t kRealTimeOfflineCause = 2;
constexpr std::uint8_t kRealTimeRoll = 4;
// GS r: 1 or 49 paper sensor, 2 or 50 drawer.
constexpr std::uint8_t kPaperSensor = 1;
constexpr std::uint8_t kPaperSensorAscii = 49;

// Text of nothing but blanks comes back empty, which pollControl treats as no command.
std::string trimmed(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

int lineDotsFromSettings(const std::string& dir) {
    std::ifstream in(dir + "/" + kPrinterSettingsFile, std::ios::binary);
    char width = 0;
    // The cast matters where char is signed: a width byte of 0x80 or more would compare as
    // negative and select the narrow paper.
    if (in && in.get(width) && static_cast<std::uint8_t>(width) > PrintStyle::kNarrowPaperMax) return kWideLineDots;
    return kNarrowLineDots;
}

// Words match exactly, case included. What an unknown word means is left to the caller: the
// constructor throws, pollControl reports it and keeps the mode.
std::optional<Mode> parseMode(std::string_view word) {
    if (word == "ready" || word == "ok" || word == "paper") return Mode::Ready;
    if (word == "paper-end" || word == "no-paper") return Mode::PaperEnd;
    if (word == "silent" || word == "off") return Mode::Silent;
    return std::nullopt;
}

std::optional<int> parseSpeed(std::string_view option) {
    constexpr std::string_view kPrefix = "speed=";
    constexpr int kMaxSpeed = 10000;
    if (option.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const std::string_view digits = option.substr(kPrefix.size());
    int v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The whole rest must be digits in range: "speed=120" gives 120, while "speed=", "speed=12x"
    // and "speed=10001" give nothing. The constructor then tries such an option as a mode word and
    // throws.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || v < 0 || v > kMaxSpeed)
        return std::nullopt;
    return v;
}

std::string_view modeName(Mode m) {
    switch (m) {
    case Mode::Ready: return "ready";
    case Mode::PaperEnd: return "paper-end";
    case Mode::Silent: return "silent";
    }
    return "?";
}

// Ready and Silent give the same bytes here; serve() keeps a silent printer quiet by dropping its
// input before it is interpreted. Without paper, GS r 1 gives 0x0C and DLE EOT 4 gives 0x72; with
// paper they give 0x00 and 0x12.
std::uint8_t statusAnswer(Mode m, char kind, std::uint8_t n) {
    const bool out = m == Mode::PaperEnd;
    if (kind == 'r') {
        if (n == kPaperSensor || n == kPaperSensorAscii) return out ? kPaperOut : kPaperOk;
        return kPaperOk;
    }
    std::uint8_t extra = 0;
    if (n == kRealTimePrinter) return out ? static_cast<std::uint8_t>(kRealTimeOnline | kRealTimeOffline) : kRealTimeOnline;
    if (n == kRealTimeOfflineCause && out) extra = kRealTimePaperEndStop;
    if (n == kRealTimeRoll && out) extra = kRealTimeRollOut;
    return static_cast<std::uint8_t>(kRealTimeFixed | extra);
}

// Options apply in order, so of two modes or two speeds the last one counts. Both files are opened
// for appending, so the output of earlier runs stays.
VirtualPrinter::VirtualPrinter(std::string dir, const std::vector<std::string>& opts) : dir_(std::move(dir)) {
    for (const auto& o : opts) {
        if (const auto speed = parseSpeed(o)) {
            mechanismSpeed_ = *speed;
            continue;
        }
        const auto m = parseMode(o);
        if (!m)
            throw std::invalid_argument("unknown printer option '" + o +
                                        "' (ready, paper-end, silent, speed=MM_PER_SECOND)");
        mode_ = *m;
    }
    raw_ = std::fopen((dir_ + "/" + kRawFile).c_str(), "ab");
    paper_ = std::fopen((dir_ + "/" + kPaperFile).c_str(), "a");
    if (!raw_ || !paper_) throw std::runtime_error("cannot write the printer files in " + dir_);
    publishMode();
    std::string error;
    fonts_ = FontSet::loadSystem(&error);
    // Missing fonts are not fatal. album_ then stays null, and that is what writeLine() and
    // serve() test before they do any picture work.
    if (fonts_)
        album_ = std::make_unique<ReceiptAlbum>(dir_ + "/" + kReceiptsDir);
    else
        std::cerr << "virtual printer: no receipt pictures (" << error << ")\n";
}

VirtualPrinter::~VirtualPrinter() {
    if (raw_) std::fclose(raw_);
    if (paper_) std::fclose(paper_);
}

void VirtualPrinter::pollControl() {
    std::ifstream in(dir_ + "/" + kControlFile);
    if (!in) return;  // no control file: the state stays as it is
    std::ostringstream text;
    text << in.rdbuf();
    const std::string word = trimmed(text.str());
    if (word == lastControl_) return;
    // Remembered even when the word is unknown, so it is reported once and not at every poll. A
    // word acts only when it differs from the last one read; emptying the file in between lets the
    // same word act again.
    lastControl_ = word;
    if (word.empty()) return;
    if (const auto m = parseMode(word)) {
        mode_ = *m;
        publishMode();
    } else {
        std::cerr << "virtual printer: ignoring control word '" << word << "'\n";
    }
}

void VirtualPrinter::publishMode() const {
    // Written aside and renamed, so a reader never sees half a word, and a
    // full disk leaves the last whole one.
    std::string why;
    if (!fssim::writeFileAtomically(dir_ + "/" + kStateFile, std::string(modeName(mode_.load())) + "\n", why))
        std::cerr << "virtual printer: " << why << "\n";
}

// Flushed after every chunk, so someone following the file sees the bytes as they arrive.
void VirtualPrinter::writeRaw(const char* data, std::size_t n) {
    std::fwrite(data, 1, n, raw_);
    std::fflush(raw_);
}

void VirtualPrinter::writeLine(const std::string& line) {
    std::fputs(line.c_str(), paper_);
    std::fputc('\n', paper_);
    std::fflush(paper_);
    // Without an album nothing would ever empty document_, so no lines are gathered.
    if (!album_) return;
    // A cut that left no picture (blank paper) still ends the document.
    if (!document_.empty() && document_.back() == EscPosInterpreter::cutMarker()) document_.clear();
    document_.push_back(line);
}

void VirtualPrinter::enableMechanism() { mechanism_.emplace(mechanismSpeed_); }

std::size_t VirtualPrinter::room(std::uint64_t delivered) const {
    if (!mechanism_) return SimDevice::room(delivered);
    // The room follows from delivered minus taken bytes, so every path that consumes or drops
    // input has to add to taken_, or the buffer would look fuller than it is.
    return receiveRoom(delivered, taken_.load());
}

// Needs mechanism_ to be set; serve() checks that before each call. What is left when the
// mechanism gets busy stays in backlog_ for a later turn.
void VirtualPrinter::processBacklog(EscPosInterpreter& interp, int fd) {
    if (mode_.load() == Mode::Silent) {  // switched off: what it held is gone
        // Dropped bytes count as taken, so the room they held is free again.
        taken_.fetch_add(backlog_.size());
        backlog_.clear();
        return;
    }
    std::size_t used = 0;
    while (used < backlog_.size()) {
        const auto now = Clock::now();
        if (mechanism_->busy(now)) break;
        // One byte at a time: the byte that ends a line hands it to the
        // mechanism, and the next one waits until it is on paper.
        const std::uint64_t before = interp.paperFed();
        interp.feed(BytesView(backlog_).substr(used, 1));
        ++used;
        taken_.fetch_add(1);
        // The difference is the paper this single byte moved, zero for a byte that only adds to
        // the line buffer.
        mechanism_->print(interp.paperFed() - before, now);
        // Answers leave right after the byte that asked for them, before later bytes are looked
        // at.
        const Bytes answers = interp.takeAnswers();
        if (!answers.empty()) (void)!::write(fd, answers.data(), answers.size());
    }
    // The taken bytes go in one erase after the loop, not one by one.
    backlog_.erase(0, used);
}

void VirtualPrinter::serve(int masterFd, const std::atomic<bool>& stop) {
    EscPosInterpreter interp([this](const std::string& line) { writeLine(line); },
                             [this](char kind, std::uint8_t n) -> std::optional<std::uint8_t> {
                                 // The mode is read when the request is interpreted, so a switch
                                 // shows in the next answer.
                                 return statusAnswer(mode_.load(), kind, n);
                             });
    if (album_) {
        interp.enablePictures(
            fonts_, [this] { return lineDotsFromSettings(dir_); },
            [this](const Bitmap& page) {
                // The album gets the lines before they are cleared; the next document starts with
                // none.
                album_->add(page, document_);
                document_.clear();
            });
    }
    char buf[4096];
    // Set back by one interval, so the control file is read on the first turn.
    auto lastControl = Clock::now() - kControlPoll;
    auto lastData = Clock::now();
    // True until data arrives, so idle() is called once after each burst and not on a line that
    // has been quiet from the start.
    bool idleDone = true;
    while (!stop) {
        const auto now = Clock::now();
        if (now - lastControl >= kControlPoll) {
            pollControl();
            lastControl = now;
        }
        // Without paper the stream is still interpreted, so status requests go on being answered.
        interp.setPaperPresent(mode_.load() == Mode::Ready);

        if (mechanism_) processBacklog(interp, masterFd);
        // A backlog is looked at again when the mechanism is done.
        auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(kReadPollMs));
        // With bytes waiting, the sleep ends when the mechanism does: 3 ms to go waits 3 ms, 50 ms
        // is capped at 10 ms so that new input is seen, and a time already past becomes 200
        // microseconds.
        if (mechanism_ && !backlog_.empty())
            wait = std::clamp<std::chrono::nanoseconds>(mechanism_->doneAt() - Clock::now(), kMinBacklogWait, wait);
        // ppoll takes nanoseconds; the whole milliseconds of poll could not express the short
        // waits.
        const timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
        pollfd p{masterFd, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, &ts, nullptr);
        if (ready <= 0 || !(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR)) std::this_thread::sleep_for(kNoSlaveSleep);
            if (!idleDone && Clock::now() - lastData >= kImageIdle) {
                interp.idle();
                idleDone = true;
            }
            continue;
        }
        const ssize_t n = ::read(masterFd, buf, sizeof buf);
        if (n <= 0) {
            // EIO while the register has its end closed (it re-opens the port).
            std::this_thread::sleep_for(kNoSlaveSleep);
            continue;
        }
        // Tested before writeRaw, so bytes sent to a switched-off printer do not reach printer.bin
        // either.
        if (mode_.load() == Mode::Silent) {  // switched off: nothing arrives
            taken_.fetch_add(static_cast<std::uint64_t>(n));
            continue;
        }
        writeRaw(buf, static_cast<std::size_t>(n));
        if (mechanism_) {
            backlog_.append(buf, static_cast<std::size_t>(n));
            processBacklog(interp, masterFd);
        } else {
            interp.feed(BytesView(buf, static_cast<std::size_t>(n)));
            const Bytes answers = interp.takeAnswers();
            if (!answers.empty()) (void)!::write(masterFd, answers.data(), answers.size());
        }
        lastData = Clock::now();
        idleDone = false;
    }
    // Data that came just before the stop may not have had its idle() call yet.
    interp.idle();
}

}  // namespace vprinter
