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

    std::vector<std::string> reports;
};

TEST_P(SharedUse, AnotherUsersChangeOfAnotherColumnFailsTheSaveAndStays) {
    Editor b;
    b.query.open();
    exec("UPDATE G_DATA1 SET GRADE = 'by A' WHERE ORDER_NO = 'A001'"); // user A saves first
    b.set("A001", "VOLUME", "by B");
    b.set("A002", "VOLUME", "also B");
    EXPECT_EQ(b.save(), Outcome::Refused);
    EXPECT_EQ(reports, std::vector<std::string>{"訂製號碼 A001 的資料已被其他使用者修改"});
    EXPECT_EQ(row("A001"), (Rows{{"by A", "v1"}}));
    EXPECT_EQ(row("A002"), (Rows{{"g2", "v2"}})); // nothing of B's save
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
}

// The increment race: both operators read VOLUME 5 and both mean to add one. The second save
// finds 6 where it read 5: a conflict, also though 6 is what it writes, and the box says that
// the values agree. Had it gone through, two increments would have made one.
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
        EXPECT_EQ(b.save(), Outcome::Refused);
        EXPECT_EQ(reports, std::vector<std::string>{c.report});
        EXPECT_EQ(query("SELECT VOLUME FROM G_DATA1 WHERE ORDER_NO = 'A001'"), (Rows{{"6"}}));
        // Read again, the increment goes on from the other's.
        b.query.refresh(*b.query.findField("ORDER_NO"));
        b.set("A001", "VOLUME", std::to_string(std::stoi(b.get("A001", "VOLUME")) + 1));
        EXPECT_EQ(b.save(), Outcome::Saved) << b.message;
        EXPECT_EQ(query("SELECT VOLUME FROM G_DATA1 WHERE ORDER_NO = 'A001'"), (Rows{{"7"}}));
    }
}

TEST_P(SharedUse, ARowAnotherUserRemovedOrRenumberedIsNamed) {
    Editor b;
    b.query.open();
    exec("DELETE FROM G_DATA1 WHERE ORDER_NO = 'A002'");
    b.goTo("A002");
    b.query.deleteRecord();
    EXPECT_EQ(b.save(), Outcome::Refused);
    EXPECT_EQ(reports, std::vector<std::string>{"訂製號碼 A002 的資料已被其他使用者刪除或修改"});
    // A deletion compares every column read.
    reports.clear();
    exec("UPDATE G_DATA1 SET VOLUME = 'by A' WHERE ORDER_NO = 'A001'");
    b.goTo("A001");
    b.query.deleteRecord();
    EXPECT_EQ(b.save(), Outcome::Refused);
    EXPECT_EQ(reports, std::vector<std::string>{"訂製號碼 A001 的資料已被其他使用者修改"});
    EXPECT_EQ(count(), 1);
}

// Another user's change that the driver's text of the value does not show (a REAL past its 15th
// digit, a text behind its NUL, a blob made a text of the same literal, infinity made the last
// second of 9999, a year past 9999 made another, the same local time an hour apart): read whole
// by the native read, the change is seen and the save refused; read through the driver, the save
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
                EXPECT_EQ(b.save(), Outcome::Refused);
                EXPECT_EQ(reports,
                          std::vector<std::string>{"訂製號碼 C1 的資料已被其他使用者修改"});
            } else {
                EXPECT_EQ(b.save(), Outcome::Saved) << b.message;
            }
            EXPECT_EQ(stored(c.column), theirs);
        }
    }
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
