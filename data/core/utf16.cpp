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
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t c = kReplacement;
        size_t extra = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, c = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, c = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, c = b0 & 0x07, min = 0x10000;
        } else {
            extra = 0, c = kReplacement;
        }
        size_t k = 1;
        for (; k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) break;
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (k <= extra) {
            c = kReplacement; // a sequence cut short: the lead byte stands for one character
            i += 1;
        } else {
            if (extra > 0 && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
                c = kReplacement;
            i += extra + 1;
        }
        if (c >= 0x10000) {
            out += static_cast<SQLWCHAR>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<SQLWCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<SQLWCHAR>(c);
        }
    }
    return out;
}

} // namespace ax1
