// The row set opens on the first rows of a large result and reads the rest on a thread of its
// own: every row arrives, in order and whole; whatever needs rows not read yet waits for them;
// the connection's next work waits for the end; a close stops the read; an error that ends it
// early reaches the next operation once, the rows read so far kept.
#include "common/db_fixture.h"
#include "common/scoped_env.h"
#include "data/core/errors.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/odbc.h"
#include "data/gdata1/gdata1.h"
#include "data/hooks/shell_hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace ax1;
using ax1::test::Backend;
using ::testing::HasSubstr;

namespace {

// Enough rows, and long enough ones, that the rest is read in many blocks over several arena
// chunks (a chunk holds about a megabyte of rows).
constexpr int kRows = 6000;

struct Editor {
    TDatabase database;
    TQuery query;
    TUpdateSQL update;
    GData1Fields fields;

    Editor() { fields = assembleGData1(query, update); }
};

class BackgroundRead : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // ORDER_NO R00001 ... in REC_NO order, a 400-character memo each. (SQLite's driver
        // would take a statement that starts with WITH for a query: the series is a subquery.)
        const std::string n = std::to_string(kRows);
        if (backend() == Backend::SQLite)
            exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, SCRIP) SELECT printf('R%05d', i), 'g', "
                 "printf('%.400c', 'm') FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                 "i + 1 FROM n WHERE i < " +
                 n + ") SELECT i FROM n)");
        else
            exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, SCRIP) SELECT 'R' || lpad(i::text, 5, "
                 "'0'), 'g', repeat('m', 400) FROM generate_series(1, " +
                 n + ") i");
        ASSERT_EQ(count(), kRows);
    }
    void TearDown() override {
        odbc::FaultInjection::onCall({});
        odbc::FaultInjection::disarm();
    }

    // Runs `body` with the rows read through the database's own library, then through the ODBC
    // driver.
    template <typename F> void onBothPaths(F&& body) {
        for (const bool native : {true, false}) {
            SCOPED_TRACE(native ? "native read" : "ODBC read");
            std::optional<ax1::test::ScopedEnv> odbcOnly;
            if (!native) odbcOnly.emplace("AX1_NATIVE_READ", "0");
            body();
        }
    }
};

TEST_P(BackgroundRead, EveryRowArrivesInOrderAndTheCountWaitsForThem) {
    onBothPaths([&] {
        {
            Editor e;
            e.query.open();
            EXPECT_EQ(e.fields.ORDER_NO->asString(), "R00001");
            // Walking from the first row to the last meets every row once, in the order read.
            int walked = 1;
            std::string last = e.fields.ORDER_NO->asString();
            for (;;) {
                e.query.next();
                const std::string now = e.fields.ORDER_NO->asString();
                if (now == last) break;
                ASSERT_LT(last, now);
                ASSERT_EQ(e.fields.SCRIP->asString().size(), 400u) << now;
                last = now;
                ++walked;
            }
            EXPECT_EQ(walked, kRows);
            EXPECT_EQ(e.query.recordCount(), kRows);
        }
        Editor f; // the count alone waits for every row; last goes to the last one
        f.query.open();
        EXPECT_EQ(f.query.recordCount(), kRows);
        f.query.first();
        f.query.last();
        EXPECT_EQ(f.fields.ORDER_NO->asString(), "R0" + std::to_string(kRows));
    });
}

TEST_P(BackgroundRead, TheConnectionsNextWorkAndTheCommandsThatNeedEveryRowWaitForTheRead) {
    onBothPaths([&] {
        {
            Editor e;
            e.query.open();
            // A change of the first row, saved while the rest may still be read.
            e.query.edit();
            e.fields.GRADE->setText("changed");
            e.query.post();
            e.database.reconnectIfLost();
            e.database.startTransaction();
            e.query.applyUpdates();
            e.database.commit();
            e.query.commitUpdates();
            EXPECT_EQ(query("SELECT GRADE FROM G_DATA1 WHERE ORDER_NO = 'R00001'")[0][0],
                      "changed");
            EXPECT_EQ(e.query.recordCount(), kRows);
        }
        // An append stands after every row; a find sees them all.
        Editor g;
        g.query.open();
        g.query.append();
        g.fields.ORDER_NO->setText("NEW");
        g.query.post();
        EXPECT_EQ(g.query.recordCount(), kRows + 1);
        g.query.first();
        EXPECT_TRUE(findOrderNo(g.query, *g.fields.ORDER_NO, "R0599", false, true));
        EXPECT_EQ(g.fields.ORDER_NO->asString(), "R05990");
        g.query.last();
        EXPECT_EQ(g.fields.ORDER_NO->asString(), "NEW");
    });
}

TEST_P(BackgroundRead, ACloseStopsTheReadAndTheRowSetOpensAgain) {
    onBothPaths([&] {
        Editor e;
        for (int i = 0; i < 3; ++i) {
            e.query.open();
            e.query.close(); // while the rest is read
            EXPECT_FALSE(e.query.active());
        }
        e.query.open();
        e.database.close(); // the connection's close stops it too
        EXPECT_FALSE(e.query.active());
        e.query.open();
        EXPECT_EQ(e.query.recordCount(), kRows);
    });
}

// The connection closed again and again while the rest comes in: the read is stopped and ended
// each time without breaking the connection under a fetch that is reading (psqlODBC's fetch
// through its cursor crashes when its connection breaks mid-answer).
TEST_P(BackgroundRead, ClosingWhileTheRestComesInLeavesEveryFetchItsConnection) {
    onBothPaths([&] {
        Editor e;
        for (int i = 0; i < 20; ++i) {
            e.query.open();
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
            e.database.close();
            EXPECT_FALSE(e.query.active());
        }
        e.query.open();
        EXPECT_EQ(e.query.recordCount(), kRows);
    });
}

TEST_P(BackgroundRead, ARefreshFindsItsRowAmongTheRowsStillToCome) {
    onBothPaths([&] {
        Editor e;
        e.query.open();
        e.query.last();
        const int recNo = e.fields.REC_NO->asInteger();
        exec("UPDATE G_DATA1 SET GRADE = 'theirs' WHERE REC_NO = " + std::to_string(recNo));
        e.query.refresh(*e.fields.REC_NO);
        EXPECT_EQ(e.fields.REC_NO->asInteger(), recNo);
        EXPECT_EQ(e.fields.GRADE->asString(), "theirs");
        EXPECT_EQ(e.query.recordCount(), kRows);
    });
}

TEST_P(BackgroundRead, AnErrorThatEndsTheReadEarlyReachesTheNextOperationOnce) {
    // Through the ODBC driver: the first engine call of the reading thread fails.
    const ax1::test::ScopedEnv odbcOnly("AX1_NATIVE_READ", "0");
    const std::thread::id self = std::this_thread::get_id();
    odbc::FaultInjection::onCall([self](long) {
        if (std::this_thread::get_id() != self)
            throw odbc::engineError(SQL_ERROR, {{"08S01", 0, "the server went away"}});
    });
    Editor e;
    e.query.open();
    EXPECT_EQ(e.fields.ORDER_NO->asString(), "R00001");
    try {
        (void)e.query.recordCount();
        ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& error) {
        EXPECT_THAT(error.what(), HasSubstr("the server went away"));
    }
    odbc::FaultInjection::onCall({}); // the read has ended
    // The rows read first stay, and count; the next operations go on without the error.
    const int held = e.query.recordCount();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, kRows);
    e.query.last();
    e.query.edit();
    e.fields.GRADE->setText("kept");
    e.query.post();
    EXPECT_EQ(e.query.cachedChangeCount(), 1);
}

AX1_INSTANTIATE_BOTH_BACKENDS(BackgroundRead);

} // namespace
