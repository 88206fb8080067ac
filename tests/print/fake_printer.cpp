/*
 * Plays a printer on the master side of a pseudo-terminal. The constructor makes the pty, links
 * the port path to its slave side and starts a thread in run(), which stores what it reads, looks
 * for status requests and writes back the scripted answers. The test thread sets those answers and
 * reads the stored bytes meanwhile, so one mutex guards the buffer, the scan position and both
 * answer sources.
 */
#include "fake_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "print/escpos.h"

namespace printtest {

FakePrinter::FakePrinter(const std::string& portPath) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("pty");
    const char* slave = ::ptsname(master_);
    if (!slave) throw std::runtime_error("ptsname");
    std::filesystem::create_directories(std::filesystem::path(portPath).parent_path());
    // create_symlink fails on an existing path, so a link left there goes first.
    std::filesystem::remove(portPath);
    std::filesystem::create_symlink(slave, portPath);
    thread_ = std::thread([this] { run(); });
}

FakePrinter::~FakePrinter() {
    // run() sees the flag after its 20 ms poll at the latest; joining before the close keeps it
    // off a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(master_);
}

void FakePrinter::answerWith(std::optional<unsigned char> b) {
    std::lock_guard lock(mu_);
    answer_ = b;
}

void FakePrinter::queueAnswers(std::initializer_list<std::optional<unsigned char>> answers) {
    std::lock_guard lock(mu_);
    queued_.insert(queued_.end(), answers.begin(), answers.end());
}

Bytes FakePrinter::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

void FakePrinter::clearReceived() {
    std::lock_guard lock(mu_);
    received_.clear();
    // The offset counts into received_, so the two are reset together.
    scanFrom_ = 0;
}

Bytes FakePrinter::waitFor(std::size_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (received_.size() >= n || std::chrono::steady_clock::now() > deadline) return received_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void FakePrinter::run() {
    char buf[4096];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            // No slave open at the moment (the driver re-opens its port).
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        int answers = 0;
        std::optional<unsigned char> reply;
        {
            std::lock_guard lock(mu_);
            received_.append(buf, static_cast<std::size_t>(n));
            for (;;) {
                // Searches the whole buffer from the last match, so a request split over two reads
                // is still found, and found once.
                const auto at = received_.find(escpos::kPaperStatus, scanFrom_);
                if (at == Bytes::npos) break;
                scanFrom_ = at + escpos::kPaperStatus.size();
                ++requests_;
                std::optional<unsigned char> a = answer_;
                if (!queued_.empty()) {
                    // A queued nullopt is used up as "no answer" and does not fall back to
                    // answer_.
                    a = queued_.front();
                    queued_.pop_front();
                }
                if (a) {
                    reply = a;
                    ++answers;
                }
            }
        }
        for (int i = 0; i < answers; ++i) {
            const char c = static_cast<char>(*reply);
            (void)!::write(master_, &c, 1);
        }
    }
}

}  // namespace printtest
