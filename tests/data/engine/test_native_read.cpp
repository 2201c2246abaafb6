// The native read path (data/engine/native/) against the ODBC path it stands in for: the same
// tables read both ways, through the real drivers and through the databases' own libraries, give
// the same column descriptions and, value by value, the same row store.
#include "common/db_fixture.h"
#include "common/hostile_values.h"
#include "common/scoped_env.h"
#include "data/connect/engine_errors.h"
#include "data/connect/native_path.h"
#include "data/engine/native/native_read.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/installer.h"
#include "data/engine/odbc/result_reader.h"
#include "data/engine/odbc/value_types_odbc.h"
#include "data/gdata1/gdata1.h"
#include "data/rowset/query.h"
#include "data/values/stored_forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace ax1;
using ax1::test::Backend;
using ax1::test::Entries;
using native::NativeReader;
using native::ReadColumn;
using Column = odbc::Statement::Column;

namespace {

// A value shown for a failure message: its kind and its bytes, escaped.
std::string shown(const Value& v) {
    auto escaped = [](const std::string& s) {
        std::string out;
        for (const unsigned char c : s) {
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            }
        }
        return out;
    };
    if (isNull(v)) return "null";
    if (const auto* i = std::get_if<int32_t>(&v)) return "int " + std::to_string(*i);
    if (const auto* s = std::get_if<std::string>(&v)) return "text '" + escaped(*s) + "'";
    if (const auto* t = std::get_if<TDateTime>(&v)) return "date-time " + std::to_string(t->us);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    const auto& f = std::get<StoredValue>(v);
    return "stored " + std::to_string(static_cast<int>(f.storage)) + " '" + escaped(f.bytes) + "'";
}

// Whether `odbc` is what the driver gives for the value the native read holds whole as
// `native`, where the driver gives less than the whole (stored_forms.h): SQLite's REAL in 15
// digits, a blob or a text that reads like its literal as that literal, a text up to its NUL;
// psqlODBC's stand-ins for infinity and years past 9999, and its own forms of other dates.
bool driverGivesLess(const Value& odbc, const Value& native, Backend backend) {
    using Storage = StoredValue::Storage;
    const auto* given = std::get_if<StoredValue>(&odbc);
    const auto* whole = std::get_if<StoredValue>(&native);
    const auto* text = std::get_if<std::string>(&native);
    // PostgreSQL's own text of a date or a time that is no plain date and time of years 1 to
    // 9999 (an era, a year past 9999, infinity, an offset): psqlODBC scans and prints it again
    // in forms of its own (a date of an era without its era, a year past 9999 cut to four digits,
    // a time zone's local time), which the save's check tells from the server's text.
    if (backend == Backend::PostgreSQL && whole != nullptr &&
        (whole->storage == Storage::Text || whole->storage == Storage::Zoned))
        return !isNull(odbc);
    if (given != nullptr && given->storage == Storage::Unknown) {
        const std::string& g = given->bytes;
        if (whole != nullptr && whole->storage == Storage::Real) {
            const auto a = parseReal(g), b = parseReal(whole->bytes);
            return a && b && (*a == *b || std::abs(*a - *b) <= std::abs(*b) * 1e-14);
        }
        if (whole != nullptr && whole->storage == Storage::Blob) return g == storedText(*whole);
        if (whole != nullptr && whole->storage == Storage::Text)
            return g == whole->bytes; // a text that reads like a REAL or a blob
        if (text != nullptr) return g == *text;
        if (const auto* t = std::get_if<TDateTime>(&native))
            return toCivil(*t).year == 9999 && g == "9999-12-31 23:59:59";
        return false;
    }
    if (const auto* cut = std::get_if<std::string>(&odbc); cut && text)
        return text->find('\0') != std::string::npos && *cut == text->substr(0, text->find('\0'));
    return false;
}

// The kind a field would read a column of this type with, if any: the row set's own table.
std::optional<FieldKind> kindFor(SQLSMALLINT type) {
    for (const FieldKind k : {FieldKind::Integer, FieldKind::String, FieldKind::DateTime,
                              FieldKind::Boolean, FieldKind::Memo})
        if (accepts(k, type)) return k;
    return std::nullopt;
}

struct Read {
    std::vector<Column> columns;
    std::vector<ReadColumn> read; // every column a field kind takes
    RowStore rows;
};

std::vector<FieldKind> kindsOf(const std::vector<ReadColumn>& read) {
    std::vector<FieldKind> kinds;
    for (const ReadColumn& c : read)
        kinds.push_back(c.kind);
    return kinds;
}

// Reading one test database both ways. Rewrite the data source before the first connect of
// the process only: unixODBC keeps the drivers' look-ups of its entries for a while.
class BothWays {
public:
    explicit BothWays(ax1::test::TestDatabase& db) : db_(db) {}

    ax1::test::TestDatabase& db() { return db_; }
    Backend backend() const { return db_.backend(); }
    void exec(const std::string& sql) { db_.exec(sql); }

    // The data source "AX1" as the fixture made it, with `extra` entries laid over it.
    void setDsn(const Entries& extra) {
        Entries entries = db().dsnEntries();
        for (const auto& [k, v] : extra) {
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const auto& e) { return e.first == k; });
            if (it != entries.end())
                it->second = v;
            else
                entries.emplace_back(k, v);
        }
        db().config().writeDsn("AX1", entries);
    }

    // The settings of the program's connection to "AX1".
    std::optional<native::Settings> settings() {
        return nativeSettingsFor("AX1", odbc::dataSourceParams("AX1"), TDatabase().params());
    }

    // Through the driver, as the row set reads: every column a field kind takes, by ResultReader.
    Read viaOdbc(const std::string& query) {
        TDatabase database;
        database.open();
        odbc::Statement stmt(engineConnection(database));
        (void)stmt.execDirect(query);
        Read r;
        std::vector<ResultReader::ReadColumn> columns;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(stmt.columnCount()); ++c) {
            r.columns.push_back(stmt.describe(c));
            const Column& d = r.columns.back();
            if (const auto kind = kindFor(d.type)) {
                columns.push_back({c, d.type, d.size, *kind});
                r.read.push_back({static_cast<size_t>(c - 1), *kind});
            }
        }
        r.rows.reset(kindsOf(r.read));
        const EngineTexts texts = engineTexts(database);
        ResultReader(stmt, columns, texts.forms, texts.wide).readAll(r.rows);
        stmt.closeCursor();
        return r;
    }

    // Through the library, `block` rows a call, the columns as the ODBC read took them.
    Read viaNative(const std::string& query, const std::vector<ReadColumn>& read, size_t block) {
        const auto s = settings();
        EXPECT_TRUE(s) << "no native path for the data source";
        Read r;
        if (!s) return r;
        const auto reader = NativeReader::create(*s);
        EXPECT_TRUE(reader->open(query)) << "the native open fell back";
        r.columns = reader->columns();
        r.read = read;
        r.rows.reset(kindsOf(read));
        while (reader->readBlock(read, r.rows, block)) {
        }
        return r;
    }

    // Both ways, compared: the descriptions, then every value (the same, or where the driver
    // cannot give it whole, what it gives for it: driverGivesLess).
    void expectAlike(const std::string& query, size_t block = 512) {
        const Read odbc = viaOdbc(query);
        const Read lib = viaNative(query, odbc.read, block);
        ASSERT_EQ(lib.columns.size(), odbc.columns.size());
        for (size_t i = 0; i < odbc.columns.size(); ++i) {
            SCOPED_TRACE("column " + odbc.columns[i].name);
            EXPECT_EQ(lib.columns[i].name, odbc.columns[i].name);
            EXPECT_EQ(lib.columns[i].type, odbc.columns[i].type);
            EXPECT_EQ(lib.columns[i].size, odbc.columns[i].size);
        }
        ASSERT_EQ(lib.rows.size(), odbc.rows.size());
        int failures = 0;
        std::vector<Value> a, b;
        for (size_t row = 0; row < odbc.rows.size() && failures < 20; ++row) {
            odbc.rows.values(row, a);
            lib.rows.values(row, b);
            for (size_t f = 0; f < a.size(); ++f)
                if (a[f] != b[f] && !driverGivesLess(a[f], b[f], backend()) && ++failures <= 20)
                    ADD_FAILURE() << "row " << row << ", " << odbc.columns[odbc.read[f].index].name
                                  << ": through ODBC " << shown(a[f]) << ", native " << shown(b[f]);
        }
    }

    // The hostile values, one row each, as test_stored_values.cpp stores them; on PostgreSQL
    // also the values psqlODBC gives stand-ins for.
    void insertHostileRows() {
        int n = 100;
        auto insert = [&](const std::string& column, const std::string& literal) {
            ++n;
            const std::string recNo = column == "REC_NO" ? literal : std::to_string(n);
            const std::string orderNo =
                column == "ORDER_NO" ? literal : "'H" + std::to_string(n) + "'";
            std::string columns = "REC_NO, ORDER_NO, VOLUME",
                        values = recNo + ", " + orderNo + ", 'v'";
            if (column != "REC_NO" && column != "ORDER_NO") {
                columns += ", " + column;
                values += ", " + literal;
            }
            exec("INSERT INTO G_DATA1 (" + columns + ") VALUES (" + values + ")");
        };
        if (backend() == Backend::SQLite) {
            for (const auto& h : ax1::test::kSqliteHostile)
                insert(h.column, h.literal);
            return;
        }
        for (const auto& h : ax1::test::kPostgresHostile)
            insert(h.column, h.literal);
        for (const char* literal :
             {"'infinity'", "'-infinity'", "'10000-01-01 00:00:00'", "'0001-01-01 00:00:00'",
              "'2024-02-29 23:59:59.999'", "'1999-12-31 00:00:00.5 BC'"})
            insert("DATE_3", literal);
        insert("SCRIP", "E'\\u00e9\\U0001F600 \\u4e2d'"); // outside the BMP
        insert("SCRIP", "repeat('長', 3000)");            // past every buffer
        insert("GRADE", "''");
    }

    // A table of every column form the driver has a rule for, `rows` rows, each column cycling
    // through values of every shape (null, plain, odd, long, not UTF-8 where the engine allows).
    void makeFormsTable(int rows) {
        if (backend() == Backend::SQLite) {
            exec("CREATE TABLE FORMS (K INTEGER PRIMARY KEY, I INT, TI TINYINT, SI SMALLINT, "
                 "BI BIGINT, R REAL, N NUMERIC(10,2), D DATE, T TIME, TS TIMESTAMP, "
                 "DT DATETIME(3), B BOOLEAN, BT BIT, C CHAR(5), V VARCHAR(300), V2 VARCHAR(10), "
                 "TX TEXT, M MEMO, BL BLOB, LVB LONGVARBINARY, VB VARBINARY(300), "
                 "\"A.B\" VARCHAR(4))");
            const std::string forms =
                "CASE (i + %) % 18 WHEN 0 THEN NULL WHEN 1 THEN i WHEN 2 THEN i * 1.5 "
                "WHEN 3 THEN 'text ' || i WHEN 4 THEN X'00FF41' WHEN 5 THEN "
                "'2024-01-15 08:30:00.123' WHEN 6 THEN printf('%.2000c', 'x') WHEN 7 THEN "
                "'中文字 ' || i WHEN 8 THEN '1' WHEN 9 THEN '0' WHEN 10 THEN 'true' WHEN 11 "
                "THEN 'a' || char(10) || 'b' WHEN 12 THEN -i * 3000000000 WHEN 13 THEN 1e300 "
                "WHEN 14 THEN 'X''4142''' WHEN 15 THEN CAST(X'41004200' AS TEXT) WHEN 16 THEN "
                "'2024-02-30 08:30:00.123' ELSE CAST(X'C328' "
                "AS TEXT) END";
            std::string select;
            for (int c = 0; c < 21; ++c) {
                std::string f = forms;
                f.replace(f.find('%'), 1, std::to_string(c));
                select += ", " + f;
            }
            exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                 std::to_string(rows) + ") INSERT INTO FORMS SELECT i" + select + " FROM c");
            return;
        }
        exec("CREATE TABLE FORMS (K INT4 PRIMARY KEY, I INT4, SI INT2, BI INT8, "
             "N NUMERIC(10,2), R FLOAT8, F FLOAT4, D DATE, T TIME, T3 TIME(3), TS TIMESTAMP(3), "
             "TS6 TIMESTAMP, TS0 TIMESTAMP(0), TZ TIMESTAMPTZ, BO BOOLEAN, C CHAR(5), "
             "V VARCHAR(300), V2 VARCHAR(10), VN VARCHAR, TX TEXT, BY BYTEA, U UUID, CH \"char\")");
        auto cycle = [](int c, const std::vector<std::string>& values) {
            std::string e = "CASE (i + " + std::to_string(c) + ") % " +
                            std::to_string(values.size() + 1) + " WHEN 0 THEN NULL";
            for (size_t k = 0; k < values.size(); ++k)
                e += " WHEN " + std::to_string(k + 1) + " THEN " + values[k];
            return e + " END";
        };
        const std::vector<std::string> texts = {"'text ' || i",    "repeat('寬', 280)",
                                                "E'a\\nb\\r\\nc'", "''",
                                                "'  spaced  '",    "E'\\U0001F600'"};
        std::vector<std::string> longTexts = texts;
        longTexts.push_back("repeat('長', 5000)");
        const std::vector<std::string> stamps = {
            "timestamp '2024-01-15 08:30:00' + i * interval '1.25 second'",
            "'infinity'",
            "'-infinity'",
            "'10000-06-01 00:00:00'",
            "'0044-03-15 12:00:00.5 BC'",
            "'2024-01-15 08:30:00.123456'"};
        exec("INSERT INTO FORMS SELECT i, " + cycle(0, {"i", "-i", "2147483647"}) + ", " +
             cycle(1, {"(i % 30000)::int2", "-32768"}) + ", " +
             cycle(2, {"i::int8 * 3000000000", "0"}) + ", " + cycle(3, {"i / 7.0", "-0.5"}) + ", " +
             cycle(4, {"i / 3.0", "'NaN'", "'-Infinity'", "1e300"}) + ", " +
             cycle(5, {"i / 3.0", "0.1"}) + ", " +
             cycle(6, {"date '2024-01-15' + i", "'infinity'", "'0044-03-15 BC'", "'20000-01-01'"}) +
             ", " + cycle(7, {"time '08:30:00' + i * interval '1.5 second'", "'24:00:00'"}) + ", " +
             cycle(8, {"time '10:00:00.123'", "time '10:00:00'"}) + ", " + cycle(9, stamps) + ", " +
             cycle(10, stamps) + ", " + cycle(11, stamps) + ", " +
             cycle(12, {"timestamptz '2024-01-15 08:30:00+08' + i * interval '1 hour'",
                        "'infinity'", "'2024-06-01 12:00:00.25-03'"}) +
             ", " + cycle(13, {"i % 2 = 0", "true", "false"}) + ", " +
             cycle(14, {"'ab'", "'中文'", "'abcde'"}) + ", " + cycle(15, texts) + ", " +
             cycle(16, {"'short'", "'中測中測中測中測中測'"}) + ", " + cycle(17, texts) + ", " +
             cycle(18, longTexts) + ", " +
             cycle(19, {"'\\x00ff41'::bytea", "''::bytea", "decode(repeat('ab', 3000), 'hex')"}) +
             ", " + cycle(20, {"md5(i::text)::uuid"}) + ", " +
             cycle(21, {"'x'::\"char\"", "'\\'::\"char\""}) + " FROM generate_series(1, " +
             std::to_string(rows) + ") AS i");
    }

private:
    ax1::test::TestDatabase& db_;
};

// Query1 as the window opens it.
void openGData1(TQuery& query) {
    for (auto& field : makeGData1Fields("Query1"))
        query.addField(std::move(field));
    query.sql().add("SELECT * FROM G_DATA1");
    query.open();
}

class NativeRead : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (db_ && backend() == Backend::PostgreSQL)
            for (const char* sql : ax1::test::kPostgresHostileColumns)
                exec(sql);
    }
    BothWays both() { return BothWays(db()); }
    // The hostile values' time zone (one with daylight saving time), for every connection.
    ax1::test::ScopedEnv timeZone{"PGTZ", ax1::test::kPostgresTimeZone};
};

TEST_P(NativeRead, TheSampleRowsAndTheHostileValuesReadAlikeButWhereTheDriverGivesLess) {
    insertSampleRows();
    both().insertHostileRows();
    both().expectAlike("SELECT * FROM G_DATA1 ORDER BY REC_NO");
}

TEST_P(NativeRead, AGeneratedTableOfEveryColumnFormReadsAlikeInAnyBlockSize) {
    both().makeFormsTable(3000);
    for (const size_t block : {size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        both().expectAlike("SELECT * FROM FORMS ORDER BY K", block);
    }
}

TEST_P(NativeRead, AMissingTableIsTheLibrarysErrorWithTheProgramsAdvice) {
    exec("DROP TABLE G_DATA1");
    const auto reader = NativeReader::create(both().settings().value());
    try {
        (void)reader->open("SELECT * FROM G_DATA1");
        FAIL() << "the open went through";
    } catch (const EDBEngineError& e) {
        const std::string advised = withMissingTableAdvice(e).message();
        EXPECT_NE(advised.find("The table is missing"), std::string::npos) << advised;
        EXPECT_NE(
            e.message().find(backend() == Backend::SQLite ? "[SQLite]no such table" : "g_data1"),
            std::string::npos)
            << e.message();
    }
}

// A connection the library cannot make sends the read back to ODBC (no error of its own).
TEST_P(NativeRead, ALibraryThatCannotConnectSendsTheReadBackToOdbc) {
    native::Settings s = both().settings().value();
    if (backend() == Backend::SQLite) {
        s.sqlite.database = db().config().dir().string() + "/no-such-file.db";
    } else {
        for (auto& [k, v] : s.postgres.libpq)
            if (k == "port") v = "1";
    }
    EXPECT_FALSE(NativeReader::create(s)->open("SELECT * FROM G_DATA1"));
    if (backend() == Backend::SQLite) {
        EXPECT_FALSE(std::filesystem::exists(s.sqlite.database)) << "the native open made a file";
    }
}

// The native read answers only for the database the driver's connection is on. The two read the
// data source's entries apart (unixODBC keeps the drivers' look-ups for a while, the program
// reads past that), so after the ODBC file changed they could reach different databases, and
// the rows shown would not be those the save checks and writes.
TEST_P(NativeRead, ANativeConnectionToAnotherDatabaseThanTheDriversSendsTheReadBackToOdbc) {
    insertSampleRows();
    // Another database beside the test's own, its rows told apart by their order numbers.
    Entries other;
    if (backend() == Backend::SQLite) {
        const std::string file = db().config().dir().string() + "/other.db";
        exec("VACUUM INTO '" + file + "'");
        other = {{"Database", file}};
    } else {
        const std::string schema = db().dsnEntries().back().second.substr(19) + "_other";
        exec("CREATE SCHEMA " + schema);
        exec("CREATE TABLE " + schema + ".G_DATA1 (LIKE G_DATA1 INCLUDING ALL)");
        exec("INSERT INTO " + schema + ".G_DATA1 SELECT * FROM G_DATA1");
        other = {{"ConnSettings", "SET search_path TO " + schema}};
    }
    exec("UPDATE G_DATA1 SET ORDER_NO = 'HERE'");

    // Settings that reach another database than the driver's connection do not read.
    {
        TDatabase database;
        database.open();
        const auto settings = nativeSettings(database);
        ASSERT_TRUE(settings);
        EXPECT_FALSE(settings->identity.empty());
        EXPECT_TRUE(NativeReader::create(*settings)->open("SELECT * FROM G_DATA1"));
        native::Settings elsewhere = *settings;
        if (backend() == Backend::SQLite)
            elsewhere.sqlite.database = other.front().second;
        else
            elsewhere.postgres.connSettings = other.front().second;
        EXPECT_FALSE(NativeReader::create(elsewhere)->open("SELECT * FROM G_DATA1"));
    }

    // The data source changed just after a connect: the rows read are those of the database
    // the driver's connection is on, whichever that is.
    both().setDsn(other);
    TDatabase database;
    TQuery query;
    openGData1(query);
    odbc::Statement stmt(engineConnection(database));
    (void)stmt.execDirect("SELECT ORDER_NO FROM G_DATA1");
    char value[64] = {};
    SQLLEN ind = 0;
    ASSERT_NE(stmt.check(SQLFetch(stmt.handle()), true), SQL_NO_DATA);
    stmt.check(SQLGetData(stmt.handle(), 1, SQL_C_CHAR, value, sizeof value, &ind));
    // Every row of the test's own database holds HERE, none of the other's.
    EXPECT_EQ(query.findField("ORDER_NO")->asString() == "HERE", std::string(value) == "HERE")
        << "the row set read " << query.findField("ORDER_NO")->asString()
        << ", the driver's connection sees " << value;
    query.close();
    database.close();
    if (backend() == Backend::PostgreSQL)
        exec("DROP SCHEMA " + other.front().second.substr(19) + " CASCADE");
}

// On PostgreSQL the database makes the read's connection while it connects; the first read takes
// it (and reads the same rows a connection of its own would).
TEST_P(NativeRead, TheFirstReadTakesTheConnectionMadeWhileTheDatabaseConnected) {
    insertSampleRows();
    const Read expected = both().viaOdbc("SELECT * FROM G_DATA1 ORDER BY REC_NO");
    {
        TDatabase database;
        database.open();
        const auto early = takeEarlyReader(database);
        ASSERT_EQ(early != nullptr, backend() == Backend::PostgreSQL);
        if (!early) return;
        EXPECT_EQ(takeEarlyReader(database), nullptr) << "taken twice";
        const auto reader = early->take();
        ASSERT_TRUE(reader);
        reader->setIdentity(nativeSettings(database)->identity);
        ASSERT_TRUE(reader->open("SELECT * FROM G_DATA1 ORDER BY REC_NO"));
        RowStore rows;
        rows.reset(kindsOf(expected.read));
        while (reader->readBlock(expected.read, rows, 100)) {
        }
        ASSERT_EQ(rows.size(), expected.rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < expected.read.size(); ++c)
                EXPECT_TRUE(
                    rows.valueOf(r, c) == expected.rows.valueOf(r, c) ||
                    driverGivesLess(expected.rows.valueOf(r, c), rows.valueOf(r, c), backend()))
                    << r << "," << c;
    }
    // Through the row set: its open uses it up.
    TDatabase database;
    TQuery query;
    openGData1(query);
    EXPECT_EQ(query.recordCount(), static_cast<int>(expected.rows.size()));
    EXPECT_EQ(takeEarlyReader(database), nullptr);
}

// The reader left between two blocks (the row set shows the first rows while the rest waits)
// holds no lock a writer waits for: a change is committed at once on another connection, and
// the rest of the read is still the result as it was when the read began.
void readLeftBetweenBlocksHoldsNoLock(BothWays both) {
    for (int i = 1; i <= 100; ++i)
        both.exec("INSERT INTO G_DATA1 (REC_NO, ORDER_NO) VALUES (" + std::to_string(i) + ", 'R" +
                  std::to_string(i) + "')");
    const Read before = both.viaOdbc("SELECT * FROM G_DATA1 ORDER BY REC_NO");
    const auto reader = NativeReader::create(both.settings().value());
    ASSERT_TRUE(reader->open("SELECT * FROM G_DATA1 ORDER BY REC_NO"));
    RowStore rows;
    rows.reset(kindsOf(before.read));
    ASSERT_TRUE(reader->readBlock(before.read, rows, 10));

    const auto start = std::chrono::steady_clock::now();
    both.exec("UPDATE G_DATA1 SET ORDER_NO = 'CHANGED'");
    both.exec("DELETE FROM G_DATA1 WHERE REC_NO > 50");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    while (reader->readBlock(before.read, rows, 10)) {
    }
    ASSERT_EQ(rows.size(), before.rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(rows.valueOf(r, 1), before.rows.valueOf(r, 1)) << "row " << r;
}

TEST_P(NativeRead, AReadLeftBetweenTwoBlocksHoldsNoLockAWriterWaitsFor) {
    readLeftBetweenBlocksHoldsNoLock(both());
}

// SQLite outside WAL, where an open statement holds the database's read lock.
class NativeReadWithoutWal : public NativeRead {};

TEST_P(NativeReadWithoutWal, AReadLeftBetweenTwoBlocksHoldsNoLockAWriterWaitsFor) {
    Entries entries = db().dsnEntries();
    std::erase_if(entries, [](const auto& e) { return e.first == "JournalMode"; });
    db().config().writeDsn("AX1", entries);
    exec("PRAGMA journal_mode = DELETE");
    ASSERT_EQ(query("PRAGMA journal_mode"), (ax1::test::Rows{{"delete"}}));
    readLeftBetweenBlocksHoldsNoLock(both());
    EXPECT_EQ(query("PRAGMA journal_mode"), (ax1::test::Rows{{"delete"}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, NativeReadWithoutWal, ::testing::Values(Backend::SQLite),
                         ax1::test::BackendParamName());

// A cancel from another thread ends a read the library is blocked in: PostgreSQL waiting for the
// server, SQLite waiting for another connection's lock.
TEST_P(NativeRead, ACancelFromAnotherThreadStopsAReadBlockedInTheLibrary) {
    native::Settings s = both().settings().value();
    std::string sql = "SELECT * FROM G_DATA1";
    std::unique_ptr<odbc::Connection> holder;
    if (backend() == Backend::PostgreSQL) {
        sql = "SELECT REC_NO FROM G_DATA1, (SELECT pg_sleep(30)) AS s";
        insertSampleRows();
    } else {
        // Outside WAL a writer about to commit shuts readers out.
        exec("PRAGMA journal_mode = DELETE");
        db().closeDirect();
        holder = db().connectDirect();
        (void)ax1::test::runQuery(*holder, "BEGIN EXCLUSIVE");
        s.sqlite.busyTimeoutMs = 30000;
    }
    const auto reader = NativeReader::create(s);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        if (reader->open(sql)) {
            RowStore rows;
            rows.reset({FieldKind::Integer});
            while (reader->readBlock({{0, FieldKind::Integer}}, rows, 100)) {
            }
        }
        ADD_FAILURE() << "the read was not stopped";
    } catch (const EDBEngineError& e) {
        EXPECT_FALSE(e.records().empty());
    }
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    if (holder) (void)ax1::test::runQuery(*holder, "ROLLBACK");
}

AX1_INSTANTIATE_BOTH_BACKENDS(NativeRead);

// Options of the data source that change the values, the names or the types the driver gives:
// the native read gives what the driver gives under each. One test each, so that the driver
// reads the data source afresh.
struct OptionCase {
    Backend backend;
    const char* name;
    Entries options;
};

class NativeReadOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(NativeReadOptions, ShapeBothReadsAlike) {
    ax1::test::TestDatabase db(GetParam().backend);
    BothWays both(db);
    Entries options = GetParam().options;
    for (auto& [k, v] : options) {
        const std::string schema = "<schema>";
        if (const size_t at = v.find(schema); at != std::string::npos)
            v.replace(at, schema.size(), db.location());
    }
    both.setDsn(options);
    both.makeFormsTable(300);
    db.insertSampleRows();
    both.expectAlike("SELECT * FROM FORMS ORDER BY K", 64);
    both.expectAlike("SELECT * FROM G_DATA1 ORDER BY REC_NO");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Options, NativeReadOptions,
    ::testing::Values(
        OptionCase{Backend::SQLite, "LongNames", {{"LongNames", "1"}}},
        OptionCase{Backend::SQLite, "ShortNames", {{"ShortNames", "1"}}},
        OptionCase{Backend::SQLite, "BigInt", {{"BigInt", "1"}}},
        OptionCase{Backend::SQLite, "NoStepAPI", {{"StepAPI", "0"}}},
        OptionCase{Backend::SQLite, "FlagsThatChangeNoRead",
                   {{"NoWCHAR", "1"}, {"NoTXN", "1"}, {"JDConv", "1"}, {"OEMCP", "1"},
                    {"SyncPragma", "FULL"}, {"FKSupport", "1"}}},
        OptionCase{Backend::PostgreSQL, "BoolsAsChar", {{"BoolsAsChar", "1"}}},
        OptionCase{Backend::PostgreSQL, "TextAsVarchar", {{"TextAsLongVarchar", "0"}}},
        OptionCase{Backend::PostgreSQL, "SmallVarchars",
                   {{"MaxVarcharSize", "8"}, {"MaxLongVarcharSize", "100"}}},
        OptionCase{Backend::PostgreSQL, "NoTextSize", {{"MaxLongVarcharSize", "8191"}}},
        OptionCase{Backend::PostgreSQL, "LineFeedsAndTrue",
                   {{"LFConversion", "1"}, {"TrueIsMinus1", "1"}}},
        OptionCase{Backend::PostgreSQL, "Int8AsInteger", {{"BI", "4"}}},
        OptionCase{Backend::PostgreSQL, "DeclareFetch",
                   {{"UseDeclareFetch", "1"}, {"Fetch", "100"}, {"UseServerSidePrepare", "0"}}},
        OptionCase{Backend::PostgreSQL, "SessionSettings",
                   {{"ConnSettings", "SET search_path TO <schema>;SET TimeZone TO 'Asia/Taipei'"}}}),
    [](const ::testing::TestParamInfo<OptionCase>& info) {
        return ax1::test::backendName(info.param.backend) + "_" + info.param.name;
    });
// clang-format on

// The read's connection is made ahead, while the driver's is, only where making it looks no host
// name up (the system's resolver can wait long, and nothing cancels it).
TEST(EarlyConnect, OnlyAPostgresConnectionToAnAddressASocketOrLocalhostIsMadeAhead) {
    const struct {
        std::vector<std::pair<std::string, std::string>> libpq;
        bool ahead;
    } cases[] = {
        {{{"host", "127.0.0.1"}, {"port", "5432"}}, true},
        {{{"host", "::1"}}, true},
        {{{"host", "LocalHost"}}, true},
        {{{"host", "/var/run/postgresql"}}, true},
        {{}, true}, // libpq's default socket
        {{{"host", "db.example.com"}}, false},
        {{{"host", "127.0.0.1,db.example.com"}}, false},
        {{{"host", "db.example.com"}, {"hostaddr", "10.0.0.5"}}, true},
    };
    for (const auto& c : cases) {
        native::Settings s;
        s.engine = native::Engine::PostgreSQL;
        s.postgres.libpq = c.libpq;
        EXPECT_EQ(native::earlyConnectable(s), c.ahead)
            << (c.libpq.empty() ? std::string("(no host)") : c.libpq.front().second);
    }
    native::Settings sqlite;
    sqlite.engine = native::Engine::SQLite;
    EXPECT_FALSE(native::earlyConnectable(sqlite));
}

} // namespace
