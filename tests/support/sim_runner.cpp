/*
 * Starts programs with their standard output on a pipe, and keeps one fiscal-sim process under
 * control for a test. start() spawns the child, reads the pipe itself until the ready line is
 * complete, then hands the reading end to a drain thread that appends to out_ under outMutex_.
 * Ending goes in a fixed order: drop the client, signal, reap the child in waitChild(), then join
 * the thread and close the pipe in stopDrain(). A pid_ above zero means there is a child still to
 * be reaped.
 */
#include "support/sim_runner.h"

#include "support/sanitizer_reports.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

int statusToExit(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args, int& outFd) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of other children; a stray copy of the writing end would hold
    // back end of file. The copy made by dup2 does not carry the flag, so the child keeps its
    // standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    std::vector<std::string> store;
    store.push_back(program);
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Owns the strings behind envp(), so it has to live until posix_spawn() has returned.
    ChildEnvironment env;
    const int err = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), env.envp());
    // The parent's writing end is closed on success and failure alike: while it is open, the
    // reader never sees end of file.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(err));
    }
    outFd = fds[0];
    return pid;
}
std::string builtProgram(const std::string& name) {
    const auto list = buildDir() / "test-programs.txt";
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || line.compare(0, eq, name) != 0 || eq != name.size()) continue;
        const std::string path = line.substr(eq + 1);
        // A listed program whose file does not exist ends in the same exception as one that is not
        // listed.
        if (!std::filesystem::exists(path)) break;
        return path;
    }
    throw std::runtime_error("program " + name + " not built, or not listed in " + list.string());
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args) {
    ProgramRun run;
    int fd = -1;
    const pid_t pid = spawnProgram(program, args, fd);
    char buf[4096];
    // Read to end of file before waiting: a child with more output than the pipe holds would block
    // in write and never exit.
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            run.out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = statusToExit(status);
    expectNoSanitizerReport(program);
    return run;
}

SimRunner::SimRunner(std::vector<std::string> extraArgs)
    : tmp_(std::make_unique<TempDir>()), dir_(tmp_->str()), args_(std::move(extraArgs)) {
    start();
}

SimRunner::SimRunner(const std::string& dir, std::vector<std::string> extraArgs)
    : dir_(dir), args_(std::move(extraArgs)) {
    start();
}

// stopDrain() is called again after kill9() because a restart that failed before the ready line
// leaves no child but an open pipe. When there is nothing left to do, it does nothing.
SimRunner::~SimRunner() {
    client_.reset();
    if (pid_ > 0) kill9();
    stopDrain();
}

void SimRunner::start() {
    // Unpaced lines: verdicts must not wait for the board's baud rates.
    std::vector<std::string> args = {"--dir", dir_, "--fast"};
    args.insert(args.end(), args_.begin(), args_.end());
    // Tests start from a register without identity unless they ask for one.
    if (std::find(args_.begin(), args_.end(), "--serial") == args_.end()) {
        args.push_back("--serial");
        args.push_back("none");
    }
    {
        std::lock_guard lk(outMutex_);
        out_.clear();
    }
    pid_ = spawnProgram(builtProgram("fiscal-sim"), args, outFd_);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    std::string seen;
    char buf[1024];
    // The newline is required too, since a read can end in the middle of the ready line.
    while (seen.find("fiscal-sim ready") == std::string::npos ||
           seen.find('\n', seen.find("fiscal-sim ready")) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{outFd_, POLLIN, 0};
        if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) < 0) {
            kill9();
            throw std::runtime_error("fiscal-sim on " + dir_ + " did not report ready; output: " + seen);
        }
        // A poll that timed out has no events set; the next pass finds no time left and gives up.
        if (!(pfd.revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n <= 0) {
            const int code = waitChild();
            throw std::runtime_error("fiscal-sim on " + dir_ + " ended (status " + std::to_string(code) +
                                     ") before ready; output: " + seen);
        }
        seen.append(buf, static_cast<std::size_t>(n));
    }
    {
        // Puts the start-up lines into out_ before the thread exists, so output() begins with
        // them.
        std::lock_guard lk(outMutex_);
        out_ = seen;
    }
    // Keep reading so the child never blocks on a full pipe.
    drain_ = std::thread([this, fd = outFd_] {
        char b[4096];
        for (;;) {
            // Reads outside the lock, so output() need not wait while the child is silent.
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n > 0) {
                std::lock_guard lk(outMutex_);
                out_.append(b, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    });
}

// Call only after the child has ended: the thread leaves its loop at end of file, so the join
// would otherwise hang. The descriptor is closed after the join because the thread still reads
// from it.
void SimRunner::stopDrain() {
    if (drain_.joinable()) drain_.join();
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
}

int SimRunner::waitChild() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared at once, so that no later signal goes to a process number the system may have
    // reused.
    pid_ = -1;
    // Stopped, killed or ended by itself: whatever it reported fails the test.
    expectNoSanitizerReport("fiscal-sim on " + dir_);
    return statusToExit(status);
}

// stop() and kill9() destroy the client, so a reference obtained earlier must not be used after
// either, or after restart().
hostclient::HostClient& SimRunner::client() {
    if (!client_) client_ = std::make_unique<hostclient::HostClient>(hostPort());
    return *client_;
}

bool SimRunner::setPrinter(const std::string& state) {
    const std::string ctl = dir_ + "/printer.ctl";
    {
        // Written under another name and renamed, so the printer never reads half a word. The
        // inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(ctl + ".new", std::ios::trunc);
        out << state << '\n';
    }
    std::rename((ctl + ".new").c_str(), ctl.c_str());
    // The printer reads its control file every 100 ms and answers with the
    // state in force; a loaded machine may take much longer than that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(dir_ + "/printer.state");
        std::string word;
        // A missing or empty state file just means another try. Only the first word is compared,
        // so `state` must be a single word.
        if (in >> word && word == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int SimRunner::stop() {
    client_.reset();
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const int code = waitChild();
    stopDrain();
    return code;
}

void SimRunner::kill9() {
    client_.reset();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitChild();
    stopDrain();
    // A killed register cannot take its host links away, and their
    // pseudo-terminals go to the next program that asks: a test's register
    // started meanwhile, whose commands a host still reconnecting here (a
    // transport that outlives the kill) would then answer.
    std::error_code ec;
    for (const char* link : {"/host", "/host-ofd"}) std::filesystem::remove(dir_ + link, ec);
}

void SimRunner::restart(std::optional<std::vector<std::string>> extraArgs) {
    if (pid_ > 0) stop();
    // An empty list replaces the earlier arguments, while nullopt keeps them. start() adds its own
    // defaults to a copy, so args_ holds only what the test gave.
    if (extraArgs) args_ = std::move(*extraArgs);
    start();
}

std::string SimRunner::output() {
    std::lock_guard lk(outMutex_);
    return out_;
}

}  // namespace testsupport
