/*
 * Writes files so that a power cut or a failing step never passes for success. Both writers carry
 * one ok flag through their steps: once it is false the later writes and syncs are skipped, but
 * the descriptor is still closed. Before each step the fault hook is asked, so a test can make
 * that step fail; the hook is shared by the whole process and guarded by a mutex.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform::durable {
namespace {

constexpr mode_t kEveryoneMode = 0644;
constexpr mode_t kOwnerOnlyMode = 0600;

std::mutex gHookMutex;
FaultHook gHook;

// The hook runs with gHookMutex held, so it must not call setFaultHook or start a durable write
// itself: the mutex is not recursive. EIO is set so that a simulated fault leaves the errno of a
// real one.
bool faulted(Step step, const std::string& path) {
    std::lock_guard lk(gHookMutex);
    if (gHook && gHook(step, path)) {
        errno = EIO;
        return true;
    }
    return false;
}

// pwrite may take less than it was given, so the loop goes on from what is done: 10 bytes at
// offset 4, of which 6 are taken, continue with 4 bytes at offset 10. A result of 0 counts as
// failure, otherwise the loop could spin.
bool writeAllAt(int fd, std::string_view data, std::size_t offset) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t r = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool syncFd(int fd) {
    if (::fsync(fd) == 0) return true;
    // Device files such as the EEPROM have nothing to sync.
    return errno == EINVAL || errno == EROFS;
}

// Closes and reports the close: on some file systems a failed write shows
// only there.
bool closeFd(int fd, const std::string& path) {
    // The descriptor is closed even when the hook reports a fault, so simulated failures leak
    // nothing.
    const bool hookFailed = faulted(Step::Close, path);
    const bool closed = ::close(fd) == 0;
    return closed && !hookFailed;
}

// "/nv/a" gives "/nv", "/a" gives "/" and a bare "a" gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void setFaultHook(FaultHook hook) {
    std::lock_guard lk(gHookMutex);
    gHook = std::move(hook);
}

bool replaceFile(const std::string& path, std::string_view content, Access access) {
    const std::string tmp = path + ".new";
    const mode_t mode = access == Access::OwnerOnly ? kOwnerOnlyMode : kEveryoneMode;
    const int fd = faulted(Step::Open, path) ? -1 : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // A temporary file left by a crash keeps its old mode through O_TRUNC.
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && !faulted(Step::Write, path) && writeAllAt(fd, content, 0);
    // The data must be on disk before the rename, or a power cut could leave the new name on an
    // empty file. Unlike syncFd, this accepts no error.
    ok = ok && !faulted(Step::Sync, path) && ::fsync(fd) == 0;
    // closeFd stands first so that && cannot skip it after an earlier failure.
    ok = closeFd(fd, path) && ok;
    ok = ok && !faulted(Step::Rename, path) && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename is durable only once the folder is.
    const std::string dir = folderOf(path);
    const int dfd = faulted(Step::DirSync, path) ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    const bool synced = ::fsync(dfd) == 0;
    ::close(dfd);
    return synced;
}

bool writeInPlace(const std::string& path, std::size_t offset, std::string_view content) {
    // Without O_TRUNC the bytes outside the written range stay as they are.
    const int fd = faulted(Step::Open, path) ? -1 : ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = !faulted(Step::Write, path) && writeAllAt(fd, content, offset);
    ok = ok && !faulted(Step::Sync, path) && syncFd(fd);
    return closeFd(fd, path) && ok;
}

}  // namespace platform::durable
