// Database1 against the real drivers: opening on demand, the overlay at work, transactions seen
// from a second connection, closing with holders, and the embedded default made by setup-ax1.
#include "common/db_fixture.h"
#include "data/connect/connection_string.h"
#include "data/connect/database.h"
#include "data/connect/params_overlay.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/installer.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/query.h"

#include <pwd.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ax1;
using ax1::test::Backend;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Stands in for a query that holds the connection while it is open.
struct StandInHolder : DatabaseHolder {
    // The log is only pointed to, so it has to outlive the holder.
    StandInHolder(std::string n, std::vector<std::string>* log) : name(std::move(n)), log(log) {}
    // Leaves the list before the memory goes, or the database would keep a pointer to a dead
    // holder. This needs the database to be still alive, so the tests declare it before its
    // holders.
    ~StandInHolder() override { close(); }
    // The database knows a holder by its address. A copy would carry the db pointer without ever
    // having been added itself.
    StandInHolder(const StandInHolder&) = delete;
    StandInHolder& operator=(const StandInHolder&) = delete;
    // Called by the database during its own close(), so the list shrinks while the database is
    // working through it. The db pointer stays set here, which means a later close() asks for the
    // removal a second time; removeHolder has to accept a holder that is no longer listed.
    void connectionClosing() noexcept override {
        log->push_back(name);
        if (db != nullptr) db->removeHolder(this); // a query leaves the list as it closes
    }
    // Finds the database by session and alias name, connects it if needed and lists this holder.
    // The pointer is assigned only when the call returns, so a failed open leaves db null and
    // close() then has nothing to undo.
    void open() { db = &openDatabaseFor("Default", "DATABASE1", this); }
    void close() {
        if (db != nullptr) db->removeHolder(this);
        db = nullptr;
    }
    std::string name;
    std::vector<std::string>* log;
    TDatabase* db = nullptr;
};

// Counts the connects: open() shows the busy pointer around each one.
struct BusyCounter {
    // The hook is global and captures this object, so the destructor has to clear it; a later
    // connect would otherwise count into an object that is gone.
    BusyCounter() {
        setBusyHook([this](bool on) { (on ? shown : restored)++; });
    }
    ~BusyCounter() { setBusyHook(nullptr); }
    int shown = 0;
    int restored = 0;
};

// Returns the first column of the first row as text. An SQL NULL comes back as "<null>", distinct
// from an empty string, and a result without rows throws from at() instead of passing as a value.
std::string scalar(odbc::Connection& c, const std::string& sql) {
    const test::Rows rows = test::runQuery(c, sql);
    return rows.at(0).at(0).value_or("<null>");
}

// Runs on the database's own connection, so the row belongs to whatever transaction is open there,
// or is committed at once if none is.
void insertThrough(TDatabase& db, const std::string& orderNo) {
    odbc::Statement st(engineConnection(db));
    st.execDirect("INSERT INTO G_DATA1 (ORDER_NO) VALUES ('" + orderNo + "')");
}

// Uses the effective user id and gives an empty string if the account has no entry.
std::string osUser() {
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : "";
}

} // namespace

class Database1Test : public test::DbTest {
protected:
    // Kept in the fixture so that it outlives the holders in a test's body, which write to it
    // through a pointer.
    std::vector<std::string> log;
};

// Only the holder comes and goes here; the connection must stay the same one throughout.
TEST_P(Database1Test, ClosingAndReopeningAHolderConnectsOnce) {
    BusyCounter busy;
    TDatabase database1;
    StandInHolder query1("Query1", &log);
    query1.open();
    EXPECT_EQ(query1.db, &database1);
    EXPECT_TRUE(database1.connected());
    EXPECT_TRUE(database1.isSQLBased());
    EXPECT_EQ(database1.holderCount(), 1);
    // The handle is remembered because connected() alone could not tell a kept connection from a
    // new one.
    const SQLHDBC first = engineConnection(database1).handle();

    query1.close();
    EXPECT_EQ(database1.holderCount(), 0);
    EXPECT_TRUE(database1.connected()) << "KeepConnection keeps it";
    query1.open();
    EXPECT_EQ(database1.holderCount(), 1);
    EXPECT_EQ(engineConnection(database1).handle(), first);
    // Two opens of the query but one pair of busy calls: the second open found the connection in
    // place and did not connect.
    EXPECT_EQ(busy.shown, 1);
    EXPECT_EQ(busy.restored, 1);
    EXPECT_EQ(scalar(engineConnection(database1), "SELECT COUNT(*) FROM G_DATA1"), "0");
}

TEST_P(Database1Test, AMissingDataSourceFailsWithTheEnginesErrorAndStaysDisconnected) {
    BusyCounter busy;
    // Taking the entry out before the first open makes the driver manager itself refuse, so its
    // own text and SQLSTATE have to reach the caller unchanged.
    db().config().removeDsn("AX1");
    TDatabase database1;
    StandInHolder query1("Query1", &log);
    try {
        query1.open();
        FAIL() << "opened a data source that does not exist";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(),
                  "[unixODBC][Driver Manager]Data source name not found and no default driver "
                  "specified");
        ASSERT_FALSE(e.records().empty());
        EXPECT_EQ(e.records()[0].sqlState, "IM002");
    }
    EXPECT_FALSE(database1.connected());
    // A failed open must leave no trace: a holder listed without a connection would throw off the
    // count and be called at a later close.
    EXPECT_EQ(database1.holderCount(), 0);
    EXPECT_EQ(query1.db, nullptr);
    EXPECT_EQ(busy.shown, 1);
    EXPECT_EQ(busy.restored, 1) << "the pointer comes back after a failed open";
    // Once the data source exists the same object connects.
    db().config().writeDsn("AX1", db().dsnEntries());
    EXPECT_NO_THROW(database1.open());
    EXPECT_TRUE(database1.connected());
}

// Checks the connection string first and then a real connection, because a string that looks right
// does not prove that the server accepts it.
TEST_P(Database1Test, ADataSourceHoldingAUserNameLosesIt) {
    test::Entries entries = db().dsnEntries();
    // The SQLite entries hold no user name, so one is added to give the overlay something to
    // remove.
    if (backend() == Backend::SQLite) entries.emplace_back("UID", "someone");
    db().config().writeDsn("AX1", entries);
    TDatabase database1;

    const std::vector<Param> stored = odbc::dataSourceParams("AX1");
    // Without this the checks for a missing UID or Username would pass even if there had been none
    // to remove.
    ASSERT_TRUE(holdsUserName(stored));
    const std::string cs = connectionString(connectParams(stored, database1.params()));
    EXPECT_THAT(cs, Not(HasSubstr("UID=")));
    EXPECT_THAT(cs, Not(HasSubstr("Username=")));
    EXPECT_THAT(cs, Not(HasSubstr("PWD")));
    EXPECT_THAT(cs, HasSubstr("DRIVER={"));
    // The empty "DATABASE NAME=" line must not take the data source's Database with it, as the
    // empty "USER NAME=" takes the user.
    EXPECT_THAT(cs, HasSubstr("Database="));

    database1.open();
    if (backend() == Backend::PostgreSQL) {
        // Without the DSN's user the server's authentication for the operating-system user
        // applies: the session runs as that user, not as the DSN's "postgres".
        EXPECT_EQ(scalar(engineConnection(database1), "SELECT current_user"), osUser());
    }
    EXPECT_EQ(scalar(engineConnection(database1), "SELECT COUNT(*) FROM G_DATA1"), "0");
}

// The database has connected and finished a transaction before it closes, so this covers state
// left over from use, where a database that was never opened has none.
TEST_P(Database1Test, TransactionStepsAfterClosingFailWithTheClosedDatabaseMessage) {
    TDatabase database1;
    database1.open();
    database1.startTransaction();
    database1.rollback();
    database1.close();
    for (auto step : {&TDatabase::startTransaction, &TDatabase::commit, &TDatabase::rollback}) {
        try {
            (database1.*step)();
            FAIL() << "a transaction step passed after closing";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.message(), "Database1: Cannot perform this operation on a closed database");
        }
    }
}

TEST_P(Database1Test, ClosingAHeldConnectionClosesItsHoldersLastAddedFirst) {
    TDatabase database1;
    // The holders are destroyed before database1, in reverse order of declaration, so their
    // destructors can still call it.
    StandInHolder query1("Query1", &log), modify("ModifySQL", &log), insert("InsertSQL", &log);
    query1.open();
    modify.open();
    insert.open();
    EXPECT_EQ(database1.holderCount(), 3);
    database1.close();
    // They were added as Query1, ModifySQL, InsertSQL and are told in the reverse order, each one
    // once, although each leaves the list during its call.
    EXPECT_THAT(log, ElementsAre("InsertSQL", "ModifySQL", "Query1"));
    EXPECT_EQ(database1.holderCount(), 0);
    EXPECT_FALSE(database1.connected());
    database1.close(); // a second close does nothing
    EXPECT_EQ(log.size(), 3u);
    // Opening on demand again works after a close.
    query1.open();
    EXPECT_TRUE(database1.connected());
}

// The inserts run on database1's connection and the counts on the fixture's own, so the counts
// show only what has been committed.
TEST_P(Database1Test, ACommitIsSeenByASecondConnectionAndARollbackLeavesNothing) {
    TDatabase database1;
    database1.open();

    database1.startTransaction();
    insertThrough(database1, "C0001");
    insertThrough(database1, "C0002");
    EXPECT_EQ(db().count(), 0) << "not committed yet";
    database1.commit();
    // Both rows appear together: the count goes from 0 to 2 at the commit and not at the inserts.
    EXPECT_EQ(db().count(), 2);

    database1.startTransaction();
    insertThrough(database1, "R0001");
    database1.rollback();
    EXPECT_EQ(db().count(), 2);
    // The count alone could hide a swap of rows; the names prove that R0001 went and that the two
    // committed rows stayed.
    EXPECT_EQ(db().query("SELECT ORDER_NO FROM G_DATA1 ORDER BY ORDER_NO"),
              (test::Rows{{"C0001"}, {"C0002"}}));

    // Autocommit is back after the transaction.
    insertThrough(database1, "A0001");
    EXPECT_EQ(db().count(), 3);
}

TEST_P(Database1Test, ClosingWithAnOpenTransactionRollsItBack) {
    {
        TDatabase database1;
        database1.open();
        database1.startTransaction();
        insertThrough(database1, "LOST");
        database1.close();
        EXPECT_FALSE(database1.connected());
        // Read from the other connection after the close, so a row committed on the way out would
        // show up as 1.
        EXPECT_EQ(db().count(), 0);

        // The same object is opened again and its transaction left open, so that this time the
        // destructor has to end it.
        database1.open();
        database1.startTransaction();
        insertThrough(database1, "LOST2");
    } // destroyed with the transaction open: never throws, rolls back
    EXPECT_EQ(db().count(), 0);
}

TEST_P(Database1Test, ARefusedTransactionStepLeavesTheConnectionConnected) {
    TDatabase database1;
    database1.open();
    database1.startTransaction();
    // Declared after database1, so the statement is freed before its connection is.
    odbc::Statement st(engineConnection(database1));
    // PostgreSQL refuses further statements in a transaction once one has failed, until it is
    // rolled back. The error must therefore leave the connection up, so that the rollback below
    // can still reach the server.
    EXPECT_THROW(st.execDirect("INSERT INTO NO_SUCH_TABLE VALUES (1)"), EDBEngineError);
    EXPECT_TRUE(database1.connected());
    database1.rollback();
    EXPECT_TRUE(database1.connected());
}

// Runs each test of the fixture once for SQLite and once for PostgreSQL. The tests after this
// point are plain ones, which set up their own ODBC configuration and use SQLite files.
AX1_INSTANTIATE_BOTH_BACKENDS(Database1Test);

// ---------------------------------------------------------------------------------------------
// The embedded default made by scripts/setup-ax1

namespace {

// Runs the script with its data directory moved to dataHome, which keeps the real one out of the
// test. Error output is merged into the text. The result is the status from pclose, 0 only when
// the script succeeded, or -1 if it could not be started. Text is appended, so callers clear the
// string before a second run.
int runSetup(const std::filesystem::path& dataHome, std::string* output) {
    const std::string command = "XDG_DATA_HOME='" + dataHome.string() + "' '" +
                                std::string(AX1_SOURCE_DIR) + "/scripts/setup-ax1' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buf[512];
    // fread returns 0 at the end of the stream, which ends the loop; a short last block is
    // appended by its length n.
    while (size_t n = fread(buf, 1, sizeof buf, pipe))
        output->append(buf, n);
    return pclose(pipe);
}

// Reads the whole file, so two calls can be compared to show that nothing in it changed. A file
// that cannot be opened gives an empty string.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(EmbeddedDefault, SetupRegistersAX1AndDatabase1OpensItThroughTheOverlay) {
    test::OdbcConfig config; // no DSN at all, like a machine without ODBC configuration
    const std::filesystem::path dataHome = config.dir() / "data";
    std::string out;
    ASSERT_EQ(runSetup(dataHome, &out), 0) << out;
    const std::filesystem::path file = dataHome / "ax1-editor" / "ax1.db";
    EXPECT_THAT(out, HasSubstr(file.string()));
    ASSERT_TRUE(std::filesystem::exists(file));

    // Read back through the same function as in the test of the user name above, so what the
    // script wrote is checked as the ODBC configuration returns it.
    const std::vector<Param> stored = odbc::dataSourceParams("AX1");
    EXPECT_THAT(stored, ::testing::Contains(Param{"Driver", "SQLite3"}));
    EXPECT_THAT(stored, ::testing::Contains(Param{"Database", file.string()}));
    EXPECT_THAT(stored, ::testing::Contains(Param{"StepAPI", "1"}));
    EXPECT_THAT(stored, ::testing::Contains(Param{"JournalMode", "WAL"}));

    TDatabase database1;
    database1.open();
    const test::Rows rows = test::runQuery(engineConnection(database1),
                                           "SELECT ORDER_NO, GRADE FROM G_DATA1 ORDER BY REC_NO");
    EXPECT_GE(rows.size(), 6u);
    EXPECT_LE(rows.size(), 8u);
    // Ordering by REC_NO makes the first row predictable. Its grade is not plain ASCII, so this
    // also shows that such text comes through the script and the driver intact.
    EXPECT_EQ(rows.at(0).at(1), "不銹鋼板 304");
    database1.close();
    // The DSN's Database survived the empty "DATABASE NAME=" line: no stray file was made.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "DATABASE1"));

    // A second run keeps the database and the DSN as they are.
    const std::string ini = fileText(config.odbcIni());
    out.clear();
    ASSERT_EQ(runSetup(dataHome, &out), 0) << out;
    EXPECT_EQ(fileText(config.odbcIni()), ini);
}

TEST(EmbeddedDefault, SetupGivesItsOwnDatabaseTheIndexOnTheKey) {
    test::OdbcConfig config;
    const std::filesystem::path dataHome = config.dir() / "data";
    std::string out;
    ASSERT_EQ(runSetup(dataHome, &out), 0) << out;
    const std::string db = (dataHome / "ax1-editor" / "ax1.db").string();
    // Connects anew at each call, so it sees the file as the latest run of the script left it. The
    // comparisons allow exactly one index on the table, so a second one made by a repeated run
    // would fail.
    const auto indexes = [&] {
        return test::runQuery(*test::TestDatabase::connectTo("DRIVER={SQLite3};Database=" + db),
                              "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                              "tbl_name = 'G_DATA1'");
    };
    EXPECT_EQ(indexes(), (test::Rows{{"G_DATA1_ORDER_NO"}}));
    // A database made before the schema had it gets it at the next set-up, its rows kept.
    test::runQuery(*test::TestDatabase::connectTo("DRIVER={SQLite3};Database=" + db),
                   "DROP INDEX G_DATA1_ORDER_NO");
    out.clear();
    ASSERT_EQ(runSetup(dataHome, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("index"));
    EXPECT_EQ(indexes(), (test::Rows{{"G_DATA1_ORDER_NO"}}));
}

TEST(EmbeddedDefault, SetupNeverTouchesAUsersOwnAX1) {
    test::OdbcConfig config;
    // Written before the script runs, so the script finds the name AX1 already taken.
    config.writeDsn("AX1", {{"Driver", "PostgreSQL Unicode"}, {"Servername", "db.example"}});
    const std::string ini = fileText(config.odbcIni());
    std::string out;
    ASSERT_EQ(runSetup(config.dir() / "data", &out), 0) << out;
    EXPECT_EQ(fileText(config.odbcIni()), ini);
    EXPECT_THAT(out, HasSubstr("left as it is"));
    // Only the registration is skipped: the embedded file is still made, and the run still counts
    // as a success.
    EXPECT_TRUE(std::filesystem::exists(config.dir() / "data" / "ax1-editor" / "ax1.db"));
}

namespace {

// Runs statements on an SQLite file through a connection of its own (autocommit).
test::Rows onFile(const std::filesystem::path& file, const std::string& sql) {
    odbc::Connection c;
    c.connect("DRIVER={SQLite3};Database=" + file.string());
    return test::runQuery(c, sql);
}

// Opens AX1 as the program does and reads G_DATA1: the error's message, or the row count.
std::string openQuery1() {
    TDatabase database1;
    // Declared after database1, so the query is destroyed first and can still leave the database's
    // list of holders.
    TQuery query1;
    // The statement still names the table, so opening it fails if G_DATA1 is missing. That is why
    // the row count needs a query of its own.
    query1.sql().add("SELECT * FROM G_DATA1 WHERE 0 = 1"); // no row: the query holds no fields
    // Success and failure both come back as text, so a caller can compare one string with "rows:
    // 7" or look for the driver's message in it.
    try {
        query1.open();
        return "rows: " +
               test::runQuery(engineConnection(database1), "SELECT COUNT(*) FROM G_DATA1")
                   .at(0)
                   .at(0)
                   .value_or("?");
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace

TEST(EmbeddedDefault, SetupMakesItsOwnDatabaseWithoutTheTableWholeAgainKeepingWhatItHolds) {
    test::OdbcConfig config;
    const std::filesystem::path dataHome = config.dir() / "data";
    const std::filesystem::path file = dataHome / "ax1-editor" / "ax1.db";
    std::string out;
    ASSERT_EQ(runSetup(dataHome, &out), 0) << out;

    // The file goes missing; a start of the program leaves the driver's empty database there.
    std::filesystem::remove(file);
    // SQLite creates a missing file when it connects, so the failure comes from the missing table
    // and not from the open.
    EXPECT_THAT(openQuery1(), HasSubstr("no such table: G_DATA1"));
    ASSERT_TRUE(std::filesystem::exists(file));
    // The leftover file has some bytes in it although it holds no table, so its size could not
    // tell the script that a repair is due.
    EXPECT_GT(std::filesystem::file_size(file), 0u);

    out.clear();
    ASSERT_EQ(runSetup(dataHome, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("Repaired"));
    EXPECT_EQ(openQuery1(), "rows: 7") << "an empty file gets the sample rows, as a new one";

    // A file that holds something else besides: the table is made next to it, nothing is lost
    // and no sample rows are mixed in.
    onFile(file, "DROP TABLE G_DATA1");
    onFile(file, "CREATE TABLE NOTES (TEXT_ VARCHAR(20))");
    onFile(file, "INSERT INTO NOTES VALUES ('keep me')");
    out.clear();
    ASSERT_EQ(runSetup(dataHome, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("Repaired"));
    EXPECT_EQ(onFile(file, "SELECT TEXT_ FROM NOTES"), (test::Rows{{"keep me"}}));
    // A count of 0 shows that the table is back, since a missing one would have given the driver's
    // message, and that the sample rows went only into the file that held nothing at all.
    EXPECT_EQ(openQuery1(), "rows: 0");

    // Whole again, a later run leaves it alone.
    out.clear();
    ASSERT_EQ(runSetup(dataHome, &out), 0) << out;
    EXPECT_THAT(out, Not(HasSubstr("Repaired")));
}

TEST(EmbeddedDefault, SetupRepairsNoDatabaseWhileAUsersOwnAX1NamesAnotherFile) {
    test::OdbcConfig config;
    const std::filesystem::path dataHome = config.dir() / "data";
    const std::filesystem::path own = config.dir() / "own.db";
    const std::filesystem::path embedded = dataHome / "ax1-editor" / "ax1.db";
    // The script has not run yet, and SQLite creates a missing file but not its directories.
    std::filesystem::create_directories(embedded.parent_path());
    // Both files lack G_DATA1, so either could pass for one in need of repair; the user's own AX1
    // entry is what has to hold the script back from both.
    for (const auto& file : {own, embedded})
        onFile(file, "CREATE TABLE OTHER (X INTEGER)");
    config.writeDsn("AX1", {{"Driver", "SQLite3"}, {"Database", own.string()}});
    // Taken after onFile has closed its connections, so the later comparison sees only what the
    // script does to the files.
    const std::string ownBefore = fileText(own);
    const std::string embeddedBefore = fileText(embedded);

    std::string out;
    ASSERT_EQ(runSetup(dataHome, &out), 0) << out;
    EXPECT_THAT(out, Not(HasSubstr("Repaired")));
    EXPECT_EQ(fileText(own), ownBefore);
    EXPECT_EQ(fileText(embedded), embeddedBefore);
}
