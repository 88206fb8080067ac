#include "ofd/ofd_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "base/result_codes.h"
#include "fs/fs_msg.h"
#include "ofd/ofd_wire.h"

namespace ofdlink {
namespace {

// The storage's OFD exchange commands (fs::cmd) pass through the register as
// host commands of the same code.
constexpr std::size_t kExchangeStatusSize = 13;
constexpr std::size_t kPendingAt = 2;
constexpr std::size_t kMessageDocAt = ofdwire::kFsNumberSize;
constexpr std::uint16_t kPartSize = 1024;  // well inside the host link's answer limit
constexpr char kConnected = 1;
constexpr char kDisconnected = 0;
constexpr int kPollStepMs = 20;

Bytes le16(std::uint16_t v) {
    Bytes b;
    le::put16(b, v);
    return b;
}

std::string codeText(std::uint16_t code) { return std::to_string(code) + " (" + std::string(rc::describe(code)) + ")"; }

}  // namespace

Transport::Transport(TransportOptions options) : options_(std::move(options)) {}

Transport::~Transport() { ofdClose(); }

hostclient::Answer Transport::exec(std::uint16_t code, BytesView data) {
    if (!client_) client_ = std::make_unique<hostclient::HostClient>(options_.port, options_.registerTimeoutMs);
    try {
        return client_->exec(code, data);
    } catch (const hostclient::ProtocolError&) {
        // The register went away or restarted: the next command opens the
        // port afresh.
        client_.reset();
        throw;
    }
}

void Transport::cancelReading() {
    try {
        exec(fs::cmd::CancelMessage);
    } catch (const hostclient::ProtocolError&) {
        // The register is not there; the storage forgets an open reading on
        // its own when it restarts, and the next reading starts over anyway.
    }
}

bool Transport::ofdConnect(std::string& why) {
    if (ofdFd_ >= 0) return true;
    const auto colon = options_.ofdAddress.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    int port = -1;
    try {
        port = std::stoi(options_.ofdAddress.substr(colon + 1));
    } catch (...) {
    }
    if (colon == std::string::npos || port <= 0 || port > 65535 ||
        inet_pton(AF_INET, options_.ofdAddress.substr(0, colon).c_str(), &a.sin_addr) != 1) {
        why = "not an OFD address: " + options_.ofdAddress;
        return false;
    }
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ofdFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ofdFd_ < 0 || ::connect(ofdFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        why = "cannot connect to the OFD at " + options_.ofdAddress + ": " + std::strerror(errno);
        ofdClose();
        return false;
    }
    const int one = 1;
    ::setsockopt(ofdFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ofdBuffer_.clear();
    return true;
}

void Transport::ofdClose() {
    if (ofdFd_ >= 0) ::close(ofdFd_);
    ofdFd_ = -1;
    ofdBuffer_.clear();
}

bool Transport::ofdExchange(const Bytes& message, std::uint32_t document, const Bytes& fsNumber, Bytes& ticket,
                            std::string& why) {
    if (!ofdConnect(why)) return false;
    const Bytes frame = ofdwire::makeFrame(ofdwire::kind::kDocument, message);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(ofdFd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = "the OFD connection broke while sending";
            ofdClose();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ofdwire::FrameReader reader;
    reader.push(ofdBuffer_);
    ofdBuffer_.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.ofdTimeoutMs);
    for (;;) {
        std::uint8_t kind = 0;
        Bytes payload;
        const auto st = reader.next(kind, payload);
        if (st == ofdwire::FrameReader::Status::broken) {
            why = "the OFD sent something that is not a frame";
            ofdClose();
            return false;
        }
        if (st == ofdwire::FrameReader::Status::complete) {
            ofdwire::Ticket t;
            // A ticket for another document is a late copy of an earlier
            // one (an OFD may repeat itself): it is not this document's.
            if (kind == ofdwire::kind::kTicket && ofdwire::decodeTicket(payload, t) && t.docNumber == document &&
                t.fsNumber == fsNumber) {
                ticket = payload;
                return true;
            }
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            why = "no ticket from the OFD within " + std::to_string(options_.ofdTimeoutMs) + " ms";
            ofdClose();
            return false;
        }
        pollfd p{ofdFd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kPollStepMs)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(ofdFd_, buf, sizeof buf, 0);
        if (n <= 0) {
            why = "the OFD closed the connection before its ticket was complete";
            ofdClose();
            return false;
        }
        reader.push(BytesView(buf, static_cast<std::size_t>(n)));
    }
}

int Transport::step(Report& report) {
    auto fail = [&](std::uint32_t doc, const std::string& outcome, const std::string& detail) {
        ++report.failures;
        report.events.push_back(Event{doc, outcome, detail});
        return -1;
    };
    std::uint32_t doc = 0;
    bool reading = false;
    // Each host command costs a round through the register; after a
    // document went through, the next reading starts at once (0x22 says
    // when nothing is left), and the connection state stays set.
    const bool quick = streak_;
    streak_ = false;
    try {
        if (!quick) {
            const auto st = exec(fs::cmd::ExchangeStatus);
            if (st.code != rc::Ok || st.data.size() < kExchangeStatusSize)
                return fail(0, "status refused", "exchange status answered " + codeText(st.code));
            report.unsent = le::get16(st.data, kPendingAt);
            if (report.unsent == 0) return 0;
            if (const auto a = exec(fs::cmd::TransportState, Bytes(1, kConnected)); a.code != rc::Ok)
                return fail(0, "storage refused", "transport state answered " + codeText(a.code));
        }
        const auto len = exec(fs::cmd::BeginMessage);
        if (len.code == rc::FsAnswerBase + fs::ans::NoData) {  // nothing (more) unsent
            report.unsent = 0;
            return 0;
        }
        if (len.code != rc::Ok || len.data.size() < 2)
            return fail(0, "storage refused", "message begin answered " + codeText(len.code));
        reading = true;
        const std::uint16_t total = le::get16(len.data, 0);
        Bytes message;
        while (message.size() < total) {
            const std::uint16_t part = static_cast<std::uint16_t>(std::min<std::size_t>(kPartSize, total - message.size()));
            const auto a = exec(fs::cmd::ReadMessage, le16(static_cast<std::uint16_t>(message.size())) + le16(part));
            if (a.code != rc::Ok || a.data.size() != part) {
                cancelReading();
                return fail(0, "storage refused", "message read answered " + codeText(a.code));
            }
            message += a.data;
        }
        if (message.size() <= kMessageDocAt + 4) {
            cancelReading();
            return fail(0, "storage refused", "message too short");
        }
        const Bytes fsNumber = message.substr(0, ofdwire::kFsNumberSize);
        doc = le::get32(message, kMessageDocAt);
        if (const auto a = exec(fs::cmd::EndMessage); a.code != rc::Ok) {
            cancelReading();
            return fail(doc, "storage refused", "message end answered " + codeText(a.code));
        }
        // Read to its end, the reading is over: the storage waits for a
        // ticket, and the next reading (this transport's or another's)
        // starts over. A cancel from here on could only end a reading
        // another transport on the same register has begun since, which
        // would then fail and cancel this one's next reading in turn: two
        // transports would stop each other for ever.
        reading = false;

        Bytes ticket;
        std::string why;
        if (!ofdExchange(message, doc, fsNumber, ticket, why)) {
            try {
                exec(fs::cmd::TransportState, Bytes(1, kDisconnected));
            } catch (const hostclient::ProtocolError&) {
            }
            return fail(doc, "ofd unreachable", why);
        }
        ofdwire::Ticket t;
        ofdwire::decodeTicket(ticket, t);
        if (t.result != ofdwire::result::kAccepted) {
            // The OFD's refusal is not an acknowledgement: the document stays
            // unsent and goes again after the back-off.
            return fail(doc, "ofd refused", "ticket result " + std::to_string(t.result));
        }
        const auto a = exec(fs::cmd::WriteTicket, ticket);
        if (a.code != rc::Ok) return fail(doc, "ticket refused", "the storage answered " + codeText(a.code));
        ++report.acknowledged;
        report.events.push_back(Event{doc, kAcknowledged, toHex(t.ofdSign)});
        if (report.unsent > 0) --report.unsent;
        streak_ = true;
        return 1;
    } catch (const hostclient::ProtocolError& e) {
        if (reading) cancelReading();
        return fail(doc, kRegisterUnreachable, e.what());
    }
}

int Transport::jittered(int ms) {
    // Two transports that failed together (one's reading ended the other's)
    // would otherwise try again together.
    if (ms <= 0) return ms;
    std::uniform_int_distribution<int> spread(ms - ms / 4, ms + ms / 4);
    return spread(random_);
}

void Transport::wait(int ms, const std::atomic<bool>& stop) {
    for (int waited = 0; waited < ms && !stop.load(); waited += kPollStepMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kPollStepMs, ms - waited)));
}

bool Transport::sync(Report& report, const std::atomic<bool>& stop) {
    int inRow = 0;
    int backoff = options_.backoffFirstMs;
    int lastUnsent = -1;
    while (!stop.load()) {
        const int r = step(report);
        if (r == 0) return true;
        if (r > 0) {
            inRow = 0;
            backoff = options_.backoffFirstMs;
            lastUnsent = report.unsent;
            continue;
        }
        // Documents acknowledged meanwhile by another transport on the same
        // register are progress too: the work is being done, not failing.
        if (lastUnsent >= 0 && report.unsent >= 0 && report.unsent < lastUnsent) {
            inRow = 0;
            backoff = options_.backoffFirstMs;
        }
        lastUnsent = report.unsent;
        if (++inRow >= options_.attempts) return false;
        wait(jittered(backoff), stop);
        backoff = std::min(backoff * 2, options_.backoffMaxMs);
    }
    return false;
}

void Transport::run(Report& report, const std::atomic<bool>& stop, const std::function<void(const Event&)>& onEvent) {
    int backoff = options_.backoffFirstMs;
    while (!stop.load()) {
        const std::size_t seen = 0;
        report.events.clear();
        const int r = step(report);
        if (onEvent)
            for (std::size_t i = seen; i < report.events.size(); ++i) onEvent(report.events[i]);
        // A transport that runs for days keeps the counts, not every event.
        report.events.clear();
        if (r > 0) {
            backoff = options_.backoffFirstMs;
        } else if (r == 0) {
            backoff = options_.backoffFirstMs;
            wait(options_.idleMs, stop);
        } else {
            wait(jittered(backoff), stop);
            backoff = std::min(backoff * 2, options_.backoffMaxMs);
        }
    }
}

}  // namespace ofdlink
