#pragma once
// The virtual fiscal storage on a serial line: collects request frames,
// answers them through FsStorage, and misbehaves on request (faults switched
// by options or, while it runs, by the control file DIR/fs.ctl).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fs/fs_storage.h"
#include "sim_device.h"

namespace sandbox {
class LineTrace;
}

namespace fssim {

struct FsFaults {
    enum class Mode { off, once, always };
    struct Injected {
        std::uint8_t code = 0;
        bool always = false;
    };
    bool silence = false;           // requests are taken and never answered (nor carried out)
    bool silenceOnce = false;       // only the next request is swallowed
    int delayMs = 0;                // the answer leaves this long after the request
    bool delayOnce = false;         // only the next answer is late
    int noiseBytes = 0;             // bytes of line noise sent before every answer frame
    Mode badCrc = Mode::off;        // the answer's CRC is damaged
    Mode badLength = Mode::off;     // the answer's length field is one too large
    std::map<std::uint8_t, Injected> errors;  // command -> answer code, instead of carrying it out
    bool journal = false;           // every request is written to DIR/fs-journal.txt (for tests)
    // When set, silence, delay, noise, crc and length wait for the first
    // request with this command and stay on from it (tests fault one step of
    // a document: "at 0x45" then "silence on" hits the read-back only).
    std::optional<std::uint8_t> armAt;
};

// One control word with its arguments, as in the control file ("delay 500",
// "error 0x30 0x02 once", "ack all") or as an option ("delay=500",
// "error=0x30:0x02:once"). Storage options (number, key, autoack, months, checks)
// are read into `options`; `storage` may be null while none exists yet.
bool applyControl(const std::string& line, FsFaults& faults, FsStorageOptions& options, FsStorage* storage,
                  std::string& error);

class FsServer : public SimDevice {
public:
    FsServer(std::string dir, FsStorageOptions options, FsFaults faults = {});

    void serve(int fd, const std::atomic<bool>& stop) override;

    // The bytes sent back for one complete request frame (empty when silent).
    // `wait` is called with the delay to apply before those bytes go out.
    Bytes answerFrame(const Bytes& frame, int& delayMs);

    // Reads and removes DIR/fs.ctl when it is there.
    void pollControl();

    FsStorage& storage() { return storage_; }
    // Refusals are noted in the storage line's trace too.
    void setTrace(sandbox::LineTrace* trace) { trace_ = trace; }
    FsFaults& faults() { return faults_; }
    std::string controlPath() const;

private:
    std::string dir_;
    FsStorageOptions options_;
    FsStorage storage_;
    FsFaults faults_;
    sandbox::LineTrace* trace_ = nullptr;

    void noteRefusal(std::uint8_t command, const FsAnswer& a);
};

// DIR/fs-refusal.txt: the last refusal's line, "CC refused with EE (host
// result N): why", replaced by each new one.
inline constexpr const char* kRefusalFile = "fs-refusal.txt";

}  // namespace fssim
