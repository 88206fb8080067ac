#pragma once
// The control files of the virtual devices (DIR/fs.ctl, DIR/ofd.ctl): a user
// writes lines into one, the device takes them once and removes the file.

#include <chrono>
#include <string>
#include <vector>

namespace sandbox {

// How long a file whose last line has no line end must stay unchanged before
// it is taken as finished.
inline constexpr auto kUnfinishedControl = std::chrono::seconds(1);

// The lines of the control file at `path`, taken and the file removed; empty
// when there is none or it is not finished. A writer that is not done yet
// (`echo ... > fs.ctl` creates the file before it writes) must not lose its
// lines, so a file that is empty or whose last line has no end is taken only
// once it has stopped changing for kUnfinishedControl (`echo -n down >
// ofd.ctl` still works; an empty file is then removed).
std::vector<std::string> takeControlLines(const std::string& path);

}  // namespace sandbox
