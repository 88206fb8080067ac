/*
 * Keeps one process-wide platform object, which is either the board itself with its device files
 * and system clock, or a directory tree with a virtual clock. current() creates the board platform
 * on first use when none is installed, so a sandbox has to be installed before anything asks for a
 * path or the time. The USB state reader takes its folder from the installed platform at each read
 * and so follows a change of platform.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/durable_file.h"

namespace platform {
namespace {

std::mutex gMutex;
std::shared_ptr<Platform> gPlatform;

// The single quotes are part of the format: they keep date and time one shell argument despite the
// space between them, as in '2030-01-02 03:04:05'. The time is local because date -s reads its
// argument as local time.
std::string formatForDate(std::time_t t) {
    std::tm tmv{};
    localtime_r(&t, &tmv);
    char buf[32];
    std::strftime(buf, sizeof buf, "'%Y-%m-%d %H:%M:%S'", &tmv);
    return buf;
}

class BoardPlatform final : public Platform {
public:
    BoardPlatform() {
        paths_.hostPort = "/dev/ttyGS0";
        paths_.printerPort = "/dev/ttyS0";
        paths_.fsPort = "/dev/ttyS1";
        paths_.eeprom = "/sys/bus/i2c/devices/0-0050/eeprom";
        paths_.nvDir = "/nv/";
        paths_.udcDir = "/sys/class/udc/musb-hdrc.1.auto/";
    }
    const BoardPaths& paths() const override { return paths_; }
    std::time_t now() override { return std::time(nullptr); }
    // hwclock runs only after date has succeeded, and the result is true only when both did.
    bool setClock(std::time_t t) override {
        const std::string cmd = "date -s " + formatForDate(t) + " && hwclock -w";
        return std::system(cmd.c_str()) == 0;
    }
    void setUsbRole(std::string_view role) override {
        const std::string cmd =
            "echo -en " + std::string(role) + " > " + shellQuote(paths_.udcModeFile());
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }

private:
    BoardPaths paths_;
};

class SandboxPlatform final : public Platform {
public:
    // The root is made absolute so that a later change of the working directory does not move the
    // sandbox.
    explicit SandboxPlatform(const std::string& dir) : root_(std::filesystem::absolute(dir)) {
        namespace fs = std::filesystem;
        paths_.hostPort = (root_ / "dev/ttyGS0").string();
        paths_.printerPort = (root_ / "dev/ttyS0").string();
        paths_.fsPort = (root_ / "dev/ttyS1").string();
        paths_.eeprom = (root_ / "sys/bus/i2c/devices/0-0050/eeprom").string();
        // path::string() gives no trailing slash here, and nvFile() just appends the name, so the
        // slash is added by hand.
        paths_.nvDir = (root_ / "nv").string() + "/";
        paths_.udcDir = (root_ / "sys/class/udc/musb-hdrc.1.auto").string() + "/";
        std::error_code ec;
        fs::create_directories(root_ / "dev", ec);
        fs::create_directories(root_ / "nv", ec);
        fs::create_directories(root_ / "sys/bus/i2c/devices/0-0050", ec);
        fs::create_directories(root_ / "sys/class/udc/musb-hdrc.1.auto/device", ec);
        clockFile_ = (root_ / "clock").string();
        std::ifstream in(clockFile_);
        long long off = 0;
        // A missing or unreadable clock file leaves the offset at 0, which is real time.
        if (in >> off) offset_ = off;
    }
    const BoardPaths& paths() const override { return paths_; }
    std::time_t now() override {
        std::lock_guard lk(m_);
        return std::time(nullptr) + offset_;
    }
    bool setClock(std::time_t t) override {
        // The lock spans the store as well, so two settings cannot interleave and leave the file
        // and offset_ with different values.
        std::lock_guard lk(m_);
        // With real time at 1000, setting 1600 stores 600; 50 seconds later now() returns 1650.
        const long long offset = static_cast<long long>(t) - static_cast<long long>(std::time(nullptr));
        // Like a battery-backed clock the setting must survive a restart, so
        // it counts only once it is stored; a failed store keeps the old time.
        if (!durable::replaceFile(clockFile_, std::to_string(offset) + "\n")) return false;
        offset_ = offset;
        return true;
    }
    void setUsbRole(std::string_view role) override {
        std::ofstream out(paths_.udcModeFile(), std::ios::trunc);
        out << role;
    }

private:
    std::filesystem::path root_;
    BoardPaths paths_;
    std::string clockFile_;
    std::mutex m_;
    long long offset_ = 0;
};

}  // namespace

std::int64_t Platform::monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The lock covers only the lookup. The reference does not keep the platform alive: after install()
// replaces it, the reference stays valid only while someone else holds a shared_ptr to the old
// one.
Platform& current() {
    std::lock_guard lk(gMutex);
    if (!gPlatform) gPlatform = makeBoardPlatform();
    return *gPlatform;
}

void install(std::shared_ptr<Platform> p) {
    std::lock_guard lk(gMutex);
    gPlatform = std::move(p);
}

std::shared_ptr<Platform> makeBoardPlatform() { return std::make_shared<BoardPlatform>(); }

std::shared_ptr<Platform> makeSandboxPlatform(const std::string& dir) {
    return std::make_shared<SandboxPlatform>(dir);
}

UdcStateReader::~UdcStateReader() { closeFile(); }

void UdcStateReader::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string_view UdcStateReader::read() {
    const BoardPaths& p = paths();
    // dir_ is the folder the open descriptor belongs to. If the open below fails, fd_ stays -1 and
    // the next call tries again.
    if (fd_ < 0 || p.udcDir != dir_) {
        closeFile();
        dir_ = p.udcDir;
        fd_ = ::open(p.udcStateFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return {};
    }
    ssize_t n = 0;
    do {
        // Reading at offset 0 leaves the file position alone, so the descriptor can be read again
        // and again without a seek.
        n = ::pread(fd_, buf_, sizeof buf_, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // Gone or unreadable (the controller's driver unloaded, the file
        // replaced): try a fresh descriptor next time.
        closeFile();
        return {};
    }
    return {buf_, static_cast<std::size_t>(n)};
}

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty argument becomes '' and is
// still passed as an argument.
std::string shellQuote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

}  // namespace platform
