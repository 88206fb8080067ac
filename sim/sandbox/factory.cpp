/*
 * Prepares a virtual register's storage: one function writes the identity record with its serial
 * number into the EEPROM, the other claims the directory for this process. Both return false with
 * a reason in `why` instead of throwing one of their own.
 */
#include "sandbox/factory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/eeprom.h"
#include "codec/model_data.h"

namespace sandbox {

bool isValidSerial(const std::string& serial) {
    return !serial.empty() && serial.size() <= ModelData::kSerialSize &&
           std::all_of(serial.begin(), serial.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Text longer than the field is cut to N characters, and text of exactly N fills it without a
// closing NUL. Filling first leaves no old characters behind a shorter text.
template <std::size_t N>
void setText(std::array<char, N>& field, const std::string& text) {
    field.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), N), field.begin());
}

}  // namespace

bool writeFactoryIdentity(const std::string& serial, std::string& why) {
    if (!isValidSerial(serial)) {
        why = "serial number \"" + serial + "\" is not 1 to 20 digits";
        return false;
    }
    const config::fileio::File f = config::eeprom::open();
    if (!f.isOpen()) {
        why = "no EEPROM";
        return false;
    }
    // Loaded before the record is built, because the check value depends on it.
    const auto deviceId = config::eeprom::loadDeviceId(f);
    if (!deviceId) {
        why = "cannot write the device identifier";
        return false;
    }
    ModelData m = ModelData::makeDefault();
    m.formatVersion = ModelData::kFormatVersion;
    m.modelCode = ModelData::kModelCode;
    setText(m.modelName, ModelData::kDefaultModelName);
    setText(m.versionText, ModelData::kDefaultVersionText);
    setText(m.serialNumber, serial);
    // Computed once the fields above are final; changing one afterwards calls for a new value.
    m.checkValue = m.computeCheckValue(*deviceId);
    if (!m.isValid() || !config::eeprom::writeModelData(f, m)) {
        why = "cannot write the identity record";
        return false;
    }
    return true;
}

bool lockDir(const std::string& dir, std::string& why) {
    const std::string path = (std::filesystem::path(dir) / "fiscal-sim.lock").string();
    // Left open on purpose: the lock lives as long as the process.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since the read and close below may change errno.
        const int err = errno;
        char buf[32] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        const std::string holder = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
        ::close(fd);
        if (err == EWOULDBLOCK)
            why = dir + " is in use by another fiscal-sim" +
                  (holder.empty() ? std::string() : " (pid " + holder.substr(0, holder.find('\n')) + ")") +
                  "; stop it first or give another --dir";
        else
            why = "cannot lock " + path + ": " + std::strerror(err);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, so a shorter process number leaves nothing of the last one behind. The number
    // only serves the message above; the lock holds even if writing it fails.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t w = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return true;
}

}  // namespace sandbox
