/*
 * Starts the fs-sim program, reads the path of its line from its standard output and exchanges
 * storage frames over that path. The process class inherits the line handling, so a test calls
 * exchange on the process object itself. Its constructor does the whole start, and a failed step
 * leaves no pid or no descriptor, which running() reports as false.
 */
#pragma once
// Runs fs-sim as a child process on a pseudo-terminal it makes, and talks to
// it with storage frames over that line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fs/fs_msg.h"
#include "support/sanitizer_reports.h"
#include "support/sim_runner.h"
#include "support/temp_dir.h"

extern char** environ;

namespace fstest {

// Frames over a storage line (the slave side of a pseudo-terminal).
class FsLine {
public:
    FsLine() = default;
    explicit FsLine(const std::string& path) { open(path); }
    ~FsLine() { close(); }
    FsLine(const FsLine&) = delete;
    FsLine& operator=(const FsLine&) = delete;

    bool open(const std::string& path) {
        close();
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            // Raw mode stops the terminal layer from echoing, translating or holding back bytes
            // until a newline, which would spoil binary frames.
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
        return fd_ >= 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    // One exchange; nullopt when no whole answer came within `timeoutMs`.
    std::optional<FsRep> exchange(std::uint8_t code, const Bytes& data = {}, int timeoutMs = 3000) {
        const Bytes frame = fs::buildFrame(code, data);
        if (fd_ < 0 || write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return std::nullopt;
        return readFrame(timeoutMs);
    }

    std::optional<FsRep> readFrame(int timeoutMs, Bytes* noise = nullptr) {
        // The collector lives for one call, so a frame cut off by the deadline is dropped and the
        // next call starts afresh.
        fs::FrameCollector c;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // Waiting in 10 ms slices lets the loop check the deadline even when the line is
            // silent.
            if (poll(&p, 1, 10) <= 0) continue;
            if (!(p.revents & POLLIN)) return std::nullopt;
            char ch;
            // Reading single bytes leaves whatever follows the finished frame in the kernel for
            // the next call.
            if (read(fd_, &ch, 1) != 1) return std::nullopt;
            // started() is asked before the push, so the 0x04 test is what keeps a frame's first
            // byte out of the noise.
            if (!c.started() && noise && ch != 0x04) noise->push_back(ch);
            if (c.push(static_cast<std::uint8_t>(ch))) return FsRep(c.frame());
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
};

class FsSimProcess : public FsLine {
public:
    FsSimProcess(const std::string& dir, std::vector<std::string> opts = {}) {
        const std::string exe = testsupport::builtProgram("fs-sim");
        std::vector<std::string> args{exe, "--dir", dir, "--fast"};
        for (auto& o : opts) {
            args.push_back("--fs-opt");
            args.push_back(o);
        }
        std::vector<char*> argv;
        // These pointers lead into the strings of args, which must stay unchanged until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        testsupport::ChildEnvironment env;  // sanitizer reports to a file the harness checks
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), env.envp()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // The first line of its output is the line to use.
        std::string line;
        char ch;
        // The 5000 ms limit applies to each byte, not to the whole line.
        pollfd p{out[0], POLLIN, 0};
        while (line.size() < 256 && poll(&p, 1, 5000) > 0 && read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
        ::close(out[0]);
        path_ = line;
        if (!path_.empty()) open(path_);
    }
    ~FsSimProcess() {
        close();
        stop(SIGTERM);
    }
    FsSimProcess(const FsSimProcess&) = delete;
    FsSimProcess& operator=(const FsSimProcess&) = delete;

    bool running() const { return pid_ > 0 && fd() >= 0; }
    const std::string& path() const { return path_; }
    pid_t pid() const { return pid_; }

    void stop(int sig) {
        if (pid_ <= 0) return;
        kill(pid_, sig);
        int st = 0;
        waitpid(pid_, &st, 0);
        // Clearing the pid makes a second stop do nothing, so the destructor may follow an
        // explicit stop.
        pid_ = -1;
        testsupport::expectNoSanitizerReport("fs-sim");
    }

private:
    pid_t pid_ = -1;
    std::string path_;
};

}  // namespace fstest
