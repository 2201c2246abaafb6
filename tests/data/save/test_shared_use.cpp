// Several operators on one table: another user (a connection of the test's own) changes, removes
// or locks rows that the row set has read; a server that restarts; a server that never answers.
#include "common/db_fixture.h"
#include "common/editor.h"
#include "common/scoped_env.h"
#include "common/silent_listener.h"
#include "data/core/messages.h"
#include "data/drivers/sqliteodbc.h"
#include "data/engine/native/native_read.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/installer.h"
#include "data/gdata1/gdata1.h"
#include "data/hooks/shell_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace ax1;
using ax1::test::Backend;
using ax1::test::Rows;
using ax1::test::SilentListener;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using ax1::test::Editor;
using ax1::test::Outcome;

// A conflict as the test reads it: the key, whether it is gone, and each field's name with its
// values as read, stored and typed (null as "-").
struct SeenConflict {
    std::string key;
    bool gone = false;
    std::vector<std::string> fields; // "GRADE: g1 / by A / g1"
    friend bool operator==(const SeenConflict&, const SeenConflict&) = default;
    friend std::ostream& operator<<(std::ostream& os, const SeenConflict& c) {
        os << c.key << (c.gone ? " (gone)" : "") << " [";
        for (const std::string& f : c.fields)
            os << f << "; ";
        return os << "]";
    }
};

std::vector<SeenConflict> seen(Editor& e) {
    std::vector<SeenConflict> out;
    const auto shown = [](const TField& f, const Value& v) {
        return isNull(v) ? std::string("-") : f.textOf(v);
    };
    for (const RowConflict& c : e.conflicts) {
        SeenConflict s{std::get<std::string>(c.key), c.gone, {}};
        for (const FieldConflict& f : c.fields) {
            const TField& field = *e.query.fields()[static_cast<size_t>(f.field)];
            s.fields.push_back(field.fieldName() + ": " + shown(field, f.asRead) + " / " +
                               shown(field, f.stored) + " / " + shown(field, f.typed));
        }
        out.push_back(s);
    }
    return out;
}

class SharedUse : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        setApplicationErrorReport([this](const std::exception& e) { reports.push_back(e.what()); });
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, VOLUME) VALUES ('A001', 'g1', 'v1')");
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, VOLUME) VALUES ('A002', 'g2', 'v2')");
    }
    void TearDown() override { setApplicationErrorReport(nullptr); }

    Rows row(const char* orderNo) {
        return query(std::string("SELECT GRADE, VOLUME FROM G_DATA1 WHERE ORDER_NO = '") + orderNo +
                     "'");
    }

    // ORDER_NO, GRADE and VOLUME of every row of the table, in key order.
    Rows table() { return query("SELECT ORDER_NO, GRADE, VOLUME FROM G_DATA1 ORDER BY REC_NO"); }

    std::vector<std::string> reports;
};

TEST_P(SharedUse, AnotherUsersChangeStopsTheSaveWithNothingWrittenAndEveryChangeKept) {
    Editor b;
    b.query.open();
    exec("UPDATE G_DATA1 SET GRADE = 'by A' WHERE ORDER_NO = 'A001'"); // user A saves first
    b.set("A001", "VOLUME", "by B");
    b.set("A002", "VOLUME", "also B");
    EXPECT_EQ(b.save(), Outcome::Conflict);
    // The row, and in it the column A changed and the one B changed: as read, stored, typed.
    EXPECT_EQ(seen(b), (std::vector<SeenConflict>{
                           {"A001", false, {"GRADE: g1 / by A / g1", "VOLUME: v1 / v1 / by B"}}}));
    ASSERT_EQ(b.conflicts.size(), 1u);
    EXPECT_EQ(b.conflicts[0].kind, UpdateKind::ukModify);
    EXPECT_EQ(b.conflicts[0].stored[2], Value(std::string("by A")));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(table(), (Rows{{"A001", "by A", "v1"}, {"A002", "g2", "v2"}}));
    // Both of B's changes are still pending, as typed.
    EXPECT_EQ(b.query.cachedChangeCount(), 2);
    b.goTo("A002");
    EXPECT_EQ(b.text("VOLUME"), "also B");
}

TEST_P(SharedUse, AChangeOfAColumnTheSaveDoesNotWriteIsNoConflict) {
    Editor b;
    b.query.open();
    // A changed ISCHANGE, which B's modification does not write.
    exec("UPDATE G_DATA1 SET ISCHANGE = " +
         std::string(backend() == Backend::SQLite ? "1" : "TRUE") + " WHERE ORDER_NO = 'A001'");
    b.set("A001", "VOLUME", "by B");
    EXPECT_EQ(b.save(), Outcome::Saved) << b.message;
    EXPECT_EQ(row("A001"), (Rows{{"g1", "by B"}}));
    // After the save the row shows what the table holds: A's ISCHANGE too.
    b.goTo("A001");
    EXPECT_TRUE(b.field("ISCHANGE").asBoolean());
    EXPECT_EQ(b.text("VOLUME"), "by B");
}

// The increment race: both operators read VOLUME 5 and both mean to add one. The second save
// finds 6 where it read 5: a conflict, also though 6 is what it writes, and the box says that
// the values agree (stored and typed the same). Had it gone through, two increments would have
// made one.
TEST_P(SharedUse, AColumnChangedSinceItWasReadIsAConflictAlsoWhenItHoldsWhatTheSaveWrites) {
    struct Case {
        const char* name;
        const char* otherUser; // what user A's save did meanwhile
        const char* grade;     // what B writes (null: B leaves GRADE)
        const char* report;
    };
    const Case cases[] = {
        {"the same increment", "VOLUME = '6'", nullptr,
         "訂製號碼 A001 的資料已被其他使用者修改為與本次存檔相同的值"},
        {"the same two changes", "VOLUME = '6', GRADE = 'g9'", "g9",
         "訂製號碼 A001 的資料已被其他使用者修改為與本次存檔相同的值"},
        {"one agreeing, one not", "VOLUME = '6', GRADE = 'gA'", "gB",
         "訂製號碼 A001 的資料已被其他使用者修改"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        exec("UPDATE G_DATA1 SET VOLUME = '5', GRADE = 'g1' WHERE ORDER_NO = 'A001'");
        Editor b;
        b.query.open();
        const int read = std::stoi(b.get("A001", "VOLUME"));
        exec(std::string("UPDATE G_DATA1 SET ") + c.otherUser + " WHERE ORDER_NO = 'A001'");
        b.set("A001", "VOLUME", std::to_string(read + 1));
        if (c.grade != nullptr) b.set("A001", "GRADE", c.grade);
        EXPECT_EQ(b.save(), Outcome::Conflict);
        EXPECT_EQ(b.message, c.report);
        EXPECT_TRUE(reports.empty());
        ASSERT_EQ(b.conflicts.size(), 1u);
        const FieldConflict& volume = b.conflicts[0].fields.back();
        EXPECT_EQ(volume.stored, volume.typed);
        EXPECT_EQ(query("SELECT VOLUME FROM G_DATA1 WHERE ORDER_NO = 'A001'"), (Rows{{"6"}}));
        // Read again, the increment goes on from the other's.
        b.query.refresh(*b.query.findField("ORDER_NO"));
        b.set("A001", "VOLUME", std::to_string(std::stoi(b.get("A001", "VOLUME")) + 1));
        EXPECT_EQ(b.save(), Outcome::Saved) << b.message;
        EXPECT_EQ(query("SELECT VOLUME FROM G_DATA1 WHERE ORDER_NO = 'A001'"), (Rows{{"7"}}));
    }
}

TEST_P(SharedUse, ARowAnotherUserRemovedOrRenumberedIsGone) {
    Editor b;
    b.query.open();
    exec("DELETE FROM G_DATA1 WHERE ORDER_NO = 'A002'");
    exec("UPDATE G_DATA1 SET ORDER_NO = 'X001' WHERE ORDER_NO = 'A001'");
    b.set("A001", "GRADE", "mine");
    b.remove("A002");
    EXPECT_EQ(b.save(), Outcome::Conflict);
    // The modification shows what it would have set; the deletion has nothing to show.
    EXPECT_EQ(seen(b), (std::vector<SeenConflict>{{"A001", true, {"GRADE: g1 / - / mine"}},
                                                  {"A002", true, {}}}));
    EXPECT_EQ(b.conflicts[1].kind, UpdateKind::ukDelete);
    EXPECT_EQ(table(), (Rows{{"X001", "g1", "v1"}}));
}

TEST_P(SharedUse, ADeletionComparesEveryColumnRead) {
    Editor b;
    b.query.open();
    exec("UPDATE G_DATA1 SET ISCHANGE = " +
         std::string(backend() == Backend::SQLite ? "1" : "TRUE") + " WHERE ORDER_NO = 'A001'");
    b.remove("A001");
    EXPECT_EQ(b.save(), Outcome::Conflict);
    EXPECT_EQ(seen(b), (std::vector<SeenConflict>{{"A001", false, {"ISCHANGE: - / True / -"}}}));
    EXPECT_EQ(count(), 2);
}

// Another user's change that the driver's text of the value does not show (a REAL past its 15th
// digit, a text behind its NUL, a blob made a text of the same literal, infinity made the last
// second of 9999, a year past 9999 made another, the same local time an hour apart): read whole
// by the native read, the change is seen and the save stops; read through the driver, the save
// writes back what the table holds now, so the change is never undone.
TEST_P(SharedUse, AnotherUsersChangeTheDriversTextDoesNotShowIsSeenOrKept) {
    struct Case {
        const char* column;
        const char* before;
        const char* after; // what the other user stores
    };
    const bool sqlite = backend() == Backend::SQLite;
    const std::vector<Case> cases =
        sqlite
            ? std::vector<Case>{{"DATE_1", "0.1 + 0.2", "0.3"},
                                {"DATE_1", "2459000.987654321", "2459000.9876543212"},
                                {"SCRIP", "'abc' || char(0) || 'def'", "'abc' || char(0) || 'xyz'"},
                                {"GRADE", "X'616263'", "'X''616263'''"}}
            : std::vector<Case>{{"DATE_1", "'infinity'", "'9999-12-31 23:59:59'"},
                                {"DATE_1", "'10000-01-01 00:00:00'", "'20000-01-01 00:00:00'"},
                                {"DATE_3", "'2024-11-03 01:30:00-04'", "'2024-11-03 01:30:00-05'"}};
    const ax1::test::ScopedEnv timeZone("PGTZ", "America/New_York");
    if (!sqlite) exec("ALTER TABLE G_DATA1 ALTER COLUMN DATE_3 TYPE TIMESTAMPTZ");
    const auto stored = [&](const std::string& column) {
        const std::string expr = sqlite ? "typeof(" + column + ") || ':' || CASE typeof(" + column +
                                              ") WHEN 'real' THEN quote(" + column + ") ELSE hex(" +
                                              column + ") END"
                                        : column + "::text";
        return query("SELECT " + expr + " FROM G_DATA1 WHERE ORDER_NO = 'C1'").at(0).at(0);
    };
    for (const bool native : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(native ? "native read, " : "through the driver, ") + c.column +
                         " " + c.before + " -> " + c.after);
            exec("DELETE FROM G_DATA1 WHERE ORDER_NO = 'C1'");
            exec(std::string("INSERT INTO G_DATA1 (ORDER_NO, ") + c.column + ") VALUES ('C1', " +
                 c.before + ")");
            Editor b;
            {
                const ax1::test::ScopedEnv read("AX1_NATIVE_READ", native ? "1" : "0");
                b.query.open();
            }
            exec(std::string("UPDATE G_DATA1 SET ") + c.column + " = " + c.after +
                 " WHERE ORDER_NO = 'C1'");
            const auto theirs = stored(c.column);
            b.set("C1", "VOLUME", "by B");
            reports.clear();
            if (native) {
                EXPECT_EQ(b.save(), Outcome::Conflict);
                EXPECT_EQ(b.message, "訂製號碼 C1 的資料已被其他使用者修改");
                EXPECT_TRUE(reports.empty());
            } else {
                EXPECT_EQ(b.save(), Outcome::Saved) << b.message;
            }
            EXPECT_EQ(stored(c.column), theirs);
        }
    }
}

// Among other pending changes (a modification and a new row that meet no conflict), a
// modification and a deletion of rows another user changed: the operator's choice for both,
// then the next save, and what the table and the rows hold after it.
TEST_P(SharedUse, EachChoiceForAModificationAndADeletionDoesWhatItSays) {
    struct Case {
        ConflictChoice choice;
        Outcome secondSave;
        Rows table;
    };
    const std::vector<Case> cases = {
        // B's values over A's: A001's VOLUME goes back to what B read; A002 is deleted.
        {ConflictChoice::keepMine,
         Outcome::Saved,
         {{"A001", "mine", "v1"}, {"A003", "mine 3", "v3"}, {"N001", "new", std::nullopt}}},
        // B's changes of the two rows dropped: A's values stay, A002 stays.
        {ConflictChoice::takeTheirs,
         Outcome::Saved,
         {{"A001", "g1", "by A"},
          {"A002", "by A", "v2"},
          {"A003", "mine 3", "v3"},
          {"N001", "new", std::nullopt}}},
        // Everything pending: the save stops again, writing nothing.
        {ConflictChoice::decideLater,
         Outcome::Conflict,
         {{"A001", "g1", "by A"}, {"A002", "by A", "v2"}, {"A003", "g3", "v3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.choice));
        exec("DELETE FROM G_DATA1");
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, VOLUME) VALUES ('A001', 'g1', 'v1')");
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, VOLUME) VALUES ('A002', 'g2', 'v2')");
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, VOLUME) VALUES ('A003', 'g3', 'v3')");
        Editor b;
        b.query.open();
        exec("UPDATE G_DATA1 SET VOLUME = 'by A' WHERE ORDER_NO = 'A001'");
        exec("UPDATE G_DATA1 SET GRADE = 'by A' WHERE ORDER_NO = 'A002'");
        b.set("A001", "GRADE", "mine");
        b.remove("A002");
        b.set("A003", "GRADE", "mine 3");
        b.append("N001");
        ASSERT_EQ(b.save(), Outcome::Conflict);
        EXPECT_EQ(seen(b), (std::vector<SeenConflict>{
                               {"A001", false, {"GRADE: g1 / g1 / mine", "VOLUME: v1 / by A / v1"}},
                               {"A002", false, {"GRADE: g2 / by A / -"}}}));
        b.resolve(c.choice);
        if (c.choice == ConflictChoice::takeTheirs) {
            // The rows show what is stored, A002 back among them.
            b.goTo("A001");
            EXPECT_EQ(b.text("VOLUME"), "by A");
            EXPECT_EQ(b.text("GRADE"), "g1");
            b.goTo("A002");
            EXPECT_EQ(b.text("GRADE"), "by A");
            EXPECT_EQ(b.query.cachedChangeCount(), 2);
        } else {
            EXPECT_EQ(b.query.cachedChangeCount(), 4);
        }
        EXPECT_EQ(b.save(), c.secondSave);
        EXPECT_EQ(table(), c.table);
        EXPECT_TRUE(reports.empty()) << reports[0];
        if (c.secondSave != Outcome::Saved) {
            EXPECT_EQ(b.query.cachedChangeCount(), 4);
            continue;
        }
        // The new row shows what the table gave it: its REC_NO.
        b.goTo("N001");
        EXPECT_FALSE(b.field("REC_NO").isNull());
        EXPECT_EQ(b.field("REC_NO").asString(), *query("SELECT REC_NO FROM G_DATA1 WHERE "
                                                       "ORDER_NO = 'N001'")[0][0]);
        EXPECT_EQ(b.query.cachedChangeCount(), 0);
    }
}

TEST_P(SharedUse, KeepingMineComparesWithWhatIsStoredWhenChosen) {
    Editor b;
    b.query.open();
    exec("UPDATE G_DATA1 SET VOLUME = 'by A' WHERE ORDER_NO = 'A001'");
    b.set("A001", "GRADE", "mine");
    ASSERT_EQ(b.save(), Outcome::Conflict);
    b.resolve(ConflictChoice::keepMine);
    // A changes the row again: the save meets that change, not the first one.
    exec("UPDATE G_DATA1 SET VOLUME = 'again' WHERE ORDER_NO = 'A001'");
    ASSERT_EQ(b.save(), Outcome::Conflict);
    EXPECT_EQ(seen(b),
              (std::vector<SeenConflict>{
                  {"A001", false, {"GRADE: g1 / g1 / mine", "VOLUME: by A / again / v1"}}}));
    b.resolve(ConflictChoice::keepMine);
    EXPECT_EQ(b.save(), Outcome::Saved);
    EXPECT_EQ(row("A001"), (Rows{{"mine", "v1"}}));
}

TEST_P(SharedUse, AGoneRowsChangeIsKeptAsANewRowOrDropped) {
    struct Case {
        ConflictChoice choice;
        Rows table;
        int rows; // in the row set after the save
    };
    const std::vector<Case> cases = {
        {ConflictChoice::keepMine, {{"A002", "g2", "v2"}, {"A001", "mine", "v1"}}, 2},
        {ConflictChoice::takeTheirs, {{"A002", "g2", "v2"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.choice));
        exec("DELETE FROM G_DATA1");
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, VOLUME) VALUES ('A001', 'g1', 'v1')");
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, VOLUME) VALUES ('A002', 'g2', 'v2')");
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, VOLUME) VALUES ('A003', 'g3', 'v3')");
        Editor b;
        b.query.open();
        exec("DELETE FROM G_DATA1 WHERE ORDER_NO IN ('A001', 'A003')");
        b.set("A001", "GRADE", "mine");
        b.remove("A003"); // deleted by both: the deletion is dropped either way
        ASSERT_EQ(b.save(), Outcome::Conflict);
        ASSERT_EQ(b.conflicts.size(), 2u);
        b.resolve(c.choice);
        EXPECT_EQ(b.save(), Outcome::Saved);
        EXPECT_EQ(table(), c.table);
        EXPECT_EQ(b.query.recordCount(), c.rows);
        EXPECT_EQ(b.query.cachedChangeCount(), 0);
    }
}

TEST_P(SharedUse, ACancelledSaveKeepsEveryChangeExactlyAndTheNextSaveWritesThem) {
    Editor b;
    b.query.open();
    b.set("A001", "GRADE", "mine");
    b.append("N001");
    // An edit under way on A002, not yet posted.
    b.goTo("A002");
    b.query.edit();
    b.field("VOLUME").setText("typed");
    // A save cancelled by the operator as it applies the changes.
    setWorkHook([](const WorkRequest& request, const std::function<void(WorkProgress&)>& work) {
        struct Cancelled : WorkProgress {
            void setStep(const std::string&) override {}
            void setCount(long, long) override {}
            bool cancelled() const override { return true; }
            void setCanceller(std::function<void()>) override {}
        } cancelled;
        NoProgress going;
        work(request.step == messages::kSaving ? static_cast<WorkProgress&>(cancelled) : going);
    });
    const Outcome outcome = b.save();
    setWorkHook(nullptr);
    EXPECT_EQ(outcome, Outcome::Cancelled);
    EXPECT_EQ(table(), (Rows{{"A001", "g1", "v1"}, {"A002", "g2", "v2"}}));
    // As before the save: the edit, its row and value, the cache with its values as read.
    EXPECT_EQ(b.query.state(), DataSetState::dsEdit);
    EXPECT_TRUE(b.query.modified());
    EXPECT_EQ(b.text("ORDER_NO"), "A002");
    EXPECT_EQ(b.text("VOLUME"), "typed");
    EXPECT_EQ(b.field("VOLUME").oldValue(), Value(std::string("v2")));
    EXPECT_EQ(b.query.cachedChangeCount(), 2);
    EXPECT_EQ(b.save(), Outcome::Saved);
    EXPECT_EQ(
        table(),
        (Rows{{"A001", "mine", "v1"}, {"A002", "g2", "typed"}, {"N001", "new", std::nullopt}}));
}

// A lock not released within the bound is a reason that passes: nothing written, the change
// kept and the reason given; once the other transaction has ended the same change saves.
TEST_P(SharedUse, ARowAnotherTransactionHoldsIsWaitedForWithinTheBoundAndTheChangeStays) {
    // The data source's own bound on lock waits: PostgreSQL's lock_timeout in its ConnSettings,
    // SQLite's Timeout (2000 ms here).
    if (backend() == Backend::PostgreSQL) {
        test::Entries entries = db().dsnEntries();
        for (auto& [key, value] : entries)
            if (key == "ConnSettings") value += ";SET lock_timeout = '1s'";
        db().config().writeDsn("AX1", entries);
    }
    Editor b;
    b.query.open();
    b.set("A001", "VOLUME", "by B");
    const std::unique_ptr<odbc::Connection> other = db().connectDirect();
    other->beginTransaction();
    test::runQuery(*other, "UPDATE G_DATA1 SET GRADE = 'held' WHERE ORDER_NO = 'A001'");

    const auto start = Clock::now();
    EXPECT_EQ(b.save(), Outcome::NotWritten);
    EXPECT_LT(secondsSince(start), backend() == Backend::SQLite ? 3.5 : 1.6);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(b.message.rfind(messages::kNotWrittenLockBound, 0), 0u) << b.message;
    EXPECT_NE(b.message.find(backend() == Backend::SQLite ? "locked" : "timeout"),
              std::string::npos)
        << b.message;
    EXPECT_EQ(b.query.cachedChangeCount(), 1);
    other->rollback();
    EXPECT_EQ(row("A001"), (Rows{{"g1", "v1"}}));
    EXPECT_EQ(b.save(), Outcome::Saved) << b.message;
    EXPECT_EQ(row("A001"), (Rows{{"g1", "by B"}}));
}

TEST_P(SharedUse, WithoutASettingOfItsOwnALockIsWaitedForTenSeconds) {
    Editor b;
    b.query.open();
    if (backend() == Backend::PostgreSQL) {
        EXPECT_EQ(test::runQuery(engineConnection(b.database), "SHOW lock_timeout"),
                  (Rows{{"10s"}}));
    } else {
        // The data source of the tests sets 2000 ms; one without gets the program's.
        test::Entries entries;
        for (const auto& e : db().dsnEntries())
            if (e.first != "Timeout") entries.push_back(e);
        db().config().writeDsn("AX1", entries);
        const drivers::DriverProfile& sqlite = drivers::sqliteodbc::profile();
        EXPECT_EQ(sqlite.busyBoundMs(odbc::dataSourceParams("AX1")), 10000u);
        EXPECT_EQ(sqlite.busyBoundMs({{"Timeout", "2000"}}), 2000u);
    }
}

AX1_INSTANTIATE_BOTH_BACKENDS(SharedUse);

// Two rows the save changes, held by two other transactions: the first lets go after most of
// the bound, the second not at all. Each wait alone is within the bound (PostgreSQL's
// lock_timeout, 2 s here); the save's waits together end at it, not at the sum of the two.
TEST(SaveWaits, AChainOfTwoLockWaitsEndsWithinTheOneBound) {
    test::TestDatabase db(Backend::PostgreSQL);
    test::Entries entries = db.dsnEntries();
    for (auto& [key, value] : entries)
        if (key == "ConnSettings") value += ";SET lock_timeout = '2s'";
    db.config().writeDsn("AX1", entries);
    db.exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('A001', 'g1')");
    db.exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('A002', 'g2')");
    Editor b;
    b.query.open();
    b.set("A001", "GRADE", "by B");
    b.set("A002", "GRADE", "by B");
    const std::unique_ptr<odbc::Connection> first = db.connectDirect();
    const std::unique_ptr<odbc::Connection> second = db.connectDirect();
    first->beginTransaction();
    test::runQuery(*first, "UPDATE G_DATA1 SET BATCH = 'one' WHERE ORDER_NO = 'A001'");
    second->beginTransaction();
    test::runQuery(*second, "UPDATE G_DATA1 SET BATCH = 'two' WHERE ORDER_NO = 'A002'");
    std::thread letGo([&first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        first->rollback();
    });
    const auto start = Clock::now();
    const Outcome outcome = b.save();
    const double waited = secondsSince(start);
    letGo.join();
    EXPECT_EQ(outcome, Outcome::NotWritten) << b.message;
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 2.5) << "the waits were bounded one by one";
    second->rollback();
    EXPECT_EQ(b.save(), Outcome::Saved) << b.message;
    EXPECT_EQ(db.query("SELECT GRADE FROM G_DATA1 ORDER BY ORDER_NO"), (Rows{{"by B"}, {"by B"}}));
}

TEST(SilentServer, TheConnectFailsWithinTheLoginTimeout) {
    const SilentListener listener;
    test::OdbcConfig config;
    config.writeDsn("AX1", {{"Driver", test::OdbcConfig::postgresDriverPath()},
                            {"Servername", "127.0.0.1"},
                            {"Port", std::to_string(listener.port())},
                            {"Database", "postgres"},
                            {"Username", "postgres"},
                            {"pqopt", "connect_timeout=2"}});
    TDatabase database1;
    const auto start = Clock::now();
    EXPECT_THROW(database1.open(), EDBEngineError);
    EXPECT_LT(secondsSince(start), 6.0);
    EXPECT_GE(secondsSince(start), 1.5);
    EXPECT_FALSE(database1.connected());
}

// The read's own connection, made while the driver's is, is given up at once with it: a server
// that never answers keeps neither the program nor its close waiting.
TEST(SilentServer, TheReadsConnectionMadeMeanwhileIsGivenUpAtOnce) {
    const SilentListener listener;
    native::Settings s;
    s.engine = native::Engine::PostgreSQL;
    s.postgres.libpq = {{"host", "127.0.0.1"},
                        {"port", std::to_string(listener.port())},
                        {"dbname", "postgres"},
                        {"connect_timeout", "30"}};
    ASSERT_TRUE(native::earlyConnectable(s));
    const auto start = Clock::now();
    {
        native::ConnectingReader early(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(secondsSince(start), 1.0);
    // Cancelled while it is waited for, it gives no reader.
    native::ConnectingReader early(s);
    std::thread canceller([&early] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        early.cancel();
    });
    early.wait();
    canceller.join();
    EXPECT_EQ(early.take(), nullptr);
}

TEST(ServerRestart, TheSaveAfterARestartGoesThroughOnAConnectionMadeAgain) {
    test::PgServer server;
    test::TestDatabase db(Backend::PostgreSQL, server.address());
    db.exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('R1', 'before')");
    db.closeDirect();
    Editor e;
    e.query.open();
    e.set("R1", "GRADE", "first");
    ASSERT_EQ(e.save(), Outcome::Saved);
    server.stop();
    server.start();
    e.set("R1", "GRADE", "second");
    ASSERT_EQ(e.save(), Outcome::Saved) << e.message;
    EXPECT_EQ(db.query("SELECT GRADE FROM G_DATA1"), (Rows{{"second"}}));

    // A server that stays away: the save says so and keeps the change.
    e.set("R1", "GRADE", "third");
    server.stop();
    try {
        e.save();
        ADD_FAILURE() << "the save went through";
    } catch (const EDBEngineError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("無法連線到資料庫伺服器。", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(e.query.cachedChangeCount(), 1);
    server.start();
    ASSERT_EQ(e.save(), Outcome::Saved) << e.message;
    db.closeDirect();
    EXPECT_EQ(db.query("SELECT GRADE FROM G_DATA1"), (Rows{{"third"}}));
}

} // namespace
