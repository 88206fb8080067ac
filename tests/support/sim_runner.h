#pragma once
// Runs the built virtual register (fiscal-sim) as a child process on a
// directory, for integration tests:
//
//   testsupport::SimRunner sim;                 // fresh TempDir, normal start
//   auto a = sim.client().exec(0x133);          // connected host client
//   sim.restart();                              // same DIR, new process
//   EXPECT_EQ(sim.stop(), 0);                   // SIGTERM, exit status
//
// A new directory starts without identity ("--serial none") unless the
// extra arguments hold "--serial".
//
// Construction waits for the ready line (generous time-out) and throws
// std::runtime_error with the child's output when it does not come.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostclient/host_client.h"
#include "support/temp_dir.h"

namespace testsupport {

// Path of a program built in this build tree (fiscal-sim, fs-sim, fiscalctl,
// fiscald), as the build lists it in test-programs.txt: the program itself,
// or in a cross-build a launcher that runs it through the emulator. Usable as
// a program path and inside shell command lines alike.
std::string builtProgram(const std::string& name);

struct ProgramRun {
    int exitCode = -1;
    std::string out;  // standard output
};
// Starts a program with its standard output on a pipe whose reading end
// comes back in `outFd`; throws std::runtime_error when it cannot start.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args, int& outFd);
// Runs a program to completion and captures its standard output.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args);

class SimRunner {
public:
    static constexpr int kReadyTimeoutMs = 60000;

    // On a fresh temporary directory.
    explicit SimRunner(std::vector<std::string> extraArgs = {});
    // On a given directory (kept afterwards).
    SimRunner(const std::string& dir, std::vector<std::string> extraArgs);
    ~SimRunner();
    SimRunner(const SimRunner&) = delete;
    SimRunner& operator=(const SimRunner&) = delete;

    const std::string& dir() const { return dir_; }
    std::string hostPort() const { return dir_ + "/host"; }
    // A client on the host port, opened on first use and after restarts.
    hostclient::HostClient& client();

    // SIGTERM and wait; returns the exit status (-1 if it died by a signal).
    int stop();
    // SIGKILL and wait.
    void kill9();
    // Starts again on the same directory (stops a running child first).
    void restart(std::optional<std::vector<std::string>> extraArgs = std::nullopt);
    bool running() const { return pid_ > 0; }
    // Switches the virtual printer ("ready", "paper-end", "silent") and
    // waits until it has taken the word; false when it did not in time.
    bool setPrinter(const std::string& state);
    pid_t pid() const { return pid_; }
    // Everything the child wrote to standard output so far.
    std::string output();

private:
    void start();
    int waitChild();
    void stopDrain();

    std::unique_ptr<TempDir> tmp_;
    std::string dir_;
    std::vector<std::string> args_;
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::thread drain_;
    std::mutex outMutex_;
    std::string out_;
    std::unique_ptr<hostclient::HostClient> client_;
};

}  // namespace testsupport
