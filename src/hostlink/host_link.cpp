#include "hostlink/host_link.h"

#include <algorithm>
#include <chrono>

#include "base/command_codes.h"
#include "base/crc.h"
#include "core/shared_state.h"
#include "platform/serial.h"

namespace {

// Firmware version numbers answered by 0x133 and inside 0x132.
const Bytes kFirmwareVersion = {1, 1, 9};
// The device-identity record's 8-byte type field: "A" padded with zeros.
const Bytes kDeviceTypeField = Bytes("A") + Bytes(7, '\0');
constexpr std::size_t kCodeSize = 2;
constexpr std::size_t kLenSize = 2;
constexpr std::size_t kCrcSize = 2;

using FrameClock = std::chrono::steady_clock;

// Appends the next `n` bytes of a started frame to `out`, reading whatever has
// arrived in one read each time and waiting, within the frame's deadline, for
// pieces still on their way. True when all `n` came.
bool readFramePart(int fd, Bytes& out, std::size_t n, FrameClock::time_point deadline) {
    const std::size_t start = out.size();
    out.resize(start + n);
    std::size_t have = 0;
    while (have < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - FrameClock::now()).count();
        const int wait = static_cast<int>(std::clamp<std::int64_t>(left, 0, HostLink::kFramePieceWaitMs));
        const int k = readAvailable(fd, out.data() + start + have, n - have, wait);
        if (k <= 0) break;
        have += static_cast<std::size_t>(k);
    }
    out.resize(start + have);
    return have == n;
}

}  // namespace

HostLink::HostLink(std::string path) : path_(std::move(path)), queue_(new CoreQueue) {}

HostLink::~HostLink() {
    close();
    delete queue_;
}

bool HostLink::open() {
    if (!fd_ && !path_.empty()) {
        const int fd = openSerialPort(path_, kBaud);
        if (fd > 0) fd_ = fd;
    }
    return fd_.has_value();
}

void HostLink::close() {
    if (fd_) closeSerialPort(*fd_);
    fd_.reset();
}

void HostLink::run() {
    while (!stop_) {
        while (!usbConfigured()) {
            if (stop_) return;
            (void)waitForHostEvent(-1, usbWatch().stateFd(), stopWake_.fd(), kUsbPollMs);
        }
        lastAnswer_ = CoreApiResult(rc::NoAnswerYet);
        if (!fd_) open();
        for (;;) {
            if (stop_) {
                close();
                return;
            }
            if (!fd_) break;
            if (!usbConfigured()) {
                close();
                break;
            }
            CoreTransaction t;
            CoreApiResult r;
            const rc::Code c = receive(t);
            if (c == rc::Ok) {
                if (!handle(t, r)) r = CoreApiResult(rc::LinkNotOpen);
                sleepMs(kBeforeAnswerMs);
                send(r);
            } else if (c != rc::LinkLost) {
                sleepMs(kBeforeErrorAnswerMs);
                send(CoreApiResult(c));
            }
        }
        // The port could not be opened (or was lost): wait before trying again.
        if (!stop_) sleepMs(kUsbPollMs);
    }
}

rc::Code HostLink::receive(CoreTransaction& t) {
    t.id = 0;
    if (!fd_) return rc::LinkNotOpen;
    const int fd = *fd_;

    // Wait for input, asleep on the port; the USB controller's state is
    // looked at whenever it may have changed.
    for (;;) {
        if (stop_) return rc::LinkLost;
        const HostEvent e = waitForHostEvent(fd, usbWatch().stateFd(), stopWake_.fd(), kUsbLookMs);
        if (e == HostEvent::Input) break;
        if (e == HostEvent::Stop) continue;
        if (!usbConfigured()) {
            close();
            return rc::LinkLost;
        }
        if (e == HostEvent::HangUp) sleepMs(kHangUpPauseMs);
    }

    // Scan for the start byte; ENQ repeats the last answer, anything else is noise.
    int b = readByte(fd);
    while (b != kStart) {
        if (b == kEnq) send(lastAnswer_);
        if (bytesAvailable(fd) <= 0) return rc::LinkLost;
        b = readByte(fd);
    }

    // Length, payload and CRC are read with as few reads as the arrived bytes
    // allow, and never past the frame: what follows it stays in the port for
    // the next receive. A frame still arriving is waited for, within bounds,
    // so a host whose frame comes in packets is not answered a receive error.
    const auto deadline = FrameClock::now() + std::chrono::milliseconds(kFrameWaitMs);
    Bytes frame;
    if (!readFramePart(fd, frame, kLenSize, deadline)) return refuseFrame(fd);
    const std::size_t len = le::get16(frame, 0);
    if (len < kMinLen || len > kMaxLen) return refuseFrame(fd);
    if (len > kMaxAcceptedLen) {
        // Refused after two payload bytes.
        (void)readFramePart(fd, frame, kCodeSize, deadline);
        return refuseFrame(fd);
    }
    if (!readFramePart(fd, frame, len + kCrcSize, deadline)) return refuseFrame(fd);

    const BytesView body(frame);
    const std::uint16_t got = le::get16(body, kLenSize + len);
    if (crc::crc16(body.substr(0, kLenSize + len)) != got) return rc::FrameCrc;

    t.code = le::get16(body, kLenSize);
    t.parsePayload(body.substr(kLenSize + kCodeSize, len - kCodeSize));
    t.ensureId();
    return rc::Ok;
}

rc::Code HostLink::refuseFrame(int fd) {
    char sink[256];
    (void)discardUntilQuiet(
        [&](int waitMs) { return stop_ ? -1 : readAvailable(fd, sink, sizeof sink, waitMs); },
        kRefusedFrameQuietMs);
    return rc::FrameLength;
}

std::size_t HostLink::discardUntilQuiet(const DiscardRead& read, int quietMs) {
    std::size_t dropped = 0;
    for (;;) {
        const int k = read(quietMs);
        if (k <= 0) return dropped;
        dropped += static_cast<std::size_t>(k);
    }
}

bool HostLink::handle(const CoreTransaction& t, CoreApiResult& out) {
    switch (t.code) {
        case cmd::ModelIdentity:
            out = identityModel();
            out.id = t.id;
            return true;
        case cmd::DeviceIdentity:
            out = identityDevice();
            out.id = t.id;
            return true;
        case cmd::FirmwareVersion:
            out = CoreApiResult(rc::Ok, t.id, kFirmwareVersion);
            return true;
        default:
            break;
    }
    if (answerLocally_) {
        out = CoreApiResult(rc::NoHandler, t.id);
        return true;
    }
    return queue_->exec(t, out);
}

// The stored record without its check value, once a valid one exists.
CoreApiResult HostLink::identityModel() const {
    const auto m = SharedState::modelData();
    if (!m || !m->isValid()) return CoreApiResult(rc::NoModelData);
    return CoreApiResult(rc::Ok, 0, m->toBytes().substr(0, ModelData::kPublicSize));
}

CoreApiResult HostLink::identityDevice() const {
    const Bytes id = SharedState::deviceId();
    if (id.empty()) return CoreApiResult(rc::EepromUnavailable);
    return CoreApiResult(rc::Ok, 0, kFirmwareVersion + kDeviceTypeField + id);
}

Bytes HostLink::answerPayload(const CoreApiResult& r) {
    Bytes payload;
    payload.reserve(2 + sizeof(std::uint32_t) + r.data.size());
    le::put16(payload, r.code);
    if (sizeof(std::uint32_t) + r.data.size() <= kMaxAnswerBody) {
        le::put32(payload, r.id);
        payload += r.data;
    } else {
        payload[0] = static_cast<char>(rc::AnswerTooLongLowByte);
    }
    return payload;
}

Bytes HostLink::buildFrame(BytesView payload) {
    // One string, sized once; the check value covers the length and the payload.
    Bytes frame;
    frame.reserve(1 + 2 + payload.size() + 2);
    le::put8(frame, kStart);
    le::put16(frame, static_cast<std::uint16_t>(payload.size()));
    frame += payload;
    le::put16(frame, crc::crc16(BytesView(frame).substr(1)));
    return frame;
}

void HostLink::send(const CoreApiResult& r) {
    lastAnswer_ = r;
    if (fd_) (void)writeAll(*fd_, buildFrame(answerPayload(r)));
}
