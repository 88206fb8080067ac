/*
 * Runs a TCP server that takes signed documents, checks and keeps them, and answers with tickets.
 * After a successful listen(), serve() reads control lines and accepts connections, giving each
 * one it takes a thread that passes whole document frames through answer() to receive(). There the
 * storage's key is found, the signature and the document number are checked, and an accepted
 * document is written as JSON and listed in an HTML index. The faults and the records of kept
 * documents are shared between threads under mutex_.
 */
#include "ofd/ofd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "base/cp866.h"
#include "fs/fs_sign.h"
#include "fs/fs_state.h"
#include "fs/fs_tlv.h"
#include "sandbox/control_file.h"

namespace ofdsim {
namespace {

namespace fsp = std::filesystem;
using json = nlohmann::json;
namespace R = ofdwire::result;

// The wait of one poll, so the accept loop and idle connections look at the stop flag and the
// faults about fifty times a second. It is also the step in which a delayed ticket waits.
constexpr int kPollMs = 20;
constexpr std::size_t kReadChunk = 4096;
constexpr int kBacklog = 8;
// A network server inside the register's process: connections are few and
// short (one transport, one document at a time), so a small limit leaves
// the register its own descriptors whatever the network does, and a
// connection that sends no whole message for a while is closed.
constexpr std::size_t kMaxConnections = 16;
constexpr auto kIdleTimeout = std::chrono::seconds(30);

// Requisites read as text, as Unix time and as nested TLVs when the OFD
// shows a document; everything else is shown as a number (up to 8 bytes) and in hex.
const std::set<std::uint16_t> kTextTags{1008, 1009, 1013, 1017, 1018, 1021, 1030, 1036, 1037, 1041, 1046, 1048,
                                         1060, 1117, 1187, 1192, 1197, 1203, 1227, 1228};
const std::set<std::uint16_t> kTimeTags{1012, 1098};
const std::set<std::uint16_t> kNestedTags{1059, 1084, 1129, 1130, 1131, 1132, 1133, 1145, 1146, 1157, 1174, 1194,
                                           1223, 1224, 1232, 1233, 1260};

// Drops blanks and zero bytes from the end but only blanks from the front. Storage numbers go
// through here before they are compared or used as map keys, so padding does not make two storages
// out of one.
std::string trimmedText(BytesView b) {
    std::string s(b);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    std::size_t a = 0;
    while (a < s.size() && s[a] == ' ') ++a;
    return s.substr(a);
}

// Turns records into a JSON array, calling itself for nested ones. Every entry keeps its tag and
// hex, so a value that fits no readable form is still shown whole; bytes that do not parse as
// records give an empty array.
json decodeTlvs(BytesView raw) {
    json out = json::array();
    std::vector<fssim::tlv::Record> recs;
    if (!fssim::tlv::parse(raw, recs)) return out;
    for (const auto& r : recs) {
        json e{{"tag", r.tag}, {"hex", toHex(r.value)}};
        std::vector<fssim::tlv::Record> inner;
        // A nested tag whose value does not parse as records falls through to the forms below
        // instead of being lost.
        if (kNestedTags.count(r.tag) && fssim::tlv::parse(r.value, inner)) e["tlvs"] = decodeTlvs(r.value);
        else if (kTextTags.count(r.tag)) e["text"] = cp866::toUtf8(trimmedText(r.value));
        else if (kTimeTags.count(r.tag) && r.value.size() == 4) {
            const std::time_t t = le::get32(r.value, 0);
            char buf[32];
            std::tm tm{};
            localtime_r(&t, &tm);
            std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
            e["time"] = buf;
            e["value"] = static_cast<std::uint32_t>(t);
        } else if (r.value.size() <= 8) {
            std::uint64_t v = 0;
            // Goes from the last byte to the first because the lowest byte comes first: 39 30
            // gives 0x3039, which is 12345.
            for (std::size_t i = r.value.size(); i > 0; --i) v = (v << 8) | static_cast<std::uint8_t>(r.value[i - 1]);
            e["value"] = v;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// What a document is, from the requisites only a kind of document carries.
std::string kindOf(BytesView tlvs) {
    std::vector<fssim::tlv::Record> recs;
    // The result is not looked at: after a failed parse the records read before the bad one stay
    // in the list, and the kind is judged from those.
    fssim::tlv::parse(tlvs, recs);
    auto has = [&](std::uint16_t t) { return fssim::tlv::find(recs, t) != nullptr; };
    // The order of these tests decides when a document carries several of the tags: one with both
    // 1205 and 1062 is a re-registration, not a registration.
    if (has(1054)) return has(1173) || has(1174) ? "correction receipt" : "receipt";
    if (has(1111)) return "shift close";
    if (has(1205)) return "re-registration";
    if (has(1062)) return "registration";
    if (has(1050)) return "shift open";
    if (has(1097)) return "calculation report";
    if (has(1157)) return "fiscal close";
    return "document";
}

// Safe in text and in quoted attribute values alike.
std::string htmlEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '&') o += "&amp;";
        else if (c == '"') o += "&quot;";
        else if (c == '\'') o += "&#39;";
        else o += c;
    }
    return o;
}

// A storage number as the storage writes it: decimal digits, at most the
// field's 16 (blanks around them trimmed). It names a folder and goes into
// the kept JSON and the index, so nothing else is taken.
bool isStorageNumber(const std::string& number) {
    return !number.empty() && number.size() <= ofdwire::kFsNumberSize &&
           number.find_first_not_of("0123456789") == std::string::npos;
}

std::string indexRow(const std::string& number, const std::string& file, std::uint32_t doc, const std::string& kind,
                     const std::string& when, const std::string& total, const std::string& sign) {
    return "<tr><td><a href=\"" + htmlEscape(number + "/" + file) + "\">" + std::to_string(doc) + "</a></td><td>" +
           htmlEscape(kind) + "</td><td>" + htmlEscape(when) + "</td><td>" + htmlEscape(total) + "</td><td>" +
           htmlEscape(sign) + "</td></tr>\n";
}

// Local time in five bytes: year, month, day, hour, minute. tm_year counts from 1900 and tm_mon
// from 0, so March 2025 (125 and 2) becomes 25 and 3.
Bytes nowDateTime() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return Bytes{static_cast<char>(tm.tm_year - 100), static_cast<char>(tm.tm_mon + 1), static_cast<char>(tm.tm_mday),
                 static_cast<char>(tm.tm_hour), static_cast<char>(tm.tm_min)};
}

bool sendAll(int fd, BytesView b) {
    std::size_t done = 0;
    while (done < b.size()) {
        // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL a peer that
        // has closed the connection would raise SIGPIPE, which by default ends the whole process;
        // this way it is just a failed send.
        const ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Takes one use of a fault: true when it applies to this message.
bool take(OfdFaults::Mode& m) {
    if (m == OfdFaults::Mode::off) return false;
    // A single use switches itself off here, so the caller must hold the mutex that guards the
    // faults, or two connections could both take it.
    if (m == OfdFaults::Mode::once) m = OfdFaults::Mode::off;
    return true;
}

}  // namespace

OfdServer::OfdServer(OfdOptions options) : options_(std::move(options)) {
    std::error_code ec;
    fsp::create_directories(options_.dir, ec);
    // Loaded before any connection is served, so a document accepted in an earlier run is
    // recognised when it is sent again, and numbering goes on from there.
    loadKept();
}

OfdServer::~OfdServer() {
    if (listenFd_ >= 0) ::close(listenFd_);
}

std::string OfdServer::controlPath() const { return (fsp::path(options_.dir) / "ofd.ctl").string(); }

bool OfdServer::listen(const std::string& hostPort, std::string& error) {
    const auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) {
        error = "--listen takes HOST:PORT";
        return false;
    }
    const std::string host = hostPort.substr(0, colon);
    // Stays -1 when the text after the colon is no number, so the range test below refuses it
    // along with ports above 65535.
    int port = -1;
    try {
        port = std::stoi(hostPort.substr(colon + 1));
    } catch (...) {
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // An empty host, as in ":7777", means all IPv4 interfaces. Host names are not looked up;
    // inet_pton takes only dotted addresses.
    if (port < 0 || port > 65535 || inet_pton(AF_INET, host.empty() ? "0.0.0.0" : host.c_str(), &a.sin_addr) != 1) {
        error = "--listen takes an IPv4 address and a port: " + hostPort;
        return false;
    }
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, kBacklog) != 0) {
        error = "cannot listen on " + hostPort + ": " + std::strerror(errno);
        return false;
    }
    // With port 0 the system picks a free port, so the address is read back from the socket rather
    // than copied from the argument.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    address_ = std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
    return true;
}

std::string OfdServer::keyWarning() const {
    const bool loopback = address_.rfind("127.", 0) == 0;
    if (loopback || options_.ofdKey != ofdwire::defaultOfdKey()) return {};
    return "listening on " + address_ + " with the default OFD key, which is public: anyone who can reach it "
           "can forge tickets; give a listener beyond loopback its own key (--ofd-key, and ofd-key= of the storage)";
}

void OfdServer::pollControl() {
    const auto lines = sandbox::takeControlLines(controlPath());
    if (lines.empty()) return;
    // Held over the whole batch, so connections see the faults either before or after all of its
    // lines, not halfway through.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines) {
        std::string why;
        if (!applyOfdControl(line, faults_, why)) std::fprintf(stderr, "ofd-sim: %s\n", why.c_str());
    }
}

void OfdServer::serve(const std::atomic<bool>& stop) {
    struct Running {
        std::thread thread;
        // Shared with the thread and kept on the heap, because the entries of the vector move when
        // it grows or one is erased, while the thread still has to reach its flag.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Running> threads;
    while (!stop.load()) {
        pollControl();
        // Connections that ended are joined, so that a server running for
        // days does not pile up finished threads.
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A server that is down still accepts and then closes at once, so the client sees its
        // connection end instead of waiting in the backlog.
        bool down = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            down = faults_.down;
        }
        // Over the limit: closed at once, as an OFD that is busy; a
        // transport tries again later.
        if (down || threads.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads.push_back(Running{std::thread([this, fd, &stop, done] {
                                      connection(fd, stop);
                                      done->store(true);
                                  }),
                                  done});
    }
    // The threads use this object and the caller's stop flag by reference, so serve() must not
    // return before they have ended. They see the same flag and leave their loops by themselves.
    for (auto& t : threads) t.thread.join();
}

// Owns the descriptor: every way out of the loop ends at the close below.
void OfdServer::connection(int fd, const std::atomic<bool>& stop) {
    ofdwire::FrameReader reader;
    char buf[kReadChunk];
    auto lastMessage = std::chrono::steady_clock::now();
    bool open = true;
    while (open && !stop.load()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Going down also ends connections that are already open, not only new ones.
            if (faults_.down) break;
        }
        // Only an answered message moves this time on, so a client that sends a few bytes now and
        // then without finishing a frame is closed as well.
        if (std::chrono::steady_clock::now() - lastMessage > kIdleTimeout) break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r == 0) continue;
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Every whole frame is answered before more is read, so the reader
        // never holds more than one frame.
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, reader.room()), 0);
        if (n <= 0) break;
        reader.push(BytesView(buf, static_cast<std::size_t>(n)));
        for (;;) {
            std::uint8_t kind = 0;
            Bytes payload;
            const auto st = reader.next(kind, payload);
            if (st == ofdwire::FrameReader::Status::incomplete) break;
            // A broken frame or one of another kind gets no ticket; the connection just ends. The
            // kind is tested before answer(), so such a payload is never taken for a document.
            if (st == ofdwire::FrameReader::Status::broken || kind != ofdwire::kind::kDocument ||
                !answer(fd, payload, stop)) {
                open = false;
                break;
            }
            lastMessage = std::chrono::steady_clock::now();
        }
    }
    ::close(fd);
}

// Gets the ticket first and applies the faults to its delivery only. By then an accepted document
// is already kept, so a client that loses the ticket can send the document again and get the same
// one. False tells the caller to close the connection.
bool OfdServer::answer(int fd, BytesView payload, const std::atomic<bool>& stop) {
    bool drop = false, twice = false;
    bool kept = false;
    const ofdwire::Ticket t = receive(payload, kept);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (t.result == R::kAccepted) {
            drop = take(faults_.drop);
            // Drop goes first, and a message it hits does not use up a "duplicate once".
            twice = !drop && take(faults_.duplicate);
        }
    }
    // The delay is read as it runs: "delay 0" lets a waiting ticket go.
    for (int waited = 0; !stop.load(); waited += kPollMs) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The limit is checked before each sleep, so no delay means no wait, and other values
            // are rounded up to whole steps: 30 ms takes two sleeps, 40 ms. The lock is let go
            // before sleeping so that other connections and control lines go on.
            if (waited >= faults_.delayMs) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    const Bytes frame = ofdwire::makeFrame(ofdwire::kind::kTicket, ofdwire::encodeTicket(t));
    if (drop) {
        // Half a frame followed by the close looks to the client like a line cut in the middle of
        // the answer.
        sendAll(fd, BytesView(frame).substr(0, frame.size() / 2));
        return false;
    }
    return sendAll(fd, frame) && (!twice || sendAll(fd, frame));
}

// Looks for the key in order of precision: one given for this very number, then the state of a
// storage folder with the same number, then the key for any storage. A folder whose state is
// missing, unreadable or incomplete is passed over.
bool OfdServer::keyFor(const Bytes& fsNumber, Bytes& key) const {
    const std::string number = trimmedText(fsNumber);
    if (auto it = options_.fsKeys.find(number); it != options_.fsKeys.end()) {
        key = it->second;
        return true;
    }
    // A storage folder is read on every message: the storage may be made
    // after the OFD started, and keeps its key in its state.
    for (const auto& dir : options_.fsDirs) {
        std::ifstream in(fssim::statePath(dir));
        if (!in) continue;
        try {
            const json j = json::parse(in);
            Bytes n, k;
            if (fromHex(j.at("fsNumber").get<std::string>(), n) && trimmedText(n) == number &&
                fromHex(j.at("signKey").get<std::string>(), k)) {
                key = k;
                return true;
            }
        } catch (...) {
        }
    }
    if (!options_.anyFsKey.empty()) {
        key = options_.anyFsKey;
        return true;
    }
    return false;
}

ofdwire::Ticket OfdServer::receive(BytesView raw, bool& kept) {
    kept = false;
    ofdwire::Message m;
    Bytes content, signValue;
    const Bytes when = nowDateTime();
    // Without a readable message there may be no storage number, so the ticket carries up to the
    // first 16 raw bytes in its place and a fiscal sign of 0.
    if (!ofdwire::parseMessage(raw, m) || !ofdwire::splitSigned(m.tlvs, content, signValue))
        return ofdwire::makeTicket(options_.ofdKey, raw.substr(0, std::min(raw.size(), ofdwire::kFsNumberSize)),
                                   m.docNumber, 0, when, R::kMalformed);
    const std::uint32_t sign = ofdwire::signFromValue(signValue);
    auto ticket = [&](std::uint8_t result) {
        return ofdwire::makeTicket(options_.ofdKey, m.fsNumber, m.docNumber, sign, when, result);
    };
    Bytes key;
    // The number is tested before the key is looked up, because with a key for any storage the
    // lookup succeeds for every number, and this one becomes a folder name in keep().
    if (!isStorageNumber(trimmedText(m.fsNumber)) || !keyFor(m.fsNumber, key)) return ticket(R::kUnknownStorage);
    // The sign is computed anew over the content and compared whole, before the lock is taken and
    // before anything is stored.
    if (fssim::fiscalSignTlvValue(key, content) != signValue) return ticket(R::kBadFiscalSign);

    // Held to the end, through the writing of the files, so that two connections bringing the same
    // document cannot both find its number free.
    std::lock_guard<std::mutex> lock(mutex_);
    auto& docs = received_[trimmedText(m.fsNumber)];
    if (auto it = docs.find(m.docNumber); it != docs.end()) {
        // The same document again (its ticket was lost on the way): the
        // same ticket again, and nothing kept twice. Another document under
        // a number already taken is out of sequence.
        ofdwire::Ticket again;
        if (it->second.fiscalSign == sign && ofdwire::decodeTicket(it->second.ticket, again)) return again;
        return ticket(R::kOutOfSequence);
    }
    // Gaps are allowed, going back is not: with 1, 2 and 5 kept, 7 is taken and 3 is out of
    // sequence.
    if (!docs.empty() && m.docNumber < docs.rbegin()->first) return ticket(R::kOutOfSequence);
    // Comes after the checks above, so a "refuse once" waits for a document that would otherwise
    // be accepted. A refused one is not recorded and can be sent again under its number.
    if (take(faults_.refuse)) return ticket(R::kRefused);
    const ofdwire::Ticket t = ticket(R::kAccepted);
    docs[m.docNumber] = Received{sign, ofdwire::encodeTicket(t)};
    keep(m, t, kindOf(m.tlvs));
    kept = true;
    return t;
}

// Called with mutex_ held, since it changes summaries_ and writes the index that all connections
// share.
void OfdServer::keep(const ofdwire::Message& m, const ofdwire::Ticket& t, const std::string& kind) {
    const std::string number = trimmedText(m.fsNumber);
    const fsp::path folder = fsp::path(options_.dir) / number;
    std::error_code ec;
    fsp::create_directories(folder, ec);
    char name[32];
    // Padded to ten digits, enough for any 32-bit number, so files sort by document: 42 becomes
    // 0000000042.json.
    std::snprintf(name, sizeof name, "%010u.json", m.docNumber);
    const json tlvs = decodeTlvs(m.tlvs);
    std::string when, total;
    for (const auto& e : tlvs) {
        if (e["tag"] == 1012 && e.contains("time")) when = e["time"];
        if (e["tag"] == 1020 && e.contains("value")) {
            const auto k = e["value"].get<std::uint64_t>();
            // The total is counted in hundredths, and the zero is put in by hand: 12305 gives
            // "123.05", where plain joining would give "123.5".
            total = std::to_string(k / 100) + "." + (k % 100 < 10 ? "0" : "") + std::to_string(k % 100);
        }
    }
    Bytes content, signValue;
    ofdwire::splitSigned(m.tlvs, content, signValue);
    json doc{{"fsNumber", number},
             {"docNumber", m.docNumber},
             {"kind", kind},
             {"dateTime", when},
             {"total", total},
             {"fiscalSign", ofdwire::signFromValue(signValue)},
             {"ticket", toHex(ofdwire::encodeTicket(t))},
             {"ofdSign", toHex(t.ofdSign)},
             {"tlvs", tlvs}};
    std::string why;
    // Texts were made UTF-8 on the way in; replacing anything that is not
    // keeps a stray byte from ending the process (the register's, inside
    // fiscal-sim).
    if (!fssim::writeFileAtomically((folder / name).string(),
                                    doc.dump(1, ' ', false, json::error_handler_t::replace) + "\n", why))
        std::fprintf(stderr, "ofd-sim: %s\n", why.c_str());
    summaries_[number][m.docNumber] = indexRow(number, name, m.docNumber, kind, when, total, toHex(t.ofdSign));
    writeIndex();
}

// Rebuilds both maps from the JSON files that keep() wrote. A file that cannot be used is named on
// stderr and skipped, and the rest are still loaded. The files may come in any order; the maps put
// them in sequence.
void OfdServer::loadKept() {
    std::error_code ec;
    for (const auto& folder : fsp::directory_iterator(options_.dir, ec)) {
        if (!folder.is_directory()) continue;
        for (const auto& f : fsp::directory_iterator(folder.path(), ec)) {
            if (f.path().extension() != ".json") continue;
            try {
                std::ifstream in(f.path());
                const json j = json::parse(in);
                Bytes ticket;
                fromHex(j.at("ticket").get<std::string>(), ticket);
                const std::string number = j.at("fsNumber");
                // Caught just below like any parse error, so a number that is not all digits gets
                // into neither the maps nor the index links.
                if (!isStorageNumber(number)) throw std::runtime_error("not a storage number");
                const auto doc = j.at("docNumber").get<std::uint32_t>();
                received_[number][doc] = Received{j.at("fiscalSign").get<std::uint32_t>(), ticket};
                // Fields that are only shown may be missing and are left blank. The number, the
                // fiscal sign and the ticket are needed to answer a repeated document, so at()
                // throws without them.
                summaries_[number][doc] = indexRow(number, f.path().filename().string(), doc, j.value("kind", ""),
                                                   j.value("dateTime", ""), j.value("total", ""),
                                                   j.value("ofdSign", ""));
            } catch (...) {
                std::fprintf(stderr, "ofd-sim: %s is not a document this OFD kept\n", f.path().c_str());
            }
        }
    }
}

// Writes the whole page again from summaries_ after each kept document. Loading does not call it,
// so after a start the page on disk stays as it was until the next document is accepted.
void OfdServer::writeIndex() {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ofd-sim</title></head><body>\n"
        "<h1>Documents received by the virtual OFD</h1>\n";
    for (const auto& [number, rows] : summaries_) {
        html += "<h2>Storage " + htmlEscape(number) + " (" + std::to_string(rows.size()) + " documents)</h2>\n";
        html += "<table border=\"1\"><tr><th>FD</th><th>kind</th><th>date-time (1012)</th><th>total</th>"
                "<th>OFD sign</th></tr>\n";
        // Rows were escaped when indexRow() built them; escaping them again would show their tags
        // as text.
        for (const auto& [doc, row] : rows) html += row;
        html += "</table>\n";
    }
    html += "</body></html>\n";
    std::string why;
    fssim::writeFileAtomically((fsp::path(options_.dir) / "index.html").string(), html, why);
}

}  // namespace ofdsim
