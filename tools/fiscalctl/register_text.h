#pragma once
// Texts typed on a UTF-8 terminal go to the register in CP866. Characters
// CP866 has no byte for arrive as '?', so fiscalctl says so instead of
// letting them vanish without a word.

#include <iostream>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/cp866.h"

namespace ctl {

// The CP866 form of `utf8`; a warning on stderr names how many characters of
// `what` become '?' and the first of them.
inline Bytes registerText(std::string_view utf8, std::string_view what = "text") {
    std::size_t lost = 0;
    std::string first;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        const char32_t cp = cp866::nextCodePoint(utf8, i);
        if (cp == 0xFFFFFFFF || cp866::fromCodePoint(cp) < 0) {
            if (lost++ == 0) first = std::string(utf8.substr(at, i - at));
        }
    }
    if (lost > 0)
        std::cerr << "fiscalctl: warning: " << lost << " character(s) of the " << what
                  << " have no CP866 form and are sent as '?' (first: \"" << first << "\")\n";
    return cp866::fromUtf8(utf8);
}

}  // namespace ctl
