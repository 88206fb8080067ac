/*
 * Reads a control file whole, removes it and returns its lines, but leaves it alone while it may
 * still be being written.
 */
#include "sandbox/control_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sandbox {

std::vector<std::string> takeControlLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    const std::string text = ss.str();
    std::error_code ec;
    if (text.empty() || text.back() != '\n') {
        const auto written = std::filesystem::last_write_time(path, ec);
        // An unreadable time counts as too recent: the file stays and a later call tries again.
        if (ec || std::filesystem::file_time_type::clock::now() - written < kUnfinishedControl) return {};
    }
    std::filesystem::remove(path, ec);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

}  // namespace sandbox
