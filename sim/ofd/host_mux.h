#pragma once
// Several host programs on the register's one host line, exchange by
// exchange: a request frame from one client goes to the register, and no
// other client's request goes until its answer frame has come back and gone
// to that client. The register only ever answers requests, so every answer
// belongs to the last request sent. ENQ (repeat the last answer) is answered
// here with the client's own last answer: the register's last answer may
// have been another client's. Clients are served in turn, each with bounded
// buffers both ways, and nothing waits for a client to read: one that stops
// reading loses its own answers, never the others' line.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/bytes.h"

namespace ofdsim {

class HostMux {
public:
    // `registerFd`: the master whose slave is the register's host port;
    // `clientFds`: masters whose slaves the host programs open.
    HostMux(int registerFd, std::vector<int> clientFds);
    ~HostMux();
    HostMux(const HostMux&) = delete;
    HostMux& operator=(const HostMux&) = delete;

private:
    struct Client {
        int fd = -1;
        Bytes input;       // bounded: a full one is not read on
        Bytes output;      // bounded: what does not fit is dropped
        Bytes lastAnswer;
        std::chrono::steady_clock::time_point lastByte;
    };
    void loop();
    void routeAnswers();
    void dispatch(std::chrono::steady_clock::time_point now);
    void queueFor(Client& c, BytesView bytes);
    // Takes the next whole request (or stray bytes) of client `i`; empty when none yet.
    Bytes nextUnit(Client& c, bool& expectAnswer);

    int register_;
    std::vector<Client> clients_;
    Bytes answer_;
    Bytes toRegister_;      // the unit on its way to the register
    int owner_ = -1;        // client whose answer is awaited, -1 when none
    int lastSender_ = 0;    // client whose bytes went to the register last
    std::chrono::steady_clock::time_point sentAt_;
    std::size_t turn_ = 0;  // round robin between clients
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace ofdsim
