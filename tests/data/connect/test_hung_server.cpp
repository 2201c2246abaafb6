// The data layer against a PostgreSQL server that stops answering (every process of a private
// server stopped: its connections stay open, nothing comes back). The one who waits for long
// work (the window's thread in the program, the test's thread here) never waits for the server:
// a cancel returns at once and ends the call within the cancel's bound; a stopped read, a close
// and the check before a save end within theirs; a connect waits for the one before it.
#include "common/db_fixture.h"
#include "common/scoped_env.h"
#include "data/connect/database.h"
#include "data/core/errors.h"
#include "data/core/off_thread.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/odbc.h"
#include "data/gdata1/gdata1.h"
#include "data/hooks/shell_hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace ax1;
using ax1::test::Backend;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - t).count());
}

// How much later than its bound a wait may end on a loaded machine.
constexpr long kSlackMs = 1500;
// The program's bounds, as the data layer has them.
constexpr long kLivenessBoundMs = 3000;
constexpr long kConnectTimeoutS = 2; // the data source's connect_timeout below

// Long work on a thread of its own, as the program's work runner runs it, while the test's
// thread waits in its place: after `cancelAfter` it cancels, as the operator would, timing how
// long the asking took. Work that may be given up (a connect) is let go on the cancel.
class Runner {
public:
    std::optional<milliseconds> cancelAfter;
    long cancelCallMs = -1;

    Runner() {
        setWorkHook([this](const WorkRequest& request,
                           const std::function<void(WorkProgress&)>& work) { run(request, work); });
    }
    ~Runner() { setWorkHook(nullptr); }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

private:
    class Progress final : public WorkProgress {
    public:
        void setStep(const std::string&) override {}
        void setCount(long, long) override {}
        bool cancelled() const override { return cancelled_; }
        void setCanceller(std::function<void()> cancel) override {
            const std::lock_guard lock(mutex_);
            canceller_ = std::move(cancel);
        }
        void cancel() {
            cancelled_ = true;
            const std::lock_guard lock(mutex_);
            if (canceller_) canceller_();
        }

    private:
        std::mutex mutex_;
        std::function<void()> canceller_;
        std::atomic<bool> cancelled_{false};
    };
    struct Job {
        Progress progress;
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };

    void run(const WorkRequest& request, const std::function<void(WorkProgress&)>& work) {
        auto job = std::make_shared<Job>();
        std::thread worker([job, work] {
            try {
                work(job->progress);
            } catch (...) {
                job->error = std::current_exception();
            }
            job->done = true;
        });
        const Clock::time_point start = Clock::now();
        bool asked = false;
        while (!job->done) {
            if (!asked && cancelAfter && Clock::now() - start >= *cancelAfter) {
                const Clock::time_point t = Clock::now();
                job->progress.cancel();
                cancelCallMs = msSince(t);
                asked = true;
                if (request.abandonable) {
                    letGo(std::move(worker), [job] { return job->done.load(); });
                    throw ECancelled("");
                }
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        worker.join();
        if (job->error) std::rethrow_exception(job->error);
    }
};

struct Editor {
    TDatabase database;
    TQuery query;
    TUpdateSQL update;
    GData1Fields fields;

    Editor() { fields = assembleGData1(query, update); }
};

class HungServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new test::PgServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(server, nullptr);
        db = std::make_unique<test::TestDatabase>(Backend::PostgreSQL, server->address());
        // A connect to the stopped server gives up soon.
        test::Entries entries = db->dsnEntries();
        entries.emplace_back("pqopt", "connect_timeout=" + std::to_string(kConnectTimeoutS));
        db->config().writeDsn("AX1", entries);
    }
    void TearDown() override {
        thaw();
        // What was let go ends once the server answers again.
        EXPECT_TRUE(joinLetGo(Clock::now() + milliseconds(5000)));
        db.reset();
    }

    void freeze() {
        server->freeze();
        frozen_ = true;
    }
    void thaw() {
        if (std::exchange(frozen_, false)) server->thaw();
    }
    // Rows enough that the server is still sending them when it stops (megabytes).
    void insertRows(int n) {
        db->exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, SCRIP) SELECT 'R' || i, 'g', repeat('m', "
                 "400) FROM generate_series(1, " +
                 std::to_string(n) + ") i");
    }

    static test::PgServer* server;
    std::unique_ptr<test::TestDatabase> db;

private:
    bool frozen_ = false;
};

test::PgServer* HungServer::server = nullptr;

// A read waiting for a table another session has locked, the server then stopped: the cancel
// asks for nothing but returns at once; PostgreSQL's cancel request cannot reach the stopped
// server, so within the cancel's bound the connection is dropped and the read ends, cancelled.
// Through the database's own library and through the driver.
TEST_F(HungServer, ACancelReturnsAtOnceAndEndsTheWaitWithinItsBound) {
    db->insertSampleRows();
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "native read" : "ODBC read");
        std::optional<test::ScopedEnv> odbcOnly;
        if (!native) odbcOnly.emplace("AX1_NATIVE_READ", "0");
        auto holder = db->connectDirect();
        holder->beginTransaction();
        test::runQuery(*holder, "LOCK TABLE G_DATA1 IN ACCESS EXCLUSIVE MODE");
        Editor e;
        e.database.open();
        std::thread stop([this] {
            std::this_thread::sleep_for(milliseconds(300));
            freeze();
        });
        Runner runner;
        runner.cancelAfter = milliseconds(600);
        const Clock::time_point start = Clock::now();
        EXPECT_THROW(e.query.open(), ECancelled);
        const long took = msSince(start);
        stop.join();
        EXPECT_GE(runner.cancelCallMs, 0);
        EXPECT_LT(runner.cancelCallMs, 20);
        EXPECT_LT(took, 600 + kCancelBoundMs + kSlackMs);
        EXPECT_FALSE(e.query.active());
        thaw();
        holder->rollback();
    }
}

// The rest of a result read while the server stops (its rows come a millisecond apart, so the
// read is sure to be waiting for the server): closing the row set, and then the connection,
// returns at once; the read and the connection end on their own within their bounds. Through the
// database's own library (its own connection, dropped at once) and through the driver with a
// cursor that fetches from the server (cancelled, then dropped when the cancel cannot reach it).
TEST_F(HungServer, StoppingAReadAndClosingNeverWaitForTheServer) {
    insertRows(3000);
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "native read" : "ODBC read, fetching from the server");
        std::optional<test::ScopedEnv> odbcOnly;
        Editor e;
        if (!native) {
            odbcOnly.emplace("AX1_NATIVE_READ", "0");
            // A data source of its own: unixODBC keeps what it read of one for a while.
            test::Entries entries = db->dsnEntries();
            entries.emplace_back("UseDeclareFetch", "1");
            entries.emplace_back("Fetch", "64");
            db->config().writeDsn("AX1FETCH", entries);
            e.database.setAliasName("AX1FETCH");
        }
        e.query.sql().clear();
        e.query.sql().add("SELECT * FROM G_DATA1 WHERE pg_sleep(0.001) IS NOT NULL");
        e.query.open();
        ASSERT_TRUE(e.query.active());
        freeze();
        std::this_thread::sleep_for(milliseconds(100));
        Clock::time_point start = Clock::now();
        e.query.close();
        EXPECT_LT(msSince(start), 50);
        if (native) {
            // Its own connection dropped: the read has ended.
            EXPECT_TRUE(joinLetGo(Clock::now() + milliseconds(500)));
        } else {
            // The cancel cannot reach the server: the fetch waits until the driver's connection
            // is dropped, once the cancel's bound has passed.
            EXPECT_FALSE(joinLetGo(Clock::now() + milliseconds(kCancelBoundMs / 2)));
            EXPECT_TRUE(joinLetGo(Clock::now() + milliseconds(kCancelBoundMs / 2 + kSlackMs)));
        }
        start = Clock::now();
        e.database.close();
        EXPECT_LT(msSince(start), 100);
        EXPECT_TRUE(joinLetGo(Clock::now() + milliseconds(kCancelBoundMs + kSlackMs)));
        thaw();
    }
}

// A connection is never dropped under a call of the driver that is reading an answer as it comes
// in (psqlODBC's fetch through its cursor can crash on it): while the server sends the rest of a
// result, the dropper declines; once the server has stopped, and sent nothing for half a
// second, it drops.
TEST_F(HungServer, AConnectionIsDroppedOnlyOnceItsServerHasGoneSilent) {
    insertRows(3000);
    test::ScopedEnv odbcOnly("AX1_NATIVE_READ", "0");
    test::Entries entries = db->dsnEntries();
    entries.emplace_back("UseDeclareFetch", "1");
    entries.emplace_back("Fetch", "64");
    db->config().writeDsn("AX1FETCH", entries);
    Editor e;
    e.database.setAliasName("AX1FETCH");
    e.query.sql().clear();
    e.query.sql().add("SELECT * FROM G_DATA1 WHERE pg_sleep(0.001) IS NOT NULL");
    e.query.open();
    odbc::Connection& connection = engineConnection(e.database);
    ASSERT_TRUE(connection.droppable());
    const std::function<bool()> drop = connection.dropper();
    std::this_thread::sleep_for(milliseconds(600));
    EXPECT_FALSE(drop()); // the rows still come
    EXPECT_FALSE(connection.dropped());
    freeze();
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_TRUE(drop());
    EXPECT_TRUE(connection.dropped());
    e.query.close();
    thaw();
}

// With a transaction open and a statement of it prepared on the server (freeing it waits for
// the server, in psqlODBC), closing returns at once; the connection is dropped within the
// cancel's bound, and the server rolls the transaction back: nothing of it is in the table.
TEST_F(HungServer, ClosingInsideATransactionNeverWaitsAndWritesNothing) {
    db->insertSampleRows();
    const test::Rows before = db->query("SELECT ORDER_NO, GRADE FROM G_DATA1 ORDER BY REC_NO");
    db->closeDirect();
    Editor e;
    e.database.open();
    e.database.startTransaction();
    {
        odbc::Statement update(engineConnection(e.database));
        update.prepare("UPDATE G_DATA1 SET GRADE = 'hung' WHERE ORDER_NO = 'A0001'");
        (void)update.execute();
        freeze();
        // Let go of here, outside long work: freed with the connection.
    }
    const Clock::time_point start = Clock::now();
    e.database.close();
    EXPECT_LT(msSince(start), 100);
    EXPECT_FALSE(e.database.connected());
    EXPECT_TRUE(joinLetGo(Clock::now() + milliseconds(kCancelBoundMs + kSlackMs)));
    thaw();
    EXPECT_EQ(db->query("SELECT ORDER_NO, GRADE FROM G_DATA1 ORDER BY REC_NO"), before);
}

// The check before a save or a refresh: a server that does not answer within its bound is taken
// for gone and the connection made again, which the connect's own bound ends with the message;
// a cancel ends the check at once.
TEST_F(HungServer, TheCheckBeforeASaveHasABoundOfItsOwnAndACancel) {
    Editor e;
    e.database.open();
    freeze();
    {
        Runner runner;
        const Clock::time_point start = Clock::now();
        try {
            e.database.reconnectIfLost();
            ADD_FAILURE() << "the stopped server answered";
        } catch (const EDBEngineError& error) {
            EXPECT_THAT(error.what(), StartsWith("無法連線到資料庫伺服器。"));
        }
        const long took = msSince(start);
        EXPECT_GE(took, kLivenessBoundMs);
        EXPECT_LT(took, kLivenessBoundMs + kConnectTimeoutS * 1000 + kSlackMs);
    }
    // Still lost: the next check goes straight to the connect, which the cancel gives up.
    {
        Runner runner;
        runner.cancelAfter = milliseconds(300);
        const Clock::time_point start = Clock::now();
        EXPECT_THROW(e.database.reconnectIfLost(), ECancelled);
        EXPECT_LT(runner.cancelCallMs, 20);
        EXPECT_LT(msSince(start), 300 + kSlackMs);
    }
    thaw();
    // The server back, the next check makes the connection again.
    EXPECT_TRUE(joinLetGo(Clock::now() + milliseconds(kConnectTimeoutS * 1000 + kSlackMs)));
    Runner runner;
    EXPECT_NO_THROW(e.database.reconnectIfLost());
    EXPECT_TRUE(e.database.connected());
}

// The check cancelled while it waits for the stopped server: the cancel returns at once and the
// check ends within the cancel's bound.
TEST_F(HungServer, TheCheckBeforeASaveEndsOnACancel) {
    Editor e;
    e.database.open();
    freeze();
    Runner runner;
    runner.cancelAfter = milliseconds(500);
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(e.database.reconnectIfLost(), ECancelled);
    EXPECT_LT(runner.cancelCallMs, 20);
    EXPECT_LT(msSince(start), 500 + kCancelBoundMs + kSlackMs);
}

// A connect given up goes on until its server answers or its bound ends it; the next connect
// waits for it before it starts its own: one attempt at a time. Against the stopped server each
// takes the connect's bound, so the second ends no sooner than the two bounds one after the
// other.
TEST_F(HungServer, AConnectWaitsForTheOneGivenUpBeforeIt) {
    freeze();
    Editor e;
    const Clock::time_point start = Clock::now();
    {
        Runner runner;
        runner.cancelAfter = milliseconds(200);
        EXPECT_THROW(e.database.open(), ECancelled);
        EXPECT_LT(msSince(start), 200 + kSlackMs);
    }
    Runner runner;
    EXPECT_THROW(e.database.open(), EDBEngineError);
    EXPECT_GE(msSince(start), 2 * kConnectTimeoutS * 1000 - 200);
    EXPECT_FALSE(e.database.connected());
}

} // namespace
