#pragma once
// A scripted printer at the far end of a pseudo-terminal, linked into a
// sandbox as the board's printer port. It records every byte and answers the
// paper-status request with the byte the test chose, or not at all.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/bytes.h"

namespace printtest {

class FakePrinter {
public:
    // Creates the pty and links `portPath` to its slave side.
    explicit FakePrinter(const std::string& portPath);
    ~FakePrinter();
    FakePrinter(const FakePrinter&) = delete;
    FakePrinter& operator=(const FakePrinter&) = delete;

    // The answer to every following status request; nullopt = no answer.
    void answerWith(std::optional<unsigned char> b);
    // Answers for the next requests, in order; then falls back to answerWith.
    void queueAnswers(std::initializer_list<std::optional<unsigned char>> answers);

    // Everything received so far.
    Bytes received() const;
    void clearReceived();
    // Waits until at least `n` bytes arrived (or about 2 s passed).
    Bytes waitFor(std::size_t n) const;
    int statusRequests() const { return requests_.load(); }

private:
    void run();

    int master_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    Bytes received_;
    std::size_t scanFrom_ = 0;
    std::optional<unsigned char> answer_{0x00};
    std::deque<std::optional<unsigned char>> queued_;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace printtest
