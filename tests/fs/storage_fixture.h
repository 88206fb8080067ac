#pragma once
// A sandboxed board whose storage port leads to a scripted storage on a
// pseudo-terminal. Each command is answered from a table; unknown commands
// get answer 0x01 with no data.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "codec/tlv.h"
#include "codec/tlv_tags.h"
#include "fs/fs_answers.h"
#include "fs/pty_device.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace fstest {

class StorageFixture : public ::testing::Test {
protected:
    using Handler = std::function<Bytes(const FsReq&)>;

    void SetUp() override {
        setenv("TZ", "MSK-3", 1);
        tzset();
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        linkStoragePort(dev);
        dev.setScript([this](const FsReq& r) {
            std::lock_guard lock(handlersMutex);
            const auto it = handlers.find(r.code);
            return it == handlers.end() ? PtyDevice::reply(0x81) : it->second(r);
        });
    }

    void on(std::uint8_t code, Handler h) {
        std::lock_guard lock(handlersMutex);
        handlers[code] = std::move(h);
    }
    void answer(std::uint8_t code, Bytes data, std::uint8_t answerCode = 0) {
        on(code, [data, answerCode](const FsReq&) { return PtyDevice::reply(answerCode, data); });
    }
    void silence(std::uint8_t code) {
        on(code, [](const FsReq&) { return Bytes(); });
    }

    std::vector<std::uint8_t> codesSent() const {
        std::vector<std::uint8_t> out;
        for (const FsReq& r : dev.requests()) out.push_back(r.code);
        return out;
    }

    // A storage in the given phase with one registration behind it when fiscal.
    void storage(std::uint8_t phase = 3, std::uint32_t lastDocument = 12,
                 std::time_t lastDocumentTime = localTime(2026, 3, 1, 10, 0)) {
        StatusAnswer s;
        s.phase = phase;
        s.lastDocumentTime = lastDocumentTime;
        s.lastDocumentNumber = lastDocument;
        answer(0x30, s.bytes());
        answer(0x31, kFsNumber);
        answer(0x3A, std::string("\x04\x04", 2));
        answer(0x32, phase > 2 ? std::string("\x1B\x0C\x1F\x0B\x01", 5) : std::string("\x1B\x0C\x1F\x0C\x00", 5));
        answer(0x3B, std::string("\x2C\x01", 2));
        answer(0x33, std::string("fn-1.2 ver 3\0\0\0\0\x01", 17));
        answer(0x3F, std::string(47, 'r') + std::string(1, '\0'));
        answer(0x3D, std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03", 9));
        answer(0x10, std::string("\x00\x03\x00\x00\x00", 5));
        answer(0x20, std::string(13, '\0'));
        answer(0x36, std::string(354, '\0'));
        answer(0x44, Tlv(tag::kSerialNumber, "  00000000381001234567 ").serialize());
    }

    // EEPROM of a fresh board (4096 bytes of 0xFF).
    void freshEeprom() {
        const std::string path = platform::paths().eeprom;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, '\xFF');
    }

    testsupport::TempDir tmp;
    // Declared before the device: its thread calls the script, which uses
    // them, until the device's destructor has joined it.
    std::mutex handlersMutex;
    std::map<std::uint8_t, Handler> handlers;
    PtyDevice dev;
};

}  // namespace fstest
