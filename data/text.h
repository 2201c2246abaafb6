// Names compared as the engine compares them: ASCII letters without regard to case.
#pragma once

#include <algorithm>
#include <string_view>

namespace ax1 {

inline bool sameText(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace ax1
