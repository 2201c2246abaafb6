/*
 * Runs parseParams on plain strings, with no database, to pin how named references in a statement
 * become question marks plus a list of names. A table of small texts covers the scanning rules one
 * at a time. The installed gdata1 statements are then checked for line lengths, parameter order
 * and rewritten text, after being joined into one text with CR LF breaks.
 */
#include "data/gdata1/gdata1.h"
#include "data/save/updatesql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ax1;

namespace {

struct ScanCase {
    const char* what;
    std::string text;
    // Quoted parts keep their quotes and contents here; outside quotes a doubled colon shrinks to
    // one.
    std::string positional;
    // Without the colon, one entry per question mark in the same order, so a repeated name appears
    // again and an unnamed reference gives an empty string.
    std::vector<std::string> names;
};

// The last line gets a break too: "A" and "B" give "A\r\nB\r\n". That is why the expected texts
// below end in "\r\n", and it is the CR that ends a name standing last on its line.
template <size_t N> std::string joined(const std::array<std::string_view, N>& lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

} // namespace

TEST(UpdateSQLScanner, ReplacesEachReferenceByAQuestionMark) {
    const ScanCase cases[] = {
        {"no reference", "SELECT 1", "SELECT 1", {}},
        {"empty text", "", "", {}},
        {"name at the end of the text", "WHERE A = :A", "WHERE A = ?", {"A"}},
        {"blank ends a name", ":A B", "? B", {"A"}},
        {"comma ends a name", ":A,B", "?,B", {"A"}},
        {"semicolon ends a name", ":A;B", "?;B", {"A"}},
        {"parenthesis ends a name", "(:A)", "(?)", {"A"}},
        {"CR ends a name", ":A\rB", "?\rB", {"A"}},
        {"LF ends a name", ":A\nB", "?\nB", {"A"}},
        {"tab, '=' and '(' do not end a name", ":A\t=(B ", "? ", {"A\t=(B"}},
        {"two references side by side", ":A,:B", "?,?", {"A", "B"}},
        {"a repeated name is listed again", ":A = :A", "? = ?", {"A", "A"}},
        {"single quotes hide a colon", "'x:A' :B", "'x:A' ?", {"B"}},
        {"double quotes hide a colon", "\"x:A\" :B", "\"x:A\" ?", {"B"}},
        {"backquotes hide a colon", "`x:A` :B", "`x:A` ?", {"B"}},
        {"one kind of quote does not end another", "'a\"b:C' :D", "'a\"b:C' ?", {"D"}},
        {"a doubled quote stays inside the quoted part", "'it''s :A' :B", "'it''s :A' ?", {"B"}},
        {"an unclosed quote runs to the end", "'abc :A", "'abc :A", {}},
        {"two colons stand for one", "a::b :C", "a:b ?", {"C"}},
        {"four colons stand for two", "a::::b", "a::b", {}},
        {"two colons in quotes stay two", "'a::b'", "'a::b'", {}},
        {"a colon at the end is an empty name", "a :", "a ?", {""}},
        {"Chinese after a colon is part of the name", ":訂製號碼,x", "?,x", {"訂製號碼"}},
        {"Chinese before a colon stays whole", "品名:A", "品名?", {"A"}},
        {"Chinese inside quotes", "'品名:規格' :B", "'品名:規格' ?", {"B"}},
        {"Chinese right before a quote", "品'名:A'", "品'名:A'", {}},
        {"a character outside the BMP", "𠀀:A 𠀀", "𠀀? 𠀀", {"A"}},
        {"a lone continuation byte is one byte", "\x80:A", "\x80?", {"A"}},
    };
    for (const ScanCase& k : cases) {
        SCOPED_TRACE(k.what);
        const ParsedStatement parsed = parseParams(k.text);
        EXPECT_EQ(parsed.text, k.positional);
        EXPECT_EQ(parsed.params, k.names);
    }
}

// Lengths count trailing blanks, so an edit that trims or adds padding fails here: "SET" with its
// blank is 4.
TEST(UpdateSQLScanner, InstalledLinesHaveTheirExactLengths) {
    const std::vector<size_t> insert = {20, 13, 9, 9, 9, 9, 9, 9, 9, 11, 8, 8, 35, 34, 20};
    const std::vector<size_t> modify = {15, 4, 21, 21, 21, 21, 21, 21, 21, 21, 19, 30};
    const std::vector<size_t> remove = {20, 30};
    auto lengths = [](const auto& lines) {
        std::vector<size_t> out;
        for (std::string_view line : lines)
            out.push_back(line.size());
        return out;
    };
    EXPECT_EQ(lengths(gdata1::kInsertSQL), insert);
    EXPECT_EQ(lengths(gdata1::kModifySQL), modify);
    EXPECT_EQ(lengths(gdata1::kDeleteSQL), remove);
}

TEST(UpdateSQLScanner, InstalledStatementsGiveTheirParametersInOrder) {
    const ParsedStatement modify = parseParams(joined(gdata1::kModifySQL));
    // Nine columns and then the key make ten. ISCHANGE is absent, so a modify never writes it,
    // while the insert below does. The key keeps its OLD_ prefix, as the scanner gives it no
    // meaning.
    EXPECT_EQ(modify.params,
              (std::vector<std::string>{"ORDER_NO", "GRADE", "BATCH", "VOLUME", "DATE_1", "DATE_2",
                                        "DATE_3", "DATE_4", "SCRIP", "OLD_ORDER_NO"}));
    // Padding after a name survives because the blank ends the name: ":GRADE   ," becomes "?   ,".
    EXPECT_EQ(modify.text, "UPDATE G_DATA1 \r\nSET \r\nORDER_NO = ?,\r\nGRADE    = ?   ,\r\n"
                           "BATCH    = ?   ,\r\nVOLUME   = ?  ,\r\nDATE_1   = ?  ,\r\n"
                           "DATE_2   = ?  ,\r\nDATE_3   = ?  ,\r\nDATE_4   = ?  ,\r\n"
                           "SCRIP    = ?  \r\nWHERE ORDER_NO = ?\r\n");

    const ParsedStatement insert = parseParams(joined(gdata1::kInsertSQL));
    EXPECT_EQ(insert.params,
              (std::vector<std::string>{"ORDER_NO", "GRADE", "BATCH", "VOLUME", "DATE_1", "DATE_2",
                                        "DATE_3", "DATE_4", "ISCHANGE", "SCRIP"}));
    // Only the values part is compared: 4 + 4 + 2 marks match the ten names above.
    EXPECT_NE(insert.text.find(" (?,?,?,?, \r\n ?,?,?,?, \r\n ?,? ) \r\n"), std::string::npos);

    const ParsedStatement remove = parseParams(joined(gdata1::kDeleteSQL));
    EXPECT_EQ(remove.params, std::vector<std::string>{"OLD_ORDER_NO"});
    EXPECT_EQ(remove.text, "DELETE FROM G_DATA1 \r\nWHERE ORDER_NO = ?\r\n");
}
