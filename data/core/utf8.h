// UTF-8 by hand, without the process locale: a code point written as UTF-8, where characters
// start, and the character a sequence of bytes stands for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ax1 {

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF, not a surrogate) to `out`.
inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// True for a byte that continues a UTF-8 sequence (10xxxxxx): no character starts there.
constexpr bool isUtf8Continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// One character of a UTF-8 text, as decodeUtf8 finds it.
struct Utf8Char {
    char32_t code = 0; // the code point the bytes give; meaningful only when valid
    // The bytes of the sequence: the lead byte with every continuation byte its form asks for,
    // or 1 when they are not all there or the byte leads no sequence.
    size_t length = 1;
    // The bytes are the shortest form of a code point up to U+10FFFF that is not a surrogate.
    bool valid = false;
};

// The character whose sequence starts at s[i] (i < s.size()).
inline Utf8Char decodeUtf8(std::string_view s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return {lead, 1, true};
    size_t extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
        return {}; // a continuation byte, or a byte no UTF-8 text holds
    }
    for (size_t k = 1; k <= extra; ++k) {
        if (i + k >= s.size()) return {}; // cut short by the end of the text
        if (!isUtf8Continuation(s[i + k])) return {};
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    const bool valid = c >= min && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    return {c, extra + 1, valid};
}

} // namespace ax1
