#pragma once
// A register sandbox for the configuration tests: its own /nv/ folder and
// EEPROM file under a temporary directory, and empty process-wide caches (as
// after a restart).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/auth.h"
#include "config/cashiers.h"
#include "config/settings.h"
#include "base/bytes.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace configtest {

class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        platform::install(platform::makeSandboxPlatform(tmp.str()));
        config::clearCashierCache();
        config::clearFrSettingsCache();
        config::clearLoginLimits();
    }
    void TearDown() override {
        config::clearCashierCache();
        config::clearFrSettingsCache();
        config::clearLoginLimits();
    }

    static std::string nv(const char* name) { return platform::paths().nvFile(name); }
    static std::string cashierFile() { return nv("CASHIERS"); }
    static std::string eeprom() { return platform::paths().eeprom; }

    static Bytes slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void spit(const std::string& path, BytesView b) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    // The restart of the register: caches forget what they held.
    static void restart() {
        config::clearCashierCache();
        config::clearFrSettingsCache();
        config::clearLoginLimits();
    }

    testsupport::TempDir tmp;
};

// The 5-byte authentication prefix followed by `payload`.
inline Bytes withAuth(std::uint8_t cashier, std::uint32_t password, BytesView payload = {}) {
    Bytes b;
    le::put8(b, cashier);
    le::put32(b, password);
    b.append(payload);
    return b;
}

}  // namespace configtest
