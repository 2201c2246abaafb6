// What the fuzz targets share: a property check that stops the run with a message (libFuzzer
// then keeps the input as a crash), and a UTF-8 validator written apart from the one in the data
// layer so that the two check each other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, #cond);     \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

inline std::string_view bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The code points of a UTF-8 text, or false when it is not valid UTF-8 (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF).
template <typename Sink> bool forEachCodePoint(std::string_view s, Sink&& sink) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int n;
        char32_t c;
        if (b < 0x80) {
            n = 0, c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, c = b & 0x07;
        } else {
            return false;
        }
        if (s.size() - i - 1 < static_cast<size_t>(n)) return false;
        for (int k = 1; k <= n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        sink(c, i, static_cast<size_t>(n + 1));
        i += n + 1;
    }
    return true;
}

inline bool validUtf8(std::string_view s) {
    return forEachCodePoint(s, [](char32_t, size_t, size_t) {});
}

// A printable form of a text for the failure messages (bytes outside ASCII as \xNN), shortened
// to its first 120 bytes.
inline std::string shown(std::string_view s) {
    std::string out;
    for (const char ch : s.substr(0, 120)) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F) {
            out += ch;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        }
    }
    if (s.size() > 120) out += "...";
    return out;
}

} // namespace fuzz
