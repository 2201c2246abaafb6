// Values that no one here wrote: each is read through the row set, another column of its row is
// changed and saved, and the value is then found in the table exactly as it was (SQLite: its
// storage class and bytes; PostgreSQL: its text), and shown as stored.
#include "common/db_fixture.h"
#include "data/datetime.h"
#include "data/gdata1.h"
#include "data/shell_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ax1;
using ax1::test::Backend;
using ax1::test::Rows;

namespace {

struct Hostile {
    const char* column;
    const char* literal; // SQL for the stored value
    const char* shown;   // the field's display text (for SCRIP: its string)
};

// clang-format off
const Hostile kSqlite[] = {
    {"DATE_1",   "2460311.5",                       "2460311.5"},  // a Julian day (REAL)
    {"DATE_1",   "1704067200",                      "1704067200"}, // Unix seconds (INTEGER)
    {"DATE_1",   "-1.5e-7",                         "-1.5e-07"},   // a REAL in its own text
    {"DATE_1",   "'2024-02-30'",                    "2024-02-30"}, // no such day
    {"DATE_1",   "'garbage'",                       "garbage"},
    {"DATE_1",   "'10:30:00'",                      "10:30:00"},   // a time alone
    {"DATE_1",   "'2024-01-15 08:30:00+08:00'",     "2024-01-15 08:30:00+08:00"},
    {"DATE_1",   "'2024-01-15 08:30:00'",           "1/15/24 8:30:00 am"}, // another ISO form
    {"DATE_1",   "'2024-01-15T08:30:00.5'",         "1/15/24 8:30:00 am"},
    {"DATE_1",   "'2024-01-15 08:30:00.123456'",    "1/15/24 8:30:00 am"}, // microseconds
    {"DATE_1",   "X'0102'",                         "X'0102'"},    // a blob
    {"GRADE",    "X'616263'",                       "X'616263'"},
    {"GRADE",    "CAST(X'FF41' AS TEXT)",           "\xFF" "A"},   // not UTF-8
    {"GRADE",    "'品名規格超過十四位元組'",        "品名規格超過十四位元組"}, // 22 bytes of 14
    {"BATCH",    "'ABCDEFGHIJ'",                    "ABCDEFGHIJ"}, // 10 bytes of 7
    {"ORDER_NO", "X'4131'",                         "X'4131'"},
    {"SCRIP",    "X'00FF00'",                       "X'00FF00'"},
    {"SCRIP",    "'line 1' || char(10) || 'line 2' || char(13) || char(10)",
                 "line 1\nline 2\r\n"},
    {"REC_NO",   "3000000000",                      "3000000000"}, // past 32 bits
    {"REC_NO",   "4294967297",                      "4294967297"},
};
const Hostile kPostgres[] = {
    {"DATE_2",   "'2024-01-01 10:00:00.123456'",    "1/1/24 10:00:00 am"}, // timestamp(6)
    {"DATE_1",   "'2024-01-01 10:00:00.123'",       "1/1/24 10:00:00 am"},
    {"DATE_1",   "'0044-03-15 12:00:00 BC'",        "0044-03-15 12:00:00 BC"},
    {"BATCH",    "'中測中測中測中'",                "中測中測中測中"}, // 7 characters, 14 bytes
    {"SCRIP",    "E'line 1\\nline 2\\r\\n'",        "line 1\nline 2\r\n"},
};
// clang-format on

class StoredValues : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        setFormatSettings(FormatSettings{});
        setApplicationErrorReport([this](const std::exception& e) { reports.push_back(e.what()); });
        // A column finer than the schema's, as other tables have.
        if (backend() == Backend::PostgreSQL)
            exec("ALTER TABLE G_DATA1 ALTER COLUMN DATE_2 TYPE TIMESTAMP(6)");
    }
    void TearDown() override { setApplicationErrorReport(nullptr); }

    std::vector<Hostile> cases() const {
        if (backend() == Backend::SQLite) return {std::begin(kSqlite), std::end(kSqlite)};
        return {std::begin(kPostgres), std::end(kPostgres)};
    }

    // The value exactly as the table holds it.
    std::string stored(const std::string& column, const std::string& where) {
        const std::string expr = backend() == Backend::SQLite
                                     ? "typeof(" + column + ") || ':' || hex(" + column + ")"
                                     : column + "::text";
        return query("SELECT " + expr + " FROM G_DATA1 WHERE " + where).at(0).at(0).value_or("?");
    }

    // Rows H1, H2 ... with one hostile value each (REC_NO given where the value is one).
    void insertCases() {
        int n = 0;
        for (const Hostile& h : cases()) {
            ++n;
            const std::string recNo =
                std::string(h.column) == "REC_NO" ? h.literal : std::to_string(n);
            const std::string orderNo =
                std::string(h.column) == "ORDER_NO" ? h.literal : "'H" + std::to_string(n) + "'";
            std::string columns = "REC_NO, ORDER_NO, VOLUME",
                        values = recNo + ", " + orderNo + ", 'v'";
            if (std::string(h.column) != "REC_NO" && std::string(h.column) != "ORDER_NO") {
                columns += std::string(", ") + h.column;
                values += std::string(", ") + h.literal;
            }
            exec("INSERT INTO G_DATA1 (" + columns + ") VALUES (" + values + ")");
            recNos.push_back(recNo);
        }
    }

    // Makes the row with this REC_NO text current.
    void goTo(const std::string& recNo) {
        for (int i = 0; i < q.recordCount(); ++i)
            q.prior();
        for (int i = 0; i < q.recordCount(); ++i, q.next())
            if (q.findField("REC_NO")->displayText() == recNo) return;
        FAIL() << "no row with REC_NO " << recNo;
    }

    bool save() {
        database.startTransaction();
        try {
            q.applyUpdates();
            database.commit();
            q.commitUpdates();
            return true;
        } catch (const std::exception&) {
            database.rollback();
            q.cancelUpdates();
            return false;
        }
    }

    TDatabase database;
    TQuery q;
    TUpdateSQL update;
    std::vector<std::string> recNos;
    std::vector<std::string> reports;
};

TEST_P(StoredValues, AnUnrelatedSaveWritesEveryValueBackAsItWas) {
    insertCases();
    const std::vector<Hostile> all = cases();
    std::vector<std::string> before;
    for (size_t i = 0; i < all.size(); ++i)
        before.push_back(stored(all[i].column, "REC_NO = " + recNos[i]));

    assembleGData1(q, update);
    q.open();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string(all[i].column) + " = " + all[i].literal);
        goTo(recNos[i]);
        const TField& field = *q.findField(all[i].column);
        EXPECT_EQ(std::string(all[i].column) == "SCRIP" ? field.asString() : field.displayText(),
                  all[i].shown);
        q.edit();
        q.findField("VOLUME")->setText("v2");
        q.post();
    }
    ASSERT_TRUE(save()) << (reports.empty() ? "" : reports.back());

    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string(all[i].column) + " = " + all[i].literal);
        EXPECT_EQ(stored(all[i].column, "REC_NO = " + recNos[i]), before[i]);
        EXPECT_EQ(stored("VOLUME", "REC_NO = " + recNos[i]),
                  backend() == Backend::SQLite ? "text:7632" : "v2");
    }
}

AX1_INSTANTIATE_BOTH_BACKENDS(StoredValues);

// psqlODBC gives 'infinity', '-infinity' and years past 9999 as stand-ins of its own; such a
// value cannot be written back, so a save that would write it is refused with a message, and
// the table keeps it.
class PostgresStandIns : public StoredValues {};

TEST_P(PostgresStandIns, ASaveThatWouldWriteAValueTheDriverCouldNotReadIsRefused) {
    for (const char* literal : {"'infinity'", "'-infinity'", "'10000-01-01 00:00:00'"}) {
        SCOPED_TRACE(literal);
        exec("DELETE FROM G_DATA1");
        exec(std::string("INSERT INTO G_DATA1 (ORDER_NO, DATE_1) VALUES ('S1', ") + literal + ")");
        const std::string before = stored("DATE_1", "ORDER_NO = 'S1'");
        q.close();
        if (q.fields().empty()) assembleGData1(q, update);
        q.open();
        EXPECT_FALSE(q.findField("DATE_1")->convertible());
        q.edit();
        q.findField("VOLUME")->setText("v2");
        reports.clear();
        EXPECT_FALSE(save());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("DATE_1"), std::string::npos) << reports[0];
        EXPECT_EQ(stored("DATE_1", "ORDER_NO = 'S1'"), before);
        EXPECT_EQ(query("SELECT VOLUME FROM G_DATA1"), (Rows{{std::nullopt}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PostgresStandIns, ::testing::Values(Backend::PostgreSQL),
                         ax1::test::BackendParamName());

} // namespace
