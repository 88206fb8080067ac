/*
 * Reads the printer's paper file for the tests, handing out either all of it or just what was
 * added since the last read, as lines with their blanks squeezed.
 */
#include "support/paper_roll.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

std::vector<std::string> normalisedLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string n;
        for (char c : line) {
            const bool blank = c == ' ' || c == '\t';
            // Drops leading blanks and all but the first of a run.
            if (blank && (n.empty() || n.back() == ' ')) continue;
            n.push_back(blank ? ' ' : c);
        }
        while (!n.empty() && n.back() == ' ') n.pop_back();
        out.push_back(n);
    }
    return out;
}

std::string PaperRoll::all() const {
    std::ifstream in(dir_ + "/paper.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> PaperRoll::fresh() {
    const std::string text = all();
    // The min() keeps substr from throwing if the file has become shorter than what was already
    // read.
    const std::string recent = text.substr(std::min(seen_, text.size()));
    seen_ = text.size();
    return normalisedLines(recent);
}

}  // namespace testsupport
