/*
 * Creates a uniquely named directory per object and deletes it with its contents; buildDir()
 * prefers FR_BUILD_DIR from the environment to the compiled-in FR_BINARY_DIR.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fr-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path buildDir() {
    if (const char* env = std::getenv("FR_BUILD_DIR")) return env;
    return FR_BINARY_DIR;
}

}  // namespace testsupport
