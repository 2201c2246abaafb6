// How Query1 reads its result: in blocks of rows, and again row by row when a value does not fit
// a block's buffers or is not in a form the block reading takes. Either way every row is there
// once, in the order of the result, with every value whole.
#include "common/db_fixture.h"
#include "data/engine/odbc/odbc.h"
#include "data/gdata1/gdata1.h"
#include "data/rowset/query.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace ax1;
using ax1::test::Backend;

namespace {

class QueryFetchTest : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        for (auto& f : makeGData1Fields("Query1"))
            q.addField(std::move(f));
        q.sql().add("SELECT * FROM G_DATA1 ORDER BY ORDER_NO");
    }

    // n rows: ORDER_NO "R0001"..., SCRIP of 40 characters, dates with milliseconds.
    void insertRows(int n) {
        const std::string sql =
            backend() == Backend::SQLite
                ? "INSERT INTO G_DATA1 (ORDER_NO, GRADE, DATE_1, ISCHANGE, SCRIP) "
                  "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                      std::to_string(n) +
                      ") SELECT printf('R%04d', i), '不銹鋼板熱軋捲', "
                      "'2024-01-15 08:30:07.250', i % 2, printf('%040d', i) FROM c"
                : "INSERT INTO G_DATA1 (ORDER_NO, GRADE, DATE_1, ISCHANGE, SCRIP) "
                  "SELECT 'R' || lpad(i::text, 4, '0'), '不銹鋼板熱軋捲', "
                  "'2024-01-15 08:30:07.250', i % 2 = 1, lpad(i::text, 40, '0') "
                  "FROM generate_series(1, " +
                      std::to_string(n) + ") AS i";
        exec(sql);
        ASSERT_EQ(count(), n);
    }

    // Opens and counts the engine calls the open made.
    long openCountingCalls() {
        odbc::FaultInjection::arm(0); // counts from zero, never fires
        q.open();
        return odbc::FaultInjection::calls();
    }

    // Every row in order: ORDER_NO R0001... and the length of SCRIP.
    void expectRowsInOrder(int n, int longRow, size_t longLength) {
        ASSERT_EQ(q.recordCount(), n);
        for (int i = 1; i <= n; ++i) {
            char orderNo[8];
            std::snprintf(orderNo, sizeof orderNo, "R%04d", i);
            ASSERT_EQ(q.findField("ORDER_NO")->asString(), orderNo);
            ASSERT_EQ(q.findField("SCRIP")->asString().size(), i == longRow ? longLength : 40u)
                << orderNo;
            q.next();
        }
    }

    TDatabase database1;
    TQuery q;
};

TEST_P(QueryFetchTest, ReadsEachRowWithOneEngineCall) {
    insertRows(1300);
    const long calls = openCountingCalls();
    EXPECT_LT(calls, 1300 + 60); // a call for every value would take over 14 000
    expectRowsInOrder(1300, 0, 0);
    q.prior();
    EXPECT_EQ(q.findField("ISCHANGE")->asBoolean(), true); // R1299
    EXPECT_EQ(toCivil(q.findField("DATE_1")->asDateTime()).microsecond, 250000);
    EXPECT_EQ(q.findField("GRADE")->asString(), "不銹鋼板熱軋捲");
}

TEST_P(QueryFetchTest, ALongNoteCostsItsOwnValueOnly) {
    insertRows(1300);
    exec("UPDATE G_DATA1 SET SCRIP = '" + std::string(30000, 'x') + "' WHERE ORDER_NO = 'R0900'");
    const long calls = openCountingCalls();
    EXPECT_LT(calls, 1300 + 60); // its pieces only, not the result again
    expectRowsInOrder(1300, 900, 30000);
}

// SQLite holds every value as text. A date and time in the one form its driver writes, and a
// flag of 0 or 1, are read as the field's values; every other form is kept as stored: as a date
// and time where it is one, else as the stored text the control shows.
class SqliteTextFetchTest : public QueryFetchTest {};

TEST_P(SqliteTextFetchTest, TextsReadAsStored) {
    struct Case {
        const char* date;
        const char* flag;
        int hour, minute, second, microsecond; // hour -1: not a date and time the field takes
        bool set;
    };
    const Case cases[] = {
        {"2024-01-15 08:30:07.250", "0", 8, 30, 7, 250000, false},
        {"2024-01-15", "0", 0, 0, 0, 0, false},
        {"2024-01-15 08:30", "1", 8, 30, 0, 0, true},
        {"2024-01-15 08:30:07", "0", 8, 30, 7, 0, false},
        {"2024-01-15 08:30:07.5", "1", 8, 30, 7, 500000, true},
        {"2024-01-15 08:30:07.123456", "1", 8, 30, 7, 123456, true},
        {"2024-01-15 08:30:07.123456789", "0", 8, 30, 7, 123456, false},
        {"2024-01-15T08:30:07", "true", 8, 30, 7, 0, true},
        {"2024-02-30 08:30:07", "2", -1, 0, 0, 0, true}, // no such day
        {"2024-01-15 08:30:07Z", "0", -1, 0, 0, 0, false},
    };
    for (const Case& c : cases)
        exec(std::string("INSERT INTO G_DATA1 (ORDER_NO, DATE_1, ISCHANGE) VALUES ('A', '") +
             c.date + "', '" + c.flag + "')");
    q.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        TField& date = *q.findField("DATE_1");
        ASSERT_FALSE(date.isNull());
        if (c.hour < 0) {
            EXPECT_FALSE(date.convertible());
            EXPECT_EQ(date.displayText(), c.date);
        } else {
            const CivilDateTime t = toCivil(date.asDateTime());
            EXPECT_EQ(t.year * 10000 + t.month * 100 + t.day, 20240115);
            EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second,
                      c.hour * 10000 + c.minute * 100 + c.second);
            EXPECT_EQ(t.microsecond, c.microsecond);
        }
        EXPECT_EQ(q.findField("ISCHANGE")->asBoolean(), c.set);
        q.next();
    }
}

} // namespace

AX1_INSTANTIATE_BOTH_BACKENDS(QueryFetchTest);
INSTANTIATE_TEST_SUITE_P(Backends, SqliteTextFetchTest, ::testing::Values(Backend::SQLite),
                         ax1::test::BackendParamName());
