/*
 * Frames host commands, sends them over a serial port and reads back the answers, whose fields are
 * used only after parseAnswerFrame has checked the whole frame. exec builds the payload and frame,
 * writes them and leaves it to readAnswerFor to pick the matching answer out of whatever arrives.
 * enq goes through readAnswer, which takes the first frame and accepts nothing in front of it. The
 * one descriptor is non-blocking, so waiting is done with poll, and the parts of one answer share
 * one steady-clock deadline. The port must be open before any exchange.
 */
#include "hostclient/host_client.h"
#include "hostlink/host_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crc.h"

namespace hostclient {

namespace {
// End of file on the port: the register's end went away (on the virtual
// register it hangs up at once when it dies). Waiting out the time-out
// would only delay the reconnection the guide asks for.
constexpr const char* kHungUp = "the register hung up (end of file on the port)";
}  // namespace

namespace {

constexpr std::size_t kHeaderSize = 3;  // start byte and LEN
constexpr std::size_t kCrcSize = 2;
// LEN counts the payload alone, so 2 means a code without id or data. The next possible value is
// 6; anything below that other than 2 is no valid answer.
constexpr std::size_t kCodeOnlyLen = 2;
constexpr std::size_t kFullHeaderLen = 6;  // code and id
// Applied in readAnswerFor, where it lets a false start byte be dropped at once instead of waiting
// for up to 65535 bytes that never come.
constexpr std::size_t kMaxAnswerLen = 2 + 4096;  // code, then id and data of at most 4096 bytes

std::string hexOf(BytesView b) { return toHex(b, true); }

}  // namespace

// Requests and answers share one frame layout; the register's own framing
// is the reference.
Bytes buildFrame(BytesView payload) {
    // LEN is 16 bits: a longer payload would announce a wrapped length and
    // the rest of it would reach the register as frames of their own.
    if (payload.size() > 0xFFFF)
        throw ProtocolError("a payload of " + std::to_string(payload.size()) + " bytes does not fit a frame");
    return HostLink::buildFrame(payload);
}

// The fields are packed little-endian: code 0x133 with id 1 and no data gives 33 01 01 00 00 00.
Bytes requestPayload(std::uint16_t code, std::uint32_t id, BytesView data) {
    Bytes p;
    le::put16(p, code);
    le::put32(p, id);
    p += data;
    return p;
}

Bytes requestFrame(std::uint16_t code, std::uint32_t id, BytesView data) {
    return buildFrame(requestPayload(code, id, data));
}

// Expects exactly one frame; a trailing byte makes it fail. Each check makes the next one
// possible: the size before any indexing, LEN before the CRC is located, the CRC before code, id
// and data are read.
Answer parseAnswerFrame(BytesView frame) {
    if (frame.size() < kHeaderSize + kCrcSize) throw ProtocolError("short frame: " + hexOf(frame));
    if (static_cast<std::uint8_t>(frame[0]) != kStart)
        throw ProtocolError("answer does not start with 04: " + hexOf(frame));
    const std::size_t len = le::get16(frame, 1);
    // A code-only frame is 3 + 2 + 2 = 7 bytes; an answer with 3 data bytes has LEN 9 and takes
    // 14.
    if (frame.size() != kHeaderSize + len + kCrcSize)
        throw ProtocolError("frame length " + std::to_string(frame.size()) + " does not match LEN " +
                            std::to_string(len));
    // Skips the start byte, which the CRC leaves out; the 2 added are the bytes of LEN itself.
    const BytesView lenAndPayload = frame.substr(1, len + 2);
    const std::uint16_t want = crc::crc16(lenAndPayload);
    const std::uint16_t got = le::get16(frame, kHeaderSize + len);
    if (want != got) throw ProtocolError("bad CRC in answer: " + hexOf(frame));
    // With LEN 3 to 5 the id read below would run past the payload, and the unsigned len -
    // kFullHeaderLen would wrap.
    if (len != kCodeOnlyLen && len < kFullHeaderLen)
        throw ProtocolError("wrong answer length " + std::to_string(len));
    Answer a;
    a.frame = Bytes(frame);
    a.code = le::get16(frame, kHeaderSize);
    if (len == kCodeOnlyLen) {
        a.codeOnly = true;
    } else {
        a.id = le::get32(frame, kHeaderSize + 2);
        a.data = Bytes(frame.substr(kHeaderSize + kFullHeaderLen, len - kFullHeaderLen));
    }
    return a;
}

// If open throws, the destructor does not run; nothing leaks, since open throws only while it
// holds no descriptor.
HostClient::HostClient(const std::string& path, int timeoutMs) : timeoutMs_(timeoutMs) { open(path); }

HostClient::~HostClient() { close(); }

// The old port is closed first, so after a failed open the client is closed, not still on the
// previous port.
void HostClient::open(const std::string& path) {
    close();
    // O_NONBLOCK lets discardInput drain the port without getting stuck, and O_NOCTTY keeps the
    // port from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ProtocolError("cannot open " + path + ": " + std::strerror(errno));
    termios tio{};
    // A path that is not a terminal fails here and is used without line settings.
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        tio.c_cflag |= CREAD | CLOCAL;
        // With both at zero a read returns at once, possibly with nothing. That is why readExact
        // and readAnswerFor poll first: a read of 0 bytes after a successful poll then means end
        // of file.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    // Must be set before discardInput, which works on fd_ and does nothing while it is -1.
    fd_ = fd;
    discardInput();
}

// May be called repeatedly. Resetting fd_ keeps a second call from closing a descriptor number
// that has since been given to something else.
void HostClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// tcflush empties a terminal's input queue; the reads take what is left and also serve a port that
// is no terminal. Nothing to read and an error both end the loop.
void HostClient::discardInput() {
    if (fd_ < 0) return;
    ::tcflush(fd_, TCIFLUSH);
    char buf[4096];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
}

void HostClient::writeRaw(BytesView bytes) {
    if (fd_ < 0) throw ProtocolError("port not open");
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const ssize_t w = ::write(fd_, bytes.data() + pos, bytes.size() - pos);
        if (w > 0) {
            pos += static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EINTR)) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            // The output buffer is full: wait up to 100 ms for room, then retry from pos. The poll
            // result is not needed, as the next write tells the outcome.
            pollfd pfd{fd_, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else {
            throw ProtocolError(std::string("write failed: ") + std::strerror(errno));
        }
    }
}

// The deadline is a point in time, not a duration, so the successive calls for one frame do not
// each get a fresh time-out.
Bytes HostClient::readExact(std::size_t n, std::chrono::steady_clock::time_point deadline) {
    Bytes out;
    char buf[4096];
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) throw TimeoutError("no complete answer within the time-out (got " +
                                          std::to_string(out.size()) + " of " + std::to_string(n) +
                                          " bytes)");
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        // Asks for no more than is missing, so the bytes of a following frame stay in the port for
        // the next call.
        const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
        if (r > 0) out.append(buf, static_cast<std::size_t>(r));
        else if (r == 0) throw ProtocolError(kHungUp);
        else if (errno != EAGAIN && errno != EINTR)
            throw ProtocolError(std::string("read failed: ") + std::strerror(errno));
    }
    return out;
}

Answer HostClient::readAnswer() { return readAnswer(timeoutMs_); }

// Reads 1, then 2, then LEN + 2 bytes, because the frame's size is known only once LEN is in. It
// does not search for a start byte: a stray first byte throws and the bytes behind it stay unread.
Answer HostClient::readAnswer(int timeoutMs) {
    if (fd_ < 0) throw ProtocolError("port not open");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes first = readExact(1, deadline);
    if (static_cast<std::uint8_t>(first[0]) != kStart)
        throw ProtocolError("answer does not start with 04 but " + hexOf(first));
    Bytes frame = first + readExact(2, deadline);
    const std::size_t len = le::get16(frame, 1);
    frame += readExact(len + kCrcSize, deadline);
    return parseAnswerFrame(frame);
}

// Listens for the full time even after bytes have come, so a late extra answer is caught too.
// Silence gives an empty result, not an exception.
Bytes HostClient::readAvailable(int ms) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return out;
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t r = ::read(fd_, buf, sizeof buf);
        if (r > 0) out.append(buf, static_cast<std::size_t>(r));
    }
}

// 0 is left out of the range because exec takes it as the request to draw an id.
std::uint32_t HostClient::drawId() {
    std::uniform_int_distribution<std::uint32_t> any(1, 0xFFFFFFFFu);
    return any(ids_);
}

Answer HostClient::readAnswerFor(std::uint32_t id, std::chrono::steady_clock::time_point deadline) {
    Bytes buf;
    std::string dropped;  // what was skipped, named in the time-out message
    // A reason already in the text is not added again, so a burst of noise does not flood the
    // message.
    const auto note = [&dropped](const std::string& what) {
        if (dropped.find(what) == std::string::npos) dropped += (dropped.empty() ? "" : "; ") + what;
    };
    char chunk[4096];
    for (;;) {
        // Frames are taken from the front of what has arrived; anything that
        // cannot be one of ours is dropped byte by byte or frame by frame.
        bool needMore = false;
        while (!needMore && !buf.empty()) {
            if (static_cast<std::uint8_t>(buf[0]) != kStart) {
                const auto next = buf.find(static_cast<char>(kStart));
                note("stray bytes");
                buf.erase(0, next == Bytes::npos ? buf.size() : next);
                continue;
            }
            if (buf.size() < kHeaderSize) {
                needMore = true;
                break;
            }
            const std::size_t len = le::get16(buf, 1);
            // Such a LEN, say 65535 from 04 FF FF, shows that this 04 was no frame start. Only
            // that byte goes, since a real frame may begin right behind it.
            if (len > kMaxAnswerLen || (len != kCodeOnlyLen && len < kFullHeaderLen)) {
                note("a start byte with an impossible length");
                buf.erase(0, 1);
                continue;
            }
            if (buf.size() < kHeaderSize + len + kCrcSize) {
                needMore = true;
                break;
            }
            const Bytes frame = buf.substr(0, kHeaderSize + len + kCrcSize);
            try {
                Answer a = parseAnswerFrame(frame);
                buf.erase(0, frame.size());
                // The frame is already erased here, so after an answer with another id the loop
                // carries on with the bytes behind it.
                if (a.codeOnly || a.id == id || a.id == 0) return a;
                note("an answer for id " + std::to_string(a.id));
            } catch (const ProtocolError& e) {
                note(e.what());
                // Unlike a valid foreign answer, a broken frame loses only its first byte: its LEN
                // may be false, and the wanted answer may start inside the supposed frame.
                buf.erase(0, 1);
            }
        }
        // Checked only once the buffered bytes are used up, so an answer that has already been
        // read is returned even when the deadline has just passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            throw TimeoutError("no answer for id " + std::to_string(id) + " within the time-out" +
                               (dropped.empty() ? std::string() : " (dropped: " + dropped + ")"));
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t r = ::read(fd_, chunk, sizeof chunk);
        if (r > 0)
            buf.append(chunk, static_cast<std::size_t>(r));
        else if (r == 0)
            throw ProtocolError(kHungUp);
        else if (errno != EAGAIN && errno != EINTR)
            throw ProtocolError(std::string("read failed: ") + std::strerror(errno));
    }
}

Answer HostClient::exec(std::uint16_t code, BytesView data, std::uint32_t id) {
    if (fd_ < 0) throw ProtocolError("port not open");
    if (id == 0) id = drawId();
    const Bytes payload = requestPayload(code, id, data);
    // The register refuses it anyway (267); refused here, nothing is sent.
    if (payload.size() > HostLink::kMaxAcceptedLen)
        throw ProtocolError("a request of " + std::to_string(payload.size()) + " bytes is longer than the " +
                            std::to_string(HostLink::kMaxAcceptedLen) + " the register accepts");
    // Set before the write, so the time spent sending counts against the time-out as well.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    // Has to come before the write; afterwards it could throw away the answer itself.
    discardInput();
    writeRaw(buildFrame(payload));
    return readAnswerFor(id, deadline);
}

// ENQ is one bare byte without an id, so its answer cannot be matched to a request. Emptying the
// input first keeps an older frame from being taken for it.
Answer HostClient::enq() {
    discardInput();
    writeRaw(Bytes(1, static_cast<char>(kEnq)));
    return readAnswer();
}

}  // namespace hostclient
