/*
 * Wraps a file descriptor for reads and writes at given offsets, and replaces files whole for data
 * that must not be left half written. File owns its descriptor and closes it on destruction.
 * writeAt changes a file in place, whereas createWhole and replaceRange hand the complete new
 * content to platform::durable::replaceFile.
 */
#include "config/file_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/durable_file.h"

namespace config::fileio {

File& File::operator=(File&& o) noexcept {
    // Without this test a self-assignment would close the descriptor and then lose it.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        // The source gives up ownership, otherwise its destructor would close the descriptor now
        // held here.
        o.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Bytes File::readAt(std::size_t offset, std::size_t n) const {
    Bytes out(n, '\0');
    std::size_t got = 0;
    while (fd_ >= 0 && got < n) {
        const ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        // Zero is the end of the file. Errors also end the loop, so callers recognise both by a
        // result shorter than n.
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

bool File::writeAt(std::size_t offset, BytesView data) const {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t r = ::pwrite(fd_, data.data() + done, data.size() - done,
                                   static_cast<off_t>(offset + done));
        // A signal arrived before anything was written; the same part is tried again.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    // Device files such as the EEPROM do not support syncing; that is not a
    // failed write.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) return false;
    return true;
}

File openExisting(const std::string& path) {
    return File(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

File openOrCreate(const std::string& path) {
    return File(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool createWhole(const std::string& path, BytesView content, platform::durable::Access access) {
    return platform::durable::replaceFile(path, content, access);
}

bool replaceRange(const std::string& path, std::size_t offset, BytesView data, bool mustExist,
                  platform::durable::Access access) {
    Bytes content;
    {
        // The inner block closes this descriptor before the file is replaced.
        const File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (f.isOpen()) {
            struct stat st{};
            if (::fstat(f.fd(), &st) != 0 || st.st_size < 0) return false;
            const auto size = static_cast<std::size_t>(st.st_size);
            content = f.readAt(0, size);
            if (content.size() != size) return false;
        } else if (mustExist || errno != ENOENT) {
            return false;
        }
    }
    // Zeros fill a gap before the new data: 345 bytes at offset 690 in an empty file give 1035
    // bytes, the first 690 of them zero.
    if (content.size() < offset + data.size()) content.resize(offset + data.size(), '\0');
    content.replace(offset, data.size(), data);
    return platform::durable::replaceFile(path, content, access);
}

}  // namespace config::fileio
