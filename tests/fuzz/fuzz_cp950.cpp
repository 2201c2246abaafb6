// Code page 950 byte counting and cutting of UTF-8 texts.
// Input: byte 0 is the byte limit of the cut, the rest is the text.
//
// Properties: the count agrees with what iconv makes of the whole text (and with the sum of the
// per-character counts); a text that is not valid UTF-8, or has a character that does not come
// back from code page 950 as itself, has no count. The cut is a prefix of whole characters,
// valid UTF-8, within the limit, and the longest such: the next character is malformed, not in
// code page 950, or does not fit. A text within the limit is kept whole.
#include "fuzz_check.h"

#include "data/values/cp950.h"

#include <cerrno>
#include <iconv.h>
#include <optional>
#include <string>
#include <vector>

using namespace ax1;

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        FUZZ_CHECK(cd_ != reinterpret_cast<iconv_t>(-1), "iconv %s to %s", from, to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::optional<std::string> operator()(std::string_view in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::vector<char> out(in.size() * 4 + 16);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0)
            return std::nullopt;
        // iconv counts irreversible conversions in its result; they count as failures too.
        return std::string(out.data(), static_cast<size_t>(dst - out.data()));
    }

private:
    iconv_t cd_;
};

// What code page 950 makes of the whole text, by converting it there and back in one go.
std::optional<size_t> iconvLength(std::string_view s) {
    static Converter to("CP950", "UTF-8"), from("UTF-8", "CP950");
    if (!fuzz::validUtf8(s)) return std::nullopt;
    const auto encoded = to(s);
    if (!encoded) return std::nullopt;
    const auto back = from(*encoded);
    if (!back || *back != s) return std::nullopt;
    return encoded->size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t maxBytes = data[0];
    const std::string_view s = fuzz::bytes(data + 1, size - 1);

    const auto length = cp950Length(s);
    FUZZ_CHECK(cp950Encodable(s) == length.has_value(), "cp950Encodable disagrees");
    const auto expected = iconvLength(s);
    FUZZ_CHECK(length == expected, "'%s': counted %zd, iconv gives %zd", fuzz::shown(s).c_str(),
               length ? static_cast<ssize_t>(*length) : -1,
               expected ? static_cast<ssize_t>(*expected) : -1);
    if (length) {
        size_t sum = 0;
        fuzz::forEachCodePoint(s, [&](char32_t c, size_t, size_t) {
            const size_t n = cp950CharBytes(c);
            FUZZ_CHECK(n == 1 || n == 2, "U+%04X takes %zu bytes", static_cast<unsigned>(c), n);
            sum += n;
        });
        FUZZ_CHECK(sum == *length, "per-character counts add up to %zu, not %zu", sum, *length);
    }

    const std::string cut = cutToCp950Bytes(s, maxBytes);
    FUZZ_CHECK(s.starts_with(cut), "the cut of '%s' is not a prefix", fuzz::shown(s).c_str());
    FUZZ_CHECK(fuzz::validUtf8(cut), "the cut '%s' is not UTF-8", fuzz::shown(cut).c_str());
    const auto cutLength = cp950Length(cut);
    FUZZ_CHECK(cutLength && *cutLength <= maxBytes, "the cut '%s' is over %zu bytes",
               fuzz::shown(cut).c_str(), maxBytes);
    if (length && *length <= maxBytes)
        FUZZ_CHECK(cut == s, "'%s' fits in %zu bytes but was cut", fuzz::shown(s).c_str(),
                   maxBytes);

    // The longest such prefix: look at the character after it.
    const std::string_view rest = s.substr(cut.size());
    if (!rest.empty()) {
        bool first = true;
        fuzz::forEachCodePoint(rest, [&](char32_t c, size_t, size_t) {
            if (!first) return;
            first = false;
            const size_t n = cp950CharBytes(c);
            FUZZ_CHECK(n == 0 || *cutLength + n > maxBytes,
                       "the cut '%s' of '%s' stops before U+%04X, which fits",
                       fuzz::shown(cut).c_str(), fuzz::shown(s).c_str(), static_cast<unsigned>(c));
        });
        // forEachCodePoint stops at a malformed sequence; if the first character of the rest is
        // malformed the cut had to stop there.
    }
    // A larger limit never gives a shorter cut.
    FUZZ_CHECK(cutToCp950Bytes(s, maxBytes + 1).starts_with(cut),
               "the cut shrank with a larger limit");
    return 0;
}
