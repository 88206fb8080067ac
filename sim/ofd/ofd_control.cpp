/*
 * Reads one control line into the fault switches: separators become blanks, the first word picks
 * the switch and at most one more word sets it. An unusable line leaves the switches as they were
 * and puts the raw line into the error; blank lines and # comments succeed without effect.
 */
#include "ofd/ofd_control.h"

#include <sstream>
#include <vector>

namespace ofdsim {
namespace {

constexpr long kMaxDelayMs = 600000;

bool parseMode(const std::string& s, OfdFaults::Mode& m) {
    if (s == "once") m = OfdFaults::Mode::once;
    else if (s == "on" || s.empty()) m = OfdFaults::Mode::on;
    else if (s == "off") m = OfdFaults::Mode::off;
    else return false;
    return true;
}

}  // namespace

bool applyOfdControl(const std::string& raw, OfdFaults& f, std::string& error) {
    std::string line = raw;
    // This makes "delay=500" and "delay 500" the same two words.
    for (char& c : line)
        if (c == '=' || c == '\t' || c == '\r') c = ' ';
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty() || w[0][0] == '#') return true;
    const std::string arg = w.size() > 1 ? w[1] : "";
    auto bad = [&] {
        error = "cannot use control line: " + raw;
        return false;
    };
    if (w.size() > 2) return bad();
    if (w[0] == "down") {
        if (arg != "on" && arg != "off" && !arg.empty()) return bad();
        f.down = arg != "off";
    } else if (w[0] == "delay") {
        try {
            std::size_t used = 0;
            const long ms = std::stol(arg, &used);
            // A number with a tail, such as "5s", is refused here; a missing one makes stol throw
            // and is refused below.
            if (used != arg.size() || ms < 0 || ms > kMaxDelayMs) return bad();
            f.delayMs = static_cast<int>(ms);
        } catch (...) {
            return bad();
        }
    } else if (w[0] == "refuse" || w[0] == "drop" || w[0] == "duplicate") {
        OfdFaults::Mode m{};
        if (!parseMode(arg, m)) return bad();
        (w[0] == "refuse" ? f.refuse : w[0] == "drop" ? f.drop : f.duplicate) = m;
    } else if (w[0] == "clear") {
        f = OfdFaults{};
    } else {
        return bad();
    }
    return true;
}

}  // namespace ofdsim
