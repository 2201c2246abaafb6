// Names and keywords compared as the engine compares them: ASCII letters without regard to case.
// Only ASCII is folded, never through the process locale, so the bytes of a UTF-8 character are
// never changed or matched by accident. And hexadecimal digits read the same way.
#pragma once

#include <algorithm>
#include <string_view>

namespace ax1 {

constexpr char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// True when `s` starts with `prefix`, without regard to case.
inline bool startsWithText(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && sameText(s.substr(0, prefix.size()), prefix);
}

// The value of a hexadecimal digit, either case; -1 for any other character.
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace ax1
