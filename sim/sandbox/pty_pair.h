#pragma once
// Pseudo-terminal plumbing of the virtual register.

#include <atomic>
#include <string>
#include <thread>

namespace sandbox {

// A raw pseudo-terminal pair. The slave is held open by the pair itself, so
// the master never sees a hang-up when the program using the slave closes it
// and opens it again.
class PtyPair {
public:
    PtyPair();  // throws std::runtime_error on failure
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    // Replaces `link` by a symbolic link to the slave.
    void publishAt(const std::string& link) const;
    // Removes `link` if it still leads to this pair's slave. Once the pair is
    // gone its /dev/pts number goes to the next program that asks for a
    // pseudo-terminal, and a host reopening a link left behind would be
    // talking to that program.
    void unpublish(const std::string& link) const;
    // Throws away what was written to the master and not yet read at the
    // slave's end (a USB controller's reset loses its buffers).
    void flushToSlave() const;

private:
    int master_ = -1;
    int slaveHold_ = -1;
    std::string slavePath_;
};

// What a relay lets the host line's faults and trace do to the bytes between
// the register's end (A) and the host's end (B). Called on the relay's thread.
class RelayHooks {
public:
    virtual ~RelayHooks() = default;
    // At every turn of the loop: bytes due to the host now go to `toHost`;
    // returns B's descriptor from now on (a hang-up replaces it).
    virtual int turn(std::string& toHost) = 0;
    // Bytes the register wrote; what may go to the host now goes to `toHost`.
    virtual void fromRegister(const char* p, std::size_t n, std::string& toHost) = 0;
    // Bytes the host wrote; false when they are lost on the way.
    virtual bool fromHost(const char* p, std::size_t n) = 0;
    // The longest the relay may wait for input before its next turn.
    virtual int waitMs() const = 0;
};

// Copies bytes both ways between two masters on its own thread. Whatever is
// available is read and written on at once, so a frame written by one write
// arrives in one piece. Each direction is buffered on its own (bounded), so
// one side that stops reading never stops the other direction. With hooks,
// B's bytes pass through them.
class Relay {
public:
    Relay(int masterA, int masterB, RelayHooks* hooks = nullptr);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

private:
    void loop();
    int a_;
    int b_;
    RelayHooks* hooks_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Prepares DIR as the board's files: nv/, an erased 4096-byte EEPROM when
// there is none, and the USB controller's state "configured". True when the
// EEPROM was made now, that is, for a board fresh from the factory.
bool prepareDir(const std::string& dir);

}  // namespace sandbox
