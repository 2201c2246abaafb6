// The one UTF-8 decoder: every form of a code point, and what counts as malformed and how many
// bytes it takes (which decides where the next character starts for the code page 950 counts,
// the parameter scanner and the wide texts sent to the drivers).
#include "data/core/utf16.h"
#include "data/core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace ax1;

TEST(Utf8, DecodesEachFormAndTellsAMalformedOneByItsLength) {
    struct Case {
        std::string_view bytes;
        char32_t code; // checked only when valid
        size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", U'é', 2, true},
        {"\xE8\xA8\x82", U'訂', 3, true},
        {"\xF0\x9F\x98\x80", U'😀', 4, true},
        // Whole sequences that are no character: their length, so they are passed over whole.
        {"\xC0\xAF", 0, 2, false},         // an overlong "/"
        {"\xED\xA0\x80", 0, 3, false},     // a surrogate
        {"\xF4\x90\x80\x80", 0, 4, false}, // past U+10FFFF
        // No whole sequence: the first byte alone.
        {"\xE8\xA8", 0, 1, false},  // cut short by the end
        {"\xE8\xA8:", 0, 1, false}, // cut short by an ASCII character
        {"\xA8", 0, 1, false},      // a continuation byte
        {"\xFF", 0, 1, false},      // a byte no UTF-8 text holds
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(k.bytes)));
        const Utf8Char c = decodeUtf8(k.bytes, 0);
        EXPECT_EQ(c.valid, k.valid);
        EXPECT_EQ(c.length, k.length);
        if (k.valid) {
            EXPECT_EQ(c.code, k.code);
        }
    }
    // Decoding starts where it is told to.
    EXPECT_EQ(decodeUtf8("a\xC3\xA9", 1).code, U'é');
}

TEST(Utf8, WideTextsGetOneReplacementForEachMalformedSequence) {
    const auto wide = [](std::string_view s) {
        const std::basic_string<SQLWCHAR> w = toUtf16(s);
        return std::u16string(w.begin(), w.end());
    };
    EXPECT_EQ(wide("a\xC0\xAF"
                   "b"),
              u"a\uFFFDb");
    EXPECT_EQ(wide("\xE8\xA8"
                   "b"),
              u"\uFFFD\uFFFDb");
    EXPECT_EQ(wide("訂😀"), u"訂😀");
    std::string back;
    const std::basic_string<SQLWCHAR> w = toUtf16("訂😀");
    appendUtf8(back, w.data(), w.size());
    EXPECT_EQ(back, "訂😀");
}
