#pragma once
// The host's OFD transport: carries the storage's messages from the register
// (storage commands 0x20-0x26, passed through unchanged) to an OFD speaking
// the framing of ofd_wire.h, and writes the OFD's tickets back.
//
// One document at a time: exchange status (0x20) and transport connection
// set (0x21), both skipped right after a document went through; message
// length (0x22); the message in parts (0x23); end of the
// reading (0x25); the message to the OFD; its ticket to the storage (0x26).
// Every failure between 0x22 and 0x25 cancels the reading (0x24), so that the
// storage is never left in the middle of one; after 0x25 the reading is over
// and the storage waits for a ticket, so a failure there cancels nothing (a
// cancel could end another transport's reading). Waits after failures are
// spread by a quarter either way, so that two transports on one register
// do not keep meeting. A message goes to the OFD once per
// reading; after a failure the next attempt reads it again from the storage.
//
// The storage is the only memory: the transport keeps nothing, so a kill at
// any moment, its own or the register's, loses nothing. A message the OFD
// got but whose ticket never reached the storage is simply sent again; the
// OFD answers a repeated document with the same ticket.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "hostclient/host_client.h"

namespace ofdlink {

struct TransportOptions {
    std::string port;              // the register's host port
    int registerTimeoutMs = 15000; // one command's answer
    std::string ofdAddress;        // HOST:PORT of the OFD
    int ofdTimeoutMs = 10000;      // the OFD's ticket after the message
    int backoffFirstMs = 100;      // first wait after a failure, doubled per failure in a row
    int backoffMaxMs = 10000;
    int attempts = 5;              // sync: failures in a row, with no document acknowledged by anyone, before giving up
    int idleMs = 1000;             // run: how often the exchange status is read when nothing is unsent
};

// Event outcomes a caller tells apart.
inline constexpr const char* kAcknowledged = "acknowledged";
inline constexpr const char* kRegisterUnreachable = "register unreachable";

struct Event {
    std::uint32_t document = 0;    // 0 when no document was being read
    std::string outcome;           // "acknowledged" or what failed
    std::string detail;
};

struct Report {
    unsigned acknowledged = 0;
    unsigned failures = 0;
    int unsent = -1;               // as last read from the storage; -1 when never read
    std::vector<Event> events;
};

class Transport {
public:
    explicit Transport(TransportOptions options);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Sends until nothing is unsent (true) or until `attempts` failures in a
    // row (false).
    bool sync(Report& report, const std::atomic<bool>& stop);
    // Keeps the storage's documents going to the OFD until `stop`.
    void run(Report& report, const std::atomic<bool>& stop, const std::function<void(const Event&)>& onEvent = {});

    // One step: reads the status and sends the first unsent document. 1 when
    // a document was acknowledged, 0 when nothing is unsent, -1 on failure
    // (an event says what failed).
    int step(Report& report);

private:
    struct Failure {
        std::string outcome, detail;
    };
    hostclient::Answer exec(std::uint16_t code, BytesView data = {});
    void cancelReading();
    bool ofdConnect(std::string& why);
    void ofdClose();
    bool ofdExchange(const Bytes& message, std::uint32_t document, const Bytes& fsNumber, Bytes& ticket,
                     std::string& why);
    void wait(int ms, const std::atomic<bool>& stop);
    int jittered(int ms);

    TransportOptions options_;
    std::unique_ptr<hostclient::HostClient> client_;
    int ofdFd_ = -1;
    bool streak_ = false;  // the last step acknowledged a document
    Bytes ofdBuffer_;
    std::minstd_rand random_{std::random_device{}()};
};

}  // namespace ofdlink
