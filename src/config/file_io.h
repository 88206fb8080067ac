#pragma once
// Positioned whole-buffer reads and writes on the small board files (/nv/
// files, EEPROM). Each call is one open descriptor for one operation; the
// files are updated in place, so every record goes down in a single write
// call followed by a data sync, and a crash cannot leave a record of one
// write half old, half new in the page cache.

#include <cstddef>
#include <string>

#include "core/bytes.h"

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
bool createWhole(const std::string& path, BytesView content);

}  // namespace config::fileio
