#include "core/core_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

namespace queue_detail {

WakePipe::WakePipe() {
    int fds[2];
    // Without a pipe (no descriptors left) wait() sleeps the old 20 ms
    // polling step: slower but sound.
    if (::pipe(fds) != 0) return;
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    read_ = fds[0];
    write_ = fds[1];
}

void WakePipe::signal() {
    if (write_ < 0) return;
    const char b = 1;
    // A full pipe already holds a signal: nothing is lost when this fails.
    while (::write(write_, &b, 1) < 0 && errno == EINTR) {
    }
}

bool WakePipe::wait(std::chrono::milliseconds maxWait) {
    if (read_ < 0) {
        // No pipe: the old polling step, never a wait without end.
        const auto step = std::chrono::milliseconds(kExecPollMs);
        std::this_thread::sleep_for(maxWait.count() < 0 ? step : std::min(maxWait, step));
        return true;
    }
    const auto limit = std::min<std::chrono::milliseconds::rep>(maxWait.count(), std::numeric_limits<int>::max());
    pollfd p{read_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, limit < 0 ? -1 : static_cast<int>(limit));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char buf[64];
    while (::read(read_, buf, sizeof buf) > 0) {
    }
    return true;
}

}  // namespace queue_detail
