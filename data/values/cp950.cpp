#include "data/values/cp950.h"

#include "data/core/errors.h"
#include "data/core/utf8.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <unordered_map>
#include <vector>

namespace ax1 {
namespace {

constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at s[i] and moves i past it. A malformed sequence (an overlong
// form, a surrogate, a code point past U+10FFFF) gives kBad, and i moves one byte on.
char32_t nextChar(std::string_view s, size_t& i) {
    const Utf8Char c = decodeUtf8(s, i);
    if (!c.valid) {
        ++i;
        return kBad;
    }
    i += c.length;
    return c.code;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw Exception(std::string("Code page 950 is not available (iconv ") + from + " to " +
                            to + ")");
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts all of `in`; std::nullopt when a character does not convert, or converts only
    // by an irreversible substitution.
    std::optional<std::string> convert(const std::string& in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buf[16];
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
        if (rc != 0 || srcLeft != 0) return std::nullopt;
        return std::string(buf, static_cast<size_t>(dst - buf));
    }

private:
    iconv_t cd_;
};

// What code page 950 makes of each character, asked of iconv once per character and thread.
// The two descriptors are per thread because an iconv descriptor must not be shared between
// threads; the answers for the Basic Multilingual Plane sit in a flat table.
class Cp950Table {
public:
    size_t bytesOf(char32_t c) {
        if (c < 0x80) return 1;
        if (c < 0x10000) {
            uint8_t& slot = bmp_[c];
            if (slot == kUnknown) slot = ask(c);
            return slot == kNone ? 0 : slot;
        }
        auto it = other_.find(c);
        if (it == other_.end()) it = other_.emplace(c, ask(c)).first;
        return it->second == kNone ? 0 : it->second;
    }

private:
    static constexpr uint8_t kUnknown = 0, kNone = 0xFF;

    // A character counts as encodable only when it converts back to itself: a one-way mapping
    // would store a different character than the one typed.
    uint8_t ask(char32_t c) {
        std::string utf8;
        appendUtf8(utf8, c);
        const auto encoded = toCp950_.convert(utf8);
        if (!encoded || encoded->empty()) return kNone;
        const auto back = fromCp950_.convert(*encoded);
        if (!back || *back != utf8) return kNone;
        return static_cast<uint8_t>(encoded->size());
    }

    Iconv toCp950_{"CP950", "UTF-8"};
    Iconv fromCp950_{"UTF-8", "CP950"};
    std::vector<uint8_t> bmp_ = std::vector<uint8_t>(0x10000, kUnknown);
    std::unordered_map<char32_t, uint8_t> other_;
};

Cp950Table& table() {
    thread_local Cp950Table t;
    return t;
}

size_t asciiPrefix(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    return i;
}

} // namespace

size_t cp950CharBytes(char32_t c) {
    if (c < 0x80) return 1;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return table().bytesOf(c);
}

std::optional<size_t> cp950Length(std::string_view utf8) {
    size_t i = asciiPrefix(utf8);
    size_t bytes = i;
    if (i == utf8.size()) return bytes;
    Cp950Table& t = table();
    while (i < utf8.size()) {
        const char32_t c = nextChar(utf8, i);
        if (c == kBad) return std::nullopt;
        const size_t n = t.bytesOf(c);
        if (n == 0) return std::nullopt;
        bytes += n;
    }
    return bytes;
}

bool cp950Encodable(std::string_view utf8) {
    return cp950Length(utf8).has_value();
}

std::string cutToCp950Bytes(std::string_view utf8, size_t maxBytes) {
    const size_t ascii = asciiPrefix(utf8);
    if (ascii >= maxBytes) return std::string(utf8.substr(0, maxBytes));
    if (ascii == utf8.size()) return std::string(utf8);
    Cp950Table& t = table();
    size_t bytes = ascii;
    size_t i = ascii;
    while (i < utf8.size()) {
        size_t next = i;
        const char32_t c = nextChar(utf8, next);
        if (c == kBad) break;
        const size_t n = t.bytesOf(c);
        if (n == 0 || bytes + n > maxBytes) break;
        bytes += n;
        i = next;
    }
    return std::string(utf8.substr(0, i));
}

Cp950Count cp950Count(std::string_view utf8) {
    Cp950Count count;
    size_t i = asciiPrefix(utf8);
    count.bytes = i;
    if (i == utf8.size()) return count;
    Cp950Table& t = table();
    while (i < utf8.size()) {
        const char32_t c = nextChar(utf8, i);
        const size_t n = c == kBad ? 0 : t.bytesOf(c);
        if (n == 0) ++count.foreign;
        count.bytes += n == 0 ? 2 : n;
    }
    return count;
}

std::string cutToCountedBytes(std::string_view utf8, size_t maxBytes) {
    const size_t ascii = asciiPrefix(utf8);
    if (ascii >= maxBytes) return std::string(utf8.substr(0, maxBytes));
    Cp950Table& t = table();
    size_t bytes = ascii;
    size_t i = ascii;
    while (i < utf8.size()) {
        size_t next = i;
        const char32_t c = nextChar(utf8, next);
        const size_t n = c == kBad ? 0 : t.bytesOf(c);
        if (bytes + (n == 0 ? 2 : n) > maxBytes) break;
        bytes += n == 0 ? 2 : n;
        i = next;
    }
    return std::string(utf8.substr(0, i));
}

} // namespace ax1
