/*
 * Fills placeholders in one left-to-right pass, so a "%s" inside an argument is copied as it
 * stands.
 */
#include "data/core/errors.h"

namespace ax1 {

std::string format(std::string pattern, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            if (next < args.size()) out += args[next];
            // A placeholder beyond the last argument yields nothing.
            ++next;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

} // namespace ax1
