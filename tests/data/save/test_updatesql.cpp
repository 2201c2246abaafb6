// UpdateSQL1 on a real G_DATA1, through Query1 with cached updates, on both backends. Every save
// is checked in the table itself through the fixture's second connection.
#include "common/db_fixture.h"
#include "data/connect/database.h"
#include "data/core/errors.h"
#include "data/engine/odbc/odbc.h"
#include "data/fields/fields.h"
#include "data/gdata1/gdata1.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/query.h"
#include "data/save/updatesql.h"
#include "data/values/stored_forms.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ax1;
using ax1::test::Rows;

namespace {

// What the application error report was shown, and whether it was an engine error.
struct Report {
    std::string text;
    bool engineError = false;
};

// The components the record editor's save works with, made as the window makes them.
struct Editor {
    TDatabase database;
    TQuery query;
    TUpdateSQL update;

    Editor() { assembleGData1(query, update); }

    template <typename Lines> static void install(TStrings& list, const Lines& lines) {
        list.clear();
        for (std::string_view line : lines)
            list.add(std::string(line));
    }

    TField& field(const char* name) {
        TField* f = query.findField(name);
        if (f == nullptr) throw std::runtime_error(std::string("no field ") + name);
        return *f;
    }

    // Makes the row with this REC_NO current (the rows come in no promised order).
    void goToRecNo(int recNo) {
        const int n = query.recordCount();
        for (int i = 0; i < n; ++i)
            query.prior();
        for (int i = 0; i < n; ++i) {
            if (!field("REC_NO").isNull() && field("REC_NO").asInteger() == recNo) return;
            query.next();
        }
        throw std::runtime_error("no row with REC_NO " + std::to_string(recNo));
    }

    void set(const char* name, Value v) {
        if (query.state() == DataSetState::dsBrowse) query.edit();
        field(name).setValue(std::move(v));
    }

    // The save command's sequence: one transaction, the cache applied and committed inside it;
    // any failure rolls back and discards the cache.
    bool save() {
        database.startTransaction();
        try {
            query.applyUpdates();
            query.commitUpdates();
            database.commit();
            return true;
        } catch (const std::exception& e) {
            error = e.what();
            database.rollback();
            query.cancelUpdates();
            return false;
        }
    }
    std::string error; // of the last save that failed
};

TDateTime at(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int ms = 0) {
    return toDateTime(CivilDateTime{y, m, d, hh, mm, ss, ms * 1000});
}

// A boolean column as text: SQLite gives 1/0, PostgreSQL 1/0 or t/f depending on the driver.
std::optional<bool> asBool(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return *text == "1" || *text == "t" || *text == "true" || *text == "TRUE";
}

// A timestamp column as "YYYY-MM-DD hh:mm:ss.mmm", whatever the driver writes after the seconds.
std::optional<std::string> asStamp(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string s = text->substr(0, 19);
    std::string fraction = text->size() > 20 ? text->substr(20) : std::string();
    fraction.resize(3, '0');
    return s + "." + fraction;
}

class UpdateSQLTest : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        setApplicationErrorReport([this](const std::exception& e) {
            reports.push_back({e.what(), dynamic_cast<const EDBEngineError*>(&e) != nullptr});
        });
    }
    void TearDown() override {
        editor.reset();
        setApplicationErrorReport(nullptr);
        DbTest::TearDown();
    }

    // Seeds rows through the second connection, then opens Query1 on them.
    Editor& open(const std::vector<std::string>& seed = {}) {
        for (const std::string& sql : seed)
            exec(sql);
        editor = std::make_unique<Editor>();
        editor->query.open();
        return *editor;
    }

    // The last report, for the message of a failed assertion.
    std::string lastReport() const { return reports.empty() ? "(no report)" : reports.back().text; }

    std::vector<std::string> reportTexts() const {
        std::vector<std::string> out;
        for (const Report& r : reports)
            out.push_back(r.text);
        return out;
    }

    Rows row(int recNo) {
        return query("SELECT ORDER_NO, GRADE, BATCH, VOLUME, SCRIP FROM G_DATA1 "
                     "WHERE REC_NO = " +
                     std::to_string(recNo));
    }

    std::vector<Report> reports;
    std::unique_ptr<Editor> editor;
};

// Seeded into a fresh table, so the database numbers them REC_NO 1, 2, ... (an explicit REC_NO
// would leave PostgreSQL's identity behind and clash with the next generated one).
const std::string kSeedA1 = "INSERT INTO G_DATA1 (ORDER_NO, GRADE, BATCH, VOLUME, DATE_1, "
                            "DATE_2, DATE_3, DATE_4, ISCHANGE, SCRIP) VALUES ('A1', 'g1', 'b1', "
                            "'v1', '2004-05-17 10:20:30', '2004-05-18 00:00:00', "
                            "'2004-05-19 00:00:00', '2004-05-20 00:00:00', FALSE, 's1')";
const std::string kSeedA2 = "INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('A2', 'g2')";

} // namespace

// No statement finds a row by a null key: the save says why, before any statement runs.
TEST_P(UpdateSQLTest, RowWithNullOrderNoCanBeNeitherModifiedNorDeleted) {
    Editor& e = open({"INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES (NULL, 'g')"});
    const std::vector<std::string> why{
        "沒有訂製號碼的資料無法修改或刪除，因為存檔是以訂製號碼找出要寫入的資料"};

    e.set("GRADE", std::string("changed"));
    EXPECT_FALSE(e.save());
    EXPECT_EQ(reportTexts(), why);
    EXPECT_EQ(e.update.rowsAffected(UpdateKind::ukModify), 0);
    EXPECT_EQ(row(1), (Rows{{std::nullopt, "g", std::nullopt, std::nullopt, std::nullopt}}));

    reports.clear();
    e.goToRecNo(1);
    e.query.deleteRecord();
    EXPECT_FALSE(e.save());
    EXPECT_EQ(reportTexts(), why);
    EXPECT_EQ(count(), 1);
}

TEST_P(UpdateSQLTest, TwoRowsSharingAnOrderNoFailAndBothAreRolledBack) {
    Editor& e = open({"INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('D1', 'x')",
                      "INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('D1', 'y')"});
    e.goToRecNo(2);
    e.set("GRADE", std::string("z"));
    EXPECT_FALSE(e.save());
    EXPECT_EQ(e.update.rowsAffected(UpdateKind::ukModify), 2);
    EXPECT_EQ(reportTexts(), std::vector<std::string>{"Update failed"});
    EXPECT_EQ(query("SELECT GRADE FROM G_DATA1 ORDER BY REC_NO"), (Rows{{"x"}, {"y"}}));
    // The cache was discarded: the row shows its value as read again.
    EXPECT_EQ(e.field("GRADE").asString(), "y");
}

TEST_P(UpdateSQLTest, ChangedOrderNoIsFoundByItsOldValue) {
    Editor& e = open({kSeedA1, kSeedA2});
    e.goToRecNo(1);
    e.set("ORDER_NO", std::string("B1"));
    e.set("GRADE", std::string("g1b"));
    ASSERT_TRUE(e.save()) << lastReport();
    EXPECT_EQ(row(1), (Rows{{"B1", "g1b", "b1", "v1", "s1"}}));

    // After the commit the saved values count as read: the next change finds "B1".
    e.set("ORDER_NO", std::string("C1"));
    ASSERT_TRUE(e.save()) << lastReport();
    EXPECT_EQ(query("SELECT REC_NO, ORDER_NO FROM G_DATA1 ORDER BY REC_NO"),
              (Rows{{"1", "C1"}, {"2", "A2"}}));
    EXPECT_TRUE(reports.empty());
}

TEST_P(UpdateSQLTest, AnotherClientsChangeOrDeletionSinceTheReadFails) {
    Editor& e = open({kSeedA1, kSeedA2});
    exec("UPDATE G_DATA1 SET ORDER_NO = 'X1' WHERE REC_NO = 1");
    exec("DELETE FROM G_DATA1 WHERE REC_NO = 2");

    // The save's check finds neither row by its order number as read: it stops the save before
    // any statement, without a report (the window asks what to do).
    e.goToRecNo(1);
    e.set("GRADE", std::string("mine"));
    EXPECT_FALSE(e.save());
    EXPECT_EQ(e.error, "訂製號碼 A1 的資料已被其他使用者刪除或修改");
    EXPECT_EQ(query("SELECT ORDER_NO, GRADE FROM G_DATA1"), (Rows{{"X1", "g1"}}));

    e.goToRecNo(2);
    e.set("GRADE", std::string("mine"));
    EXPECT_FALSE(e.save());
    EXPECT_EQ(e.error, "訂製號碼 A2 的資料已被其他使用者刪除或修改");
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(reports.empty());

    // Without the check, the statement itself finds no row: the one-row rule.
    e.update.setConflictCheck("", "");
    reports.clear();
    e.goToRecNo(1);
    e.set("GRADE", std::string("mine"));
    EXPECT_FALSE(e.save());
    EXPECT_EQ(reportTexts(), std::vector<std::string>{"Update failed"});
    EXPECT_EQ(query("SELECT ORDER_NO, GRADE FROM G_DATA1"), (Rows{{"X1", "g1"}}));
}

TEST_P(UpdateSQLTest, ChangeOfIsChangeAloneSucceedsButIsNotWritten) {
    Editor& e = open({kSeedA1});
    e.set("ISCHANGE", true);
    ASSERT_TRUE(e.save());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(e.update.rowsAffected(UpdateKind::ukModify), 1);
    EXPECT_EQ(asBool(query("SELECT ISCHANGE FROM G_DATA1")[0][0]), false);
}

TEST_P(UpdateSQLTest, NewRowWritesTenColumnsAndLeavesRecNoToTheDatabase) {
    Editor& e = open({kSeedA1});
    e.query.append();
    e.set("REC_NO", int32_t{99}); // not among the inserted columns
    e.set("ORDER_NO", std::string("N1"));
    e.set("GRADE", std::string("gn"));
    e.set("BATCH", std::string("bn"));
    e.set("VOLUME", std::string("vn"));
    e.set("DATE_1", at(2004, 1, 2, 3, 4, 5, 678));
    e.set("DATE_2", at(2004, 2, 29));
    e.set("DATE_3", at(1899, 12, 30, 23, 59, 59));
    e.set("DATE_4", at(2053, 1, 2));
    e.set("ISCHANGE", true);
    e.set("SCRIP", std::string("line 1\r\nline 2"));
    ASSERT_TRUE(e.save()) << lastReport();

    const Rows r = query("SELECT REC_NO, ORDER_NO, GRADE, BATCH, VOLUME, DATE_1, DATE_2, DATE_3, "
                         "DATE_4, ISCHANGE, SCRIP FROM G_DATA1 WHERE ORDER_NO = 'N1'");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0][0], "99");
    EXPECT_EQ(r[0][0], "2"); // the database's next number after the seeded row
    EXPECT_EQ(r[0][1], "N1");
    EXPECT_EQ(r[0][2], "gn");
    EXPECT_EQ(r[0][3], "bn");
    EXPECT_EQ(r[0][4], "vn");
    EXPECT_EQ(asStamp(r[0][5]), "2004-01-02 03:04:05.678");
    EXPECT_EQ(asStamp(r[0][6]), "2004-02-29 00:00:00.000");
    EXPECT_EQ(asStamp(r[0][7]), "1899-12-30 23:59:59.000");
    EXPECT_EQ(asStamp(r[0][8]), "2053-01-02 00:00:00.000");
    EXPECT_EQ(asBool(r[0][9]), true);
    EXPECT_EQ(r[0][10], "line 1\r\nline 2");

    // The types the fields gave; the memo goes as a string only when its column is over 255.
    using enum FieldKind;
    const FieldKind memo = e.field("SCRIP").size() > 255 ? String : Memo;
    const std::vector<std::optional<FieldKind>> expected = {
        String, String, String, String, DateTime, DateTime, DateTime, DateTime, Boolean, memo};
    std::vector<std::optional<FieldKind>> types;
    for (const TParam& p : e.update.params(UpdateKind::ukInsert)) {
        EXPECT_TRUE(p.hasValue) << p.name;
        types.push_back(p.dataType);
    }
    EXPECT_EQ(types, expected);
}

TEST_P(UpdateSQLTest, EmptyDateAndOtherNullsAreSentAsSqlNull) {
    Editor& e = open({kSeedA1});
    e.query.edit();
    e.field("DATE_2").setText(""); // the empty text makes a date null
    e.field("DATE_3").clear();
    ASSERT_TRUE(e.save()) << lastReport();
    const Rows dates = query("SELECT DATE_1, DATE_2, DATE_3, DATE_4 FROM G_DATA1");
    EXPECT_EQ(asStamp(dates[0][0]), "2004-05-17 10:20:30.000");
    EXPECT_EQ(dates[0][1], std::nullopt);
    EXPECT_EQ(dates[0][2], std::nullopt);
    EXPECT_EQ(asStamp(dates[0][3]), "2004-05-20 00:00:00.000");

    // A new row with only its order number: every other inserted column is NULL.
    e.query.append();
    e.set("ORDER_NO", std::string("N2"));
    ASSERT_TRUE(e.save()) << lastReport();
    EXPECT_EQ(query("SELECT GRADE, BATCH, VOLUME, DATE_1, DATE_2, DATE_3, DATE_4, ISCHANGE, SCRIP "
                    "FROM G_DATA1 WHERE ORDER_NO = 'N2'"),
              (Rows{std::vector<std::optional<std::string>>(9, std::nullopt)}));
}

TEST_P(UpdateSQLTest, SavesInARunPrepareEachStatementOnce) {
    Editor& e = open({kSeedA1, kSeedA2, "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('A3')",
                      "INSERT INTO G_DATA1 (ORDER_NO) VALUES ('A4')"});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        e.goToRecNo(1 + round);
        e.set("GRADE", std::string("m") + std::to_string(round));
        e.query.append();
        e.set("ORDER_NO", std::string("I") + std::to_string(round));
        e.goToRecNo(3 + round);
        e.query.deleteRecord();
        ASSERT_TRUE(e.save()) << lastReport();
    }
    for (UpdateKind kind : {UpdateKind::ukModify, UpdateKind::ukInsert, UpdateKind::ukDelete}) {
        EXPECT_EQ(e.update.prepareCount(kind), 1);
        EXPECT_TRUE(e.update.prepared(kind));
    }
    EXPECT_EQ(query("SELECT ORDER_NO, GRADE FROM G_DATA1 ORDER BY REC_NO"),
              (Rows{{"A1", "m0"}, {"A2", "m1"}, {"I0", std::nullopt}, {"I1", std::nullopt}}));
    // Query1 and the three prepared statements hold the connection.
    EXPECT_EQ(e.database.holderCount(), 4);

    // A change of the lines drops the parameters and the prepared statement.
    Editor::install(e.update.modifySQL(), gdata1::kModifySQL);
    EXPECT_FALSE(e.update.prepared(UpdateKind::ukModify));
    EXPECT_EQ(e.update.params(UpdateKind::ukModify).size(), 10u);
    EXPECT_EQ(e.update.params(UpdateKind::ukModify)[0].dataType, std::nullopt);
    EXPECT_EQ(e.database.holderCount(), 3);
    e.goToRecNo(1);
    e.set("GRADE", std::string("m2"));
    ASSERT_TRUE(e.save());
    EXPECT_EQ(e.update.prepareCount(UpdateKind::ukModify), 2);

    // Closing the connection releases every prepared statement; the next save prepares again.
    e.database.close();
    for (UpdateKind kind : {UpdateKind::ukModify, UpdateKind::ukInsert, UpdateKind::ukDelete})
        EXPECT_FALSE(e.update.prepared(kind));
    EXPECT_EQ(e.database.holderCount(), 0);
    e.query.open();
    e.goToRecNo(2);
    e.set("GRADE", std::string("m3"));
    ASSERT_TRUE(e.save());
    EXPECT_EQ(e.update.prepareCount(UpdateKind::ukModify), 3);
    EXPECT_EQ(query("SELECT GRADE FROM G_DATA1 WHERE REC_NO <= 2 ORDER BY REC_NO"),
              (Rows{{"m2"}, {"m3"}}));
}

// One run of the insert statement per row, its parameters staying bound between the runs: each
// row gets its own values whatever the row before it held (null, short, longer than any before,
// empty, a date or none).
TEST_P(UpdateSQLTest, EachRunOfAStatementSendsItsOwnRowsValues) {
    Editor& e = open();
    const std::string longMemo(70000, 'x');
    struct Row {
        const char* orderNo;
        std::optional<std::string> grade, scrip;
        bool dated;
    } rows[] = {
        {"V1", std::nullopt, std::string("short"), true},
        {"V2", std::string("鋁板"), longMemo, false},
        {"V3", std::string(""), std::nullopt, true},
        {"V4", std::string("不銹鋼板 304L"), std::string("s"), false},
    };
    for (const Row& r : rows) {
        e.query.append();
        e.set("ORDER_NO", std::string(r.orderNo));
        if (r.grade) e.set("GRADE", *r.grade);
        if (r.scrip) e.set("SCRIP", *r.scrip);
        if (r.dated) e.set("DATE_1", *parseIsoDateTime("2024-01-15 08:30:00"));
    }
    ASSERT_TRUE(e.save()) << lastReport();
    const Rows saved = query("SELECT ORDER_NO, GRADE, SCRIP, DATE_1 IS NULL FROM G_DATA1 "
                             "ORDER BY ORDER_NO");
    ASSERT_EQ(saved.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].orderNo);
        EXPECT_EQ(saved[i][0], rows[i].orderNo);
        // An empty text of a new row is saved as the empty text, or as NULL where the field
        // makes it null: what matters is that no value of another row shows up.
        if (rows[i].grade && !rows[i].grade->empty()) {
            EXPECT_EQ(saved[i][1], rows[i].grade);
        }
        if (!rows[i].grade) {
            EXPECT_EQ(saved[i][1], std::nullopt);
        }
        EXPECT_EQ(saved[i][2], rows[i].scrip);
        EXPECT_EQ(saved[i][3] == "0" || saved[i][3] == "f", rows[i].dated) << *saved[i][3];
    }
}

TEST_P(UpdateSQLTest, ChineseTextRoundTripsAndTheMemoIsNeverCut) {
    Editor& e = open({"INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('訂製號碼五', '品名')"});
    std::string memo;
    for (int i = 0; i < 3000; ++i)
        memo += "備註𠀀";
    e.set("ORDER_NO", std::string("新號碼"));
    e.set("GRADE", std::string("品名規格七個字"));
    e.set("SCRIP", memo);
    ASSERT_TRUE(e.save()) << lastReport();
    EXPECT_EQ(query("SELECT ORDER_NO, GRADE, SCRIP FROM G_DATA1"),
              (Rows{{"新號碼", "品名規格七個字", memo}}));

    // Both drivers report the memo column over 255, so it went as a string. With a short column
    // it goes as a memo: still whole.
    EXPECT_EQ(e.update.params(UpdateKind::ukModify)[8].dataType, FieldKind::String);
    e.field("SCRIP").setSize(1);
    e.set("SCRIP", memo + "尾");
    ASSERT_TRUE(e.save()) << lastReport();
    EXPECT_EQ(e.update.params(UpdateKind::ukModify)[8].dataType, FieldKind::Memo);
    EXPECT_EQ(query("SELECT SCRIP FROM G_DATA1"), (Rows{{memo + "尾"}}));

    e.query.append();
    e.set("ORDER_NO", std::string("批號"));
    e.set("SCRIP", std::string("中文"));
    ASSERT_TRUE(e.save()) << lastReport();
    EXPECT_EQ(query("SELECT SCRIP FROM G_DATA1 WHERE ORDER_NO = '批號'"), (Rows{{"中文"}}));
}

TEST_P(UpdateSQLTest, StatementErrorsReachTheReportWithoutPrefix) {
    Editor& e = open({kSeedA1, kSeedA2});

    // A reference that names no field never gets a value.
    Editor::install(e.update.deleteSQL(),
                    std::vector<std::string>{"DELETE FROM G_DATA1 WHERE ORDER_NO = :OLD_NOPE"});
    e.goToRecNo(2);
    e.query.deleteRecord();
    EXPECT_FALSE(e.save());
    EXPECT_EQ(reportTexts(), std::vector<std::string>{"No value for parameter 'OLD_NOPE'"});

    // An empty statement.
    reports.clear();
    e.update.insertSQL().clear();
    e.query.append();
    e.set("ORDER_NO", std::string("N1"));
    EXPECT_FALSE(e.save());
    EXPECT_EQ(reportTexts(), std::vector<std::string>{"No SQL statement available"});

    // The engine's refusal carries the driver's own text.
    reports.clear();
    Editor::install(e.update.modifySQL(),
                    std::vector<std::string>{"UPDATE G_DATA1 SET NO_SUCH_COLUMN = :GRADE",
                                             "WHERE ORDER_NO = :OLD_ORDER_NO"});
    e.goToRecNo(1);
    e.set("GRADE", std::string("x"));
    EXPECT_FALSE(e.save());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].engineError);
    std::string lower = reports[0].text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find("no_such_column"), std::string::npos) << reports[0].text;
    EXPECT_EQ(count(), 2);

    // "OLD_" in any case takes the old value; a name without it takes the new value, or the old
    // one when there is no new value (a deleted row).
    reports.clear();
    Editor::install(e.update.deleteSQL(),
                    std::vector<std::string>{"DELETE FROM G_DATA1 WHERE order_no = :Order_No",
                                             "AND GRADE = :old_grade"});
    e.goToRecNo(2);
    e.query.deleteRecord();
    ASSERT_TRUE(e.save()) << lastReport();
    EXPECT_EQ(query("SELECT ORDER_NO FROM G_DATA1"), (Rows{{"A1"}}));
}

// Fails the n-th engine call of a save for n = 1, 2, ... until a save runs without the fault
// firing. A fault inside the apply (allocating, preparing, binding, running, reading the row
// count) reaches the report once, leaves the table as it was and leaves no statement query
// holding the connection without a prepared statement.
TEST_P(UpdateSQLTest, EveryEngineFaultInsideTheApplyFailsTheSaveAndChangesNothing) {
    exec(kSeedA1);
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 200) << "the fault never stopped firing";
        reports.clear();
        editor = std::make_unique<Editor>();
        Editor& e = *editor;
        e.query.open();
        e.set("GRADE", std::string("new"));
        e.query.append();
        e.set("ORDER_NO", std::string("N1"));
        e.query.post();

        odbc::FaultInjection::arm(n);
        bool saved = false;
        try {
            saved = e.save();
        } catch (const std::exception&) {
            // A fault in beginning the transaction escapes the save sequence.
        }
        const bool fired = odbc::FaultInjection::fired();
        odbc::FaultInjection::disarm();
        if (!fired) {
            EXPECT_TRUE(saved) << lastReport();
            EXPECT_EQ(query("SELECT ORDER_NO, GRADE FROM G_DATA1 ORDER BY REC_NO"),
                      (Rows{{"A1", "new"}, {"N1", std::nullopt}}));
            break;
        }
        // Only a fault at the save's last engine call, turning autocommit back on once the commit
        // has succeeded, leaves the save done: the transaction is over then, so the commit does
        // not fail.
        EXPECT_TRUE(!saved || n == odbc::FaultInjection::calls()) << lastReport();
        int held = 1;
        for (UpdateKind kind : {UpdateKind::ukModify, UpdateKind::ukInsert, UpdateKind::ukDelete})
            held += e.update.prepared(kind) ? 1 : 0;
        EXPECT_EQ(e.database.holderCount(), held);
        if (!reports.empty()) {
            EXPECT_EQ(reports.size(), 1u);
            EXPECT_EQ(query("SELECT ORDER_NO, GRADE FROM G_DATA1"), (Rows{{"A1", "g1"}}));
        }
        editor.reset();
        // A fault in the commit can leave the change committed; start the next round afresh.
        exec("DELETE FROM G_DATA1 WHERE ORDER_NO <> 'A1'");
        exec("UPDATE G_DATA1 SET GRADE = 'g1'");
    }
}

AX1_INSTANTIATE_BOTH_BACKENDS(UpdateSQLTest);
