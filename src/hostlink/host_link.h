#pragma once
// The server side of the host frame protocol on the USB gadget serial port.
//
// Frame (both directions): 0x04, LEN (2 bytes LE), LEN payload bytes, CRC-16
// (CCITT-FALSE, LE) over the two LEN bytes and the payload.
// Request payload: code (2), then id (4) and data when at least 4 bytes follow.
// Answer payload: result code (2), id (4), data; when id and data exceed 4096
// bytes the answer is the code alone with its low byte replaced by 0x0B.
// A lone ENQ (0x05) between frames repeats the last answer.
//
// The link answers the identity commands 0x131-0x133 itself and hands every
// other command to the core loop through the transaction queue.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "core/core_queue.h"
#include "core/core_transaction.h"

class HostLink {
public:
    static constexpr std::uint8_t kStart = 0x04;
    static constexpr std::uint8_t kEnq = 0x05;
    static constexpr std::size_t kMinLen = 2;
    static constexpr std::size_t kMaxLen = 8192;
    static constexpr std::size_t kMaxAcceptedLen = 2048;
    static constexpr std::size_t kMaxAnswerBody = 4096;  // id + data
    static constexpr int kBaud = 115200;
    static constexpr int kUsbPollMs = 500;
    // The link sleeps on the port until input comes. The USB controller's
    // state is followed by its notifications; where none come (older
    // kernels, the virtual register's state file) it is looked at this often
    // while the link waits.
    static constexpr int kUsbLookMs = 500;
    // Pause after the port reports a hang-up without input, which poll would
    // otherwise report again at once.
    static constexpr int kHangUpPauseMs = 10;
    static constexpr int kBeforeAnswerMs = 10;
    static constexpr int kBeforeErrorAnswerMs = 20;
    // Once a start byte has come, the rest of the frame may follow in pieces
    // (a USB host sends 64-byte packets): the link waits for the next piece
    // at most kFramePieceWaitMs, and for the whole frame at most kFrameWaitMs,
    // before it answers that the frame is incomplete.
    static constexpr int kFramePieceWaitMs = 100;
    static constexpr int kFrameWaitMs = 1000;
    // After a frame is refused (267) the link throws input away until the
    // line has been quiet this long, and only then answers: the rest of a
    // refused frame is data a host application may have taken from anyone
    // (a customer's contact, a marking code) and can hold whole frames of
    // its own, which must never run. Longer than kFramePieceWaitMs, so a
    // pause between two pieces of the refused frame does not end the discard.
    // A host that waits for the 267 before its next frame loses nothing.
    static constexpr int kRefusedFrameQuietMs = 250;
    static_assert(kRefusedFrameQuietMs > kFramePieceWaitMs);

    // One wait of the discard: waits at most `waitMs` for input and throws
    // away what came; the count of bytes, 0 when nothing came in time,
    // negative when the line failed.
    using DiscardRead = std::function<int(int waitMs)>;
    // Discards until one wait of `quietMs` sees nothing (or the line fails).
    // Returns the count of bytes thrown away.
    static std::size_t discardUntilQuiet(const DiscardRead& read, int quietMs);

    explicit HostLink(std::string path);
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    bool open();
    void close();
    bool isOpen() const { return fd_.has_value(); }
    // Serves until requestStop(); waits for USB configuration first and after
    // every loss of it.
    void run();
    void requestStop() {
        stop_ = true;
        stopWake_.signal();
    }

    // Reads one request; 0 or an error code (264, 265, 267, 506).
    rc::Code receive(CoreTransaction& t);
    // Answers the identity commands itself, queues everything else.
    bool handle(const CoreTransaction& t, CoreApiResult& out);
    // Writes the answer frame and remembers it for ENQ.
    void send(const CoreApiResult& r);

    // Without a core loop ("-s" mode) commands the link does not answer itself
    // get 266 at once instead of waiting for ever in the queue.
    void setAnswerQueuedLocally(bool on) { answerLocally_ = on; }

    const CoreApiResult& lastAnswer() const { return lastAnswer_; }

    // Frame helpers, shared with tests and tools.
    static Bytes buildFrame(BytesView payload);
    static Bytes answerPayload(const CoreApiResult& r);

private:
    // Discards the rest of a refused frame (see kRefusedFrameQuietMs).
    rc::Code refuseFrame(int fd);
    CoreApiResult identityModel() const;
    CoreApiResult identityDevice() const;

    std::string path_;
    std::optional<int> fd_;
    CoreQueue* queue_;  // owned
    std::atomic<bool> stop_{false};
    queue_detail::WakePipe stopWake_;  // ends the link's waits on a stop
    CoreApiResult lastAnswer_{rc::NoAnswerYet};
    bool answerLocally_ = false;
};
