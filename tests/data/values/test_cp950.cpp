/*
 * Checks how many bytes UTF-8 texts take in code page 950, for whole texts, for single characters
 * and for the longest prefix within a limit. A text with a character the code page lacks has no
 * length, while the cut keeps what stands before that character.
 */
#include "data/values/cp950.h"

#include <gtest/gtest.h>

using namespace ax1;

TEST(Cp950, CountsOneByteForAsciiAndTwoForChinese) {
    struct Case {
        const char* text;
        size_t bytes;
    };
    // The last row mixes widths: four Chinese characters give 8 bytes, the space and four digits
    // 5, together 13.
    const Case cases[] = {
        {"", 0},  {"ABC-123 ", 8}, {"訂製號碼", 8},       {"A4紙張", 6},
        {"€", 2}, {"﹏—", 4},      {"記錄編號 2004", 13},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(cp950Length(k.text), k.bytes);
        EXPECT_TRUE(cp950Encodable(k.text));
    }
}

TEST(Cp950, TextsItCannotHoldAreUnencodable) {
    // Simplified-only Han, Latin with accents, characters outside the BMP, broken UTF-8.
    for (const char* text :
         {"这", "café", "品😀", "\xff", "ab\xe8\xa8", "\xc0\xaf", "\xed\xa0\x80"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cp950Length(text), std::nullopt);
        EXPECT_FALSE(cp950Encodable(text));
    }
    // A width of 0 marks a character that cannot be encoded.
    EXPECT_EQ(cp950CharBytes(U'訂'), 2u);
    EXPECT_EQ(cp950CharBytes(U'a'), 1u);
    EXPECT_EQ(cp950CharBytes(U'这'), 0u);
    EXPECT_EQ(cp950CharBytes(0x1F600), 0u);
}

TEST(Cp950, CutKeepsWholeCharactersWithinTheLimit) {
    struct Case {
        const char* text;
        size_t max;
        const char* kept;
    };
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", 14, "ABCDEFGHIJKLMN"},
        {"品名規格品名規格品", 14, "品名規格品名規"},
        {"A品名規格品名規格", 14, "A品名規格品名"}, // the 8th Chinese character would straddle
        {"訂製號碼", 8, "訂製號碼"},
        {"訂製號碼", 7, "訂製號"},
        {"訂", 1, ""},
        {"ab", 0, ""},
        {"short", 10, "short"},
        {"ab这cd", 10, "ab"}, // ends before a character code page 950 cannot hold
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        const std::string kept = cutToCp950Bytes(k.text, k.max);
        EXPECT_EQ(kept, k.kept);
        // value() throws on a text without a length, so this also proves that the kept part is
        // encodable.
        EXPECT_LE(cp950Length(kept).value(), k.max);
    }
}
