#pragma once
// Positioned whole-buffer reads and writes on the small board files (/nv/
// files, EEPROM). The register's own /nv/ files are replaced whole through a
// temporary file (replaceRange, createWhole), so a crash or a full disk
// leaves them old or new, never half written. The EEPROM, whose place and
// layout the board fixes, is written in place: one write call per record,
// then a data sync, every step checked.

#include <cstddef>
#include <string>

#include "base/bytes.h"
#include "platform/durable_file.h"

namespace config::fileio {

// An open descriptor, closed when it goes out of scope.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Up to `n` bytes at `offset`; fewer at the end of the file.
    Bytes readAt(std::size_t offset, std::size_t n) const;
    // All of `data` at `offset`, then a data sync; false when any of it failed.
    bool writeAt(std::size_t offset, BytesView data) const;

private:
    int fd_ = -1;
};

// Opens an existing file for reading and writing (never creates it).
File openExisting(const std::string& path);
// Opens for reading and writing, creating an empty file when there is none.
File openOrCreate(const std::string& path);
// Existence as the file system sees it, following links.
bool exists(const std::string& path);
// Creates `path` with `content` through a temporary file in the same folder
// and a rename, so the file appears whole or not at all. False on failure.
bool createWhole(const std::string& path, BytesView content,
                 platform::durable::Access access = platform::durable::Access::Everyone);
// Puts `data` at `offset` of the register's own file `path` (zeros fill a
// gap past its end) by replacing the whole file durably: a failure answers
// false and leaves the old contents. With `mustExist` a missing file fails.
bool replaceRange(const std::string& path, std::size_t offset, BytesView data, bool mustExist,
                  platform::durable::Access access = platform::durable::Access::Everyone);

}  // namespace config::fileio
