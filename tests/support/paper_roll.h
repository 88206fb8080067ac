#pragma once
// The virtual printer's transcript (DIR/paper.txt) read as a roll: each call
// gives the lines printed since the last one. Runs of blanks and tabs become
// one space and lines are trimmed, since the paper width decides the padding
// between two columns and the tests compare words, not widths.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

std::vector<std::string> normalisedLines(const std::string& text);

class PaperRoll {
public:
    explicit PaperRoll(std::string dir) : dir_(std::move(dir)) {}
    // The whole transcript as printed.
    std::string all() const;
    // The lines printed since the last call, normalised.
    std::vector<std::string> fresh();
    void skip() { (void)fresh(); }

private:
    std::string dir_;
    std::size_t seen_ = 0;
};

}  // namespace testsupport
