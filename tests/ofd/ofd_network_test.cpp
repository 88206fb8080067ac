// The virtual OFD is a network server: ofd-sim and the OFD inside
// "fiscal-sim --ofd" face whatever reaches their port. Idle connections are
// limited, so the register keeps its descriptors (a login never fails for
// want of one); a storage number that is no storage number (a path, HTML,
// bytes that are not UTF-8) is refused before it becomes a folder, a JSON
// text or a line of index.html; floods of small frames and garbage end
// their own connection only.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/cashiers.h"
#include "config/config_commands.h"
#include "base/result_codes.h"
#include "fs/fs_sign.h"
#include "fs/fs_tlv.h"
#include "ofd/ofd_wire.h"
#include "support/sim_runner.h"
#include "support/temp_dir.h"

namespace {

namespace R = ofdwire::result;
namespace tlv = fssim::tlv;
namespace fsys = std::filesystem;

const Bytes kFsKey(32, '\x33');
// Above the OFD's limit of 16 by enough to show a bound; the bench script
// (bench/hostile_ofd.sh) runs thousands for minutes.
constexpr int kIdleConnections = 48;

Bytes message(const Bytes& number, std::uint32_t doc) {
    const Bytes content = tlv::u32(1012, 1767225600 + doc) + tlv::u32(1040, doc) + tlv::vln(1020, 100) +
                          tlv::byte(1054, 1);
    ofdwire::Message m{number, doc, content + tlv::make(1077, fssim::fiscalSignTlvValue(kFsKey, content))};
    return ofdwire::makeFrame(ofdwire::kind::kDocument, ofdwire::makeMessage(m));
}

int connectTo(const std::string& hostPort) {
    const auto colon = hostPort.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &a.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends one frame and reads the ticket; its result, or -1 when the
// connection ended without one.
int ticketFor(const std::string& hostPort, const Bytes& frame) {
    const int fd = connectTo(hostPort);
    if (fd < 0) return -1;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // Nothing more comes: a frame left incomplete ends the connection now.
    ::shutdown(fd, SHUT_WR);
    ofdwire::FrameReader reader;
    char buf[4096];
    int result = -1;
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reader.push(BytesView(buf, static_cast<std::size_t>(n)));
        std::uint8_t kind = 0;
        Bytes payload;
        ofdwire::Ticket t;
        if (reader.next(kind, payload) == ofdwire::FrameReader::Status::complete &&
            ofdwire::decodeTicket(payload, t)) {
            result = t.result;
            break;
        }
    }
    ::close(fd);
    return result;
}

std::size_t openDescriptors(pid_t pid) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fsys::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
    return n;
}

// ofd-sim as a child process on DIR, with every storage's key kFsKey.
class OfdProcess {
public:
    explicit OfdProcess(const std::string& dir) {
        pid_ = testsupport::spawnProgram(testsupport::builtProgram("ofd-sim"),
                                         {"--dir", dir, "--listen", "127.0.0.1:0", "--fs-key", toHex(kFsKey)}, out_);
        std::string line;
        char c = 0;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        const std::string ready = "ofd-sim ready: ";
        if (line.rfind(ready, 0) == 0) address_ = line.substr(ready.size());
    }
    ~OfdProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }
    const std::string& address() const { return address_; }
    bool alive() const { return ::kill(pid_, 0) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string address_;
};

}  // namespace

TEST(OfdNetwork, AStorageNumberIsNeverAPathHtmlOrBrokenText) {
    testsupport::TempDir root;
    const std::string dir = (root / "ofd").string();
    OfdProcess ofd(dir);
    ASSERT_FALSE(ofd.address().empty());
    struct Case {
        const char* name;
        Bytes number;  // 16 bytes, as the message carries it
    } cases[] = {
        {"a path out of the folder", Bytes("../evil\"<b>x    ")},
        {"markup", Bytes("<script>\"'&     ")},
        {"not UTF-8", Bytes("\xff\xfe\x80" "9999078900000")},
        {"no digits", Bytes(16, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ticketFor(ofd.address(), message(c.number, 1)), R::kUnknownStorage);
        EXPECT_TRUE(ofd.alive());
    }
    EXPECT_FALSE(fsys::exists(root / "evil\"<b>x"));
    // A storage number of the storage's own form is kept, and the index
    // carries no markup from outside.
    EXPECT_EQ(ticketFor(ofd.address(), message("9999078900000001", 1)), R::kAccepted);
    std::ifstream in(dir + "/index.html");
    std::stringstream html;
    html << in.rdbuf();
    EXPECT_EQ(html.str().find("<script>"), std::string::npos);
    EXPECT_NE(html.str().find("9999078900000001"), std::string::npos);
}

// Many small frames in one stream are each answered, and the connection's
// buffer never holds more than one frame; garbage and an oversized length
// end their own connection only.
TEST(OfdNetwork, FloodsAndGarbageEndTheirOwnConnectionOnly) {
    testsupport::TempDir root;
    OfdProcess ofd((root / "ofd").string());
    ASSERT_FALSE(ofd.address().empty());
    const int fd = connectTo(ofd.address());
    ASSERT_GE(fd, 0);
    // 200 messages written at once: 200 tickets come back.
    Bytes burst;
    constexpr int kBurst = 200;
    for (int i = 0; i < kBurst; ++i) burst += ofdwire::makeFrame(ofdwire::kind::kDocument, Bytes(1, 'x'));
    ASSERT_EQ(::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL), static_cast<ssize_t>(burst.size()));
    ofdwire::FrameReader reader;
    int tickets = 0;
    char buf[4096];
    while (tickets < kBurst) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reader.push(BytesView(buf, static_cast<std::size_t>(n)));
        std::uint8_t kind = 0;
        Bytes payload;
        while (reader.next(kind, payload) == ofdwire::FrameReader::Status::complete) ++tickets;
    }
    ::close(fd);
    EXPECT_EQ(tickets, kBurst);
    for (const Bytes& garbage : {Bytes("GET / HTTP/1.0\r\n\r\n"), Bytes("OF\x01\xff\xff", 5)}) {
        EXPECT_EQ(ticketFor(ofd.address(), garbage), -1);
        EXPECT_TRUE(ofd.alive());
    }
    EXPECT_EQ(ticketFor(ofd.address(), message("9999078900000001", 1)), R::kAccepted);
}

// Idle connections to the OFD inside fiscal-sim take a bounded number of
// the register's descriptors; its logins and its own files go on working.
TEST(OfdNetwork, IdleConnectionsLeaveTheRegisterItsDescriptors) {
    testsupport::SimRunner sim({"--fast", "--ofd"});
    const std::string out = sim.output();
    const std::string mark = "fiscal-sim ofd: ";
    const auto at = out.find(mark);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string address = out.substr(at + mark.size(), out.find(',', at) - at - mark.size());
    const std::size_t before = openDescriptors(sim.pid());
    std::vector<int> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        const int fd = connectTo(address);
        if (fd >= 0) idle.push_back(fd);
    }

    // The register answers while they stay open (its answers are a barrier:
    // every connection made before has been accepted or refused by now, as
    // the OFD's loop takes them in order).
    const Bytes login = Bytes(1, char(config::kAdminCashier)) + Bytes("\x1e\x00\x00\x00", 4);
    EXPECT_EQ(sim.client().exec(config::cmd::ReadFrSetting, login + Bytes(1, '\x01')).code, rc::Ok);
    EXPECT_EQ(sim.client().exec(0x30).code, rc::Ok);
    EXPECT_LT(openDescriptors(sim.pid()), before + kIdleConnections / 2);
    for (int fd : idle) ::close(fd);
}
