// One order of rows: the plain query of one table is read in the order of the table's primary
// key on every open, after another client's updates (which PostgreSQL returns in another order),
// after a save and after reading again; any other query keeps the engine's order.
#include "common/db_fixture.h"
#include "data/gdata1/gdata1.h"
#include "data/rowset/key_order.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ax1;
using ax1::test::Backend;
using ax1::test::Rows;

namespace {

TEST(PlainSelect, OnlyAPlainReadOfOneTableIsOrdered) {
    struct Case {
        const char* text;
        std::optional<std::string> ordered; // with the key REC_NO quoted by "
    };
    const std::vector<Case> cases = {
        {"SELECT * FROM G_DATA1\r\n", "SELECT * FROM G_DATA1 ORDER BY \"REC_NO\""},
        {"  select *\r\nfrom g_data1 ; ", "  select *\r\nfrom g_data1 ORDER BY \"REC_NO\""},
        {"SELECT ORDER_NO, GRADE FROM ax1.G_DATA1",
         "SELECT ORDER_NO, GRADE FROM ax1.G_DATA1 ORDER BY \"REC_NO\""},
        {"SELECT * FROM G_DATA1 WHERE REC_NO > 1", std::nullopt},
        {"SELECT * FROM G_DATA1 ORDER BY ORDER_NO", std::nullopt},
        {"SELECT * FROM G_DATA1, G_DATA2", std::nullopt},
        {"SELECT * FROM G_DATA1 -- all", std::nullopt},
        {"SELECT * FROM \"G_DATA1\"", std::nullopt},
        {"SELECT DISTINCT ORDER_NO FROM G_DATA1", std::nullopt},
        {"SELECT COUNT(*) FROM G_DATA1", std::nullopt},
        {"SELECT * FROM G_DATA1; DELETE FROM G_DATA1", std::nullopt},
        {"UPDATE G_DATA1 SET GRADE = 'x'", std::nullopt},
        {"SELECT FROM G_DATA1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<PlainSelect> select = plainSelect(c.text);
        ASSERT_EQ(select.has_value(), c.ordered.has_value()) << c.text;
        if (!select) continue;
        EXPECT_EQ(orderedByKey(c.text, *select, {"REC_NO"}, "\""), *c.ordered);
    }
    const std::optional<PlainSelect> qualified = plainSelect("SELECT * FROM ax1.G_DATA1");
    ASSERT_TRUE(qualified);
    EXPECT_EQ(qualified->schema, "ax1");
    EXPECT_EQ(qualified->table, "G_DATA1");
    // A key of several columns in its order; a quote inside a name doubled; no quote at all.
    EXPECT_EQ(orderedByKey("SELECT * FROM T", *plainSelect("SELECT * FROM T"), {"A", "B\"C"}, "\""),
              "SELECT * FROM T ORDER BY \"A\", \"B\"\"C\"");
    EXPECT_EQ(orderedByKey("SELECT * FROM T", *plainSelect("SELECT * FROM T"), {"A"}, ""),
              "SELECT * FROM T ORDER BY A");
}

class KeyOrder : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        assembleGData1(query_, update_);
    }

    // REC_NO of every row of the row set, in its order.
    std::vector<int> recNos() {
        std::vector<int> out;
        query_.first();
        for (int i = 0; i < query_.recordCount(); ++i) {
            out.push_back(query_.findField("REC_NO")->asInteger());
            query_.next();
        }
        return out;
    }
    static std::vector<int> upTo(int n) {
        std::vector<int> out;
        for (int i = 1; i <= n; ++i)
            out.push_back(i);
        return out;
    }
    // REC_NO of the rows as the engine returns the plain query.
    std::vector<int> engineOrder() {
        std::vector<int> out;
        for (const auto& row : query("SELECT REC_NO FROM G_DATA1"))
            out.push_back(std::stoi(*row[0]));
        return out;
    }

    TDatabase database_;
    TQuery query_;
    TUpdateSQL update_;
};

TEST_P(KeyOrder, RowsComeInKeyOrderAfterOtherUpdatesOurSaveAndReadingAgain) {
    constexpr int kRows = 300; // more than the open reads before it shows the first rows
    std::string rows;
    for (int i = 1; i <= kRows; ++i)
        rows += (i > 1 ? ", ('A" : "('A") + std::to_string(i) + "', 'g')";
    exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES " + rows);
    // Another client updates rows here and there: PostgreSQL keeps the new versions of the rows
    // elsewhere in the table, and returns them there.
    exec("UPDATE G_DATA1 SET GRADE = 'other' WHERE REC_NO IN (1, 2, 150)");
    if (backend() == Backend::PostgreSQL) {
        const std::vector<int> engine = engineOrder();
        ASSERT_NE(engine, upTo(kRows)) << "the engine returns key order anyway";
    }
    query_.open();
    EXPECT_EQ(recNos(), upTo(kRows));

    // Our save of some rows, then the rows read again.
    for (const int recNo : {3, 1, 299}) {
        query_.first();
        for (int i = 0; i < kRows && query_.findField("REC_NO")->asInteger() != recNo; ++i)
            query_.next();
        ASSERT_EQ(query_.findField("REC_NO")->asInteger(), recNo);
        query_.edit();
        query_.findField("GRADE")->setText("ours");
        query_.post();
    }
    database_.startTransaction();
    query_.applyUpdates();
    database_.commit();
    query_.commitUpdates();
    EXPECT_EQ(recNos(), upTo(kRows));
    query_.refresh(*query_.findField("REC_NO"));
    EXPECT_EQ(recNos(), upTo(kRows));
    // And a new open, as the next start of the program.
    query_.close();
    query_.open();
    EXPECT_EQ(recNos(), upTo(kRows));
}

TEST_P(KeyOrder, AQueryThatCannotBeOrderedKeepsTheEnginesOrder) {
    insertSampleRows();
    exec("UPDATE G_DATA1 SET GRADE = 'other' WHERE REC_NO = 1");
    // A table without a primary key, and a query that is not a plain read of one table.
    exec("CREATE TABLE NO_KEY (REC_NO INTEGER, ORDER_NO VARCHAR(10))");
    exec("INSERT INTO NO_KEY VALUES (2, 'b')");
    exec("INSERT INTO NO_KEY VALUES (1, 'a')");
    TDatabase& db = database_;
    db.open();
    EXPECT_EQ(keyOrderedText(db, "SELECT * FROM NO_KEY"), "SELECT * FROM NO_KEY");
    EXPECT_EQ(keyOrderedText(db, "SELECT * FROM G_DATA1 WHERE REC_NO > 0"),
              "SELECT * FROM G_DATA1 WHERE REC_NO > 0");
    // The catalog's name of the key: PostgreSQL folds unquoted names to lower case.
    EXPECT_EQ(keyOrderedText(db, "SELECT * FROM G_DATA1"),
              backend() == Backend::SQLite ? "SELECT * FROM G_DATA1 ORDER BY \"REC_NO\""
                                           : "SELECT * FROM G_DATA1 ORDER BY \"rec_no\"");
    query_.sql().clear();
    query_.sql().add("SELECT * FROM G_DATA1 WHERE REC_NO > 0");
    query_.open();
    std::vector<int> engine;
    for (const auto& row : query("SELECT REC_NO FROM G_DATA1 WHERE REC_NO > 0"))
        engine.push_back(std::stoi(*row[0]));
    EXPECT_EQ(recNos(), engine);
}

AX1_INSTANTIATE_BOTH_BACKENDS(KeyOrder);

} // namespace
