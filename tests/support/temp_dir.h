#pragma once
// A fresh temporary directory per test, removed afterwards. Sandboxed
// platforms and virtual registers in tests are rooted in one of these.

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Directory of the build tree (for locating fiscal-sim and fiscalctl).
std::filesystem::path buildDir();

}  // namespace testsupport
