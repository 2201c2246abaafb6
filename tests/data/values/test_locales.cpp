// Texts under the locales the program's users run: the same characters in the row set and in the
// table whatever the process locale's code set, on both drivers.
#include "common/db_fixture.h"
#include "common/locales.h"
#include "data/gdata1/gdata1.h"
#include "data/values/format_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace ax1;
using ax1::test::Backend;
using ax1::test::LocaleScope;

namespace {

// The parameter pairs a database backend with the name of a process locale.
class Locales : public ::testing::TestWithParam<std::tuple<Backend, const char*>> {
protected:
    void SetUp() override { db = std::make_unique<test::TestDatabase>(std::get<0>(GetParam())); }

    // The bytes of a text column of the row, in hex, read without any conversion.
    std::string hexOf(const char* column) {
        // encode() gives lower-case digits on PostgreSQL, so upper() brings them to the form that
        // SQLite's hex() and the helper below produce.
        const std::string expr =
            std::get<0>(GetParam()) == Backend::SQLite
                ? std::string("hex(") + column + ")"
                : std::string("upper(encode(convert_to(") + column + ", 'UTF8'), 'hex'))";
        // The query has no WHERE because the test keeps a single row. NULL contains letters that
        // are no hex digits, so it can match no expected value.
        return db->query("SELECT " + expr + " FROM G_DATA1").at(0).at(0).value_or("NULL");
    }

    std::unique_ptr<test::TestDatabase> db;
};

std::string hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        // Plain char may be signed, and a byte such as E5, the first of 品, would then give a
        // negative index. As unsigned it gives 14 and 5, hence "E5".
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0x0F];
    }
    return out;
}

TEST_P(Locales, TextsGoToAndFromTheTableUnchanged) {
    // The row is written before the locale changes. The last character of SCRIP lies outside the
    // BMP and takes four bytes in UTF-8.
    db->exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, SCRIP) VALUES ('L1', '品名規格', '備註𠀀')");
    {
        // The scope covers connecting, reading and saving, and ends before the bytes are checked.
        const LocaleScope locale(std::get<1>(GetParam()));
        TDatabase database;
        TQuery q;
        TUpdateSQL update;
        assembleGData1(q, update);
        q.open();
        EXPECT_EQ(q.findField("GRADE")->asString(), "品名規格");
        EXPECT_EQ(q.findField("SCRIP")->asString(), "備註𠀀");
        q.edit();
        q.findField("BATCH")->setText("中測");
        q.findField("SCRIP")->setText("改了𠀀");
        database.startTransaction();
        // No post() comes first, so the edit is still open here and its values must reach the
        // table all the same.
        q.applyUpdates();
        database.commit();
        q.commitUpdates();
    }
    EXPECT_EQ(hexOf("BATCH"), hex("中測"));
    EXPECT_EQ(hexOf("SCRIP"), hex("改了𠀀"));
    // GRADE was not edited, so the save must leave its bytes alone.
    EXPECT_EQ(hexOf("GRADE"), hex("品名規格"));
}

INSTANTIATE_TEST_SUITE_P(Backends, Locales,
                         ::testing::Combine(::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                                            ::testing::ValuesIn(test::kUserLocales)),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so a
                             // locale such as zh_TW.UTF-8 becomes zh_TW_UTF_8.
                             std::string name = test::backendName(std::get<0>(info.param)) + "_" +
                                                std::get<1>(info.param);
                             for (char& c : name)
                                 if (c == '.' || c == '-') c = '_';
                             return name;
                         });

// nl_langinfo answers in the locale's own code set, here Big5, so the markers equal these UTF-8
// literals only after conversion.
TEST(LocaleFormats, TheDateTextsOfABig5LocaleAreReadAsUtf8) {
    const LocaleScope locale("zh_TW.BIG5");
    const FormatSettings fs = readLocaleFormatSettings();
    EXPECT_EQ(fs.timeAMString, "上午");
    EXPECT_EQ(fs.timePMString, "下午");
    EXPECT_EQ(fs.shortDateFormat, "yyyy/mm/dd");
}

} // namespace
