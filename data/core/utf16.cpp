/*
 * Converts between UTF-16 and UTF-8 one character at a time, putting U+FFFD in place of malformed
 * input instead of failing.
 */
#include "data/core/utf16.h"

#include "data/core/utf8.h"

namespace ax1 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

void appendUtf8(std::string& out, const SQLWCHAR* units, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char32_t u = units[i];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
                   units[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
}

std::basic_string<SQLWCHAR> toUtf16(std::string_view s) {
    std::basic_string<SQLWCHAR> out;
    // Enough for any input: a character never takes more UTF-16 units than it has UTF-8 bytes.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // A malformed sequence is one replacement character: the whole sequence when every byte
        // of its form is there, else its first byte alone.
        const Utf8Char d = decodeUtf8(s, i);
        const char32_t c = d.valid ? d.code : kReplacement;
        i += d.length;
        if (c >= 0x10000) {
            // The reverse split: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D
            // and lower ten bits 0x200 give DE00.
            out += static_cast<SQLWCHAR>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<SQLWCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<SQLWCHAR>(c);
        }
    }
    return out;
}

} // namespace ax1
