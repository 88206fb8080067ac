#include "core/core_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace queue_detail {

WakePipe::WakePipe() {
    int fds[2];
    // Without a pipe (no descriptors left) wait() is a plain sleep of
    // maxWait: the old polling, slower but sound.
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
    pollfd p{read_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(maxWait.count())) <= 0) return false;
    char buf[64];
    while (::read(read_, buf, sizeof buf) > 0) {
    }
    return true;
}

}  // namespace queue_detail
