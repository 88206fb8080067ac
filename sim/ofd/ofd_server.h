#pragma once
// The virtual OFD: takes the storage's messages over TCP (framing of
// ofd_wire.h), checks them as an operator would (storage known, fiscal sign
// right, document numbers in sequence), answers each with a ticket signed
// with its own key, and keeps what it received as files a user can read:
// DIR/<storage number>/<document number>.json and DIR/index.html.
//
// Faults are switched while it runs by the control file DIR/ofd.ctl, read
// about every 20 ms and then deleted:
//   down on|off            connections are closed as soon as they are made
//   delay MS               the ticket leaves MS milliseconds after the message (0 ends it)
//   refuse once|on|off     messages get an error ticket (result 5) and are not kept
//   drop once|on|off       the message is kept, half of its ticket is sent, the connection closed
//   duplicate once|on|off  every ticket is sent twice
//   clear                  ends every fault

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "ofd/ofd_control.h"
#include "ofd/ofd_wire.h"

namespace ofdsim {

struct OfdOptions {
    std::string dir;                         // received documents and the control file
    Bytes ofdKey = ofdwire::defaultOfdKey(); // signs the tickets
    Bytes anyFsKey;                          // fiscal key of every storage (empty: none)
    std::map<std::string, Bytes> fsKeys;     // fiscal key by storage number (trimmed)
    std::vector<std::string> fsDirs;         // storage folders whose fs-state.json names number and key
};

class OfdServer {
public:
    explicit OfdServer(OfdOptions options);
    ~OfdServer();
    OfdServer(const OfdServer&) = delete;
    OfdServer& operator=(const OfdServer&) = delete;

    // Binds "HOST:PORT" (port 0: the system chooses); false with a reason.
    bool listen(const std::string& hostPort, std::string& error);
    // "HOST:PORT" actually bound.
    std::string address() const { return address_; }
    // The warning owed when the OFD listens beyond loopback with the public
    // default key (anyone who reads the documentation can sign tickets);
    // empty when none is owed.
    std::string keyWarning() const;
    // Serves until `stop` becomes true.
    void serve(const std::atomic<bool>& stop);

    // The answer to one message (exposed for tests): the ticket, and whether
    // the message was new and has been kept.
    ofdwire::Ticket receive(BytesView message, bool& kept);

    std::string controlPath() const;

private:
    struct Received {
        std::uint32_t fiscalSign = 0;
        Bytes ticket;  // the encoded ticket, sent again for a repeated message
    };
    void pollControl();
    void connection(int fd, const std::atomic<bool>& stop);
    // Answers one message with its ticket; false when the connection ends.
    bool answer(int fd, BytesView payload, const std::atomic<bool>& stop);
    bool keyFor(const Bytes& fsNumber, Bytes& key) const;
    void loadKept();
    void keep(const ofdwire::Message& m, const ofdwire::Ticket& t, const std::string& kind);
    void writeIndex();

    OfdOptions options_;
    int listenFd_ = -1;
    std::string address_;
    std::mutex mutex_;  // faults_ and the kept documents: connections run on threads of their own
    OfdFaults faults_;
    std::map<std::string, std::map<std::uint32_t, Received>> received_;  // by storage number
    std::map<std::string, std::map<std::uint32_t, std::string>> summaries_;  // index rows
};

}  // namespace ofdsim
