// The connection string Database1 connects with: the data source's name plus what the Params
// overlay changed, written the way each driver's parser reads it; stored values with blanks, ";",
// braces and Chinese reaching the real drivers whole; the drivers' logs kept off.
#include "common/db_fixture.h"
#include "common/scoped_env.h"
#include "data/connect/connection_string.h"
#include "data/drivers/psqlodbc.h"
#include "data/drivers/sqliteodbc.h"
#include "data/drivers/standard.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/rowset/query.h"

#include <pwd.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace ax1;
using ax1::test::Backend;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// The Params a newly made TDatabase carries, so the cases below use the program's own defaults and
// not a copy of them. Built at the first call and then kept.
const std::vector<std::string>& database1Params() {
    static const std::vector<std::string> params = TDatabase().params();
    return params;
}

const drivers::DriverProfile* const sqlite = &drivers::sqliteodbc::profile();
const drivers::DriverProfile* const psql = &drivers::psqlodbc::profile();
const drivers::DriverProfile* const standard = &drivers::standard::profile();

} // namespace

// Builds strings without any driver or server. Each case gives the pairs stored in the data
// source, the Params lines laid over them, the driver's profile and whether its logs are wanted,
// and compares the whole string, so the order of the pairs is checked as well as their values.
TEST(DsnConnectionString, CarriesOnlyWhatTheOverlayChangedInTheDriversOwnSyntax) {
    struct Case {
        const char* what;
        const drivers::DriverProfile* driver;
        std::vector<Param> dataSource;
        std::vector<std::string> lines;
        bool driverLogs;
        std::string expected;
    };
    // The path holds a blank, a semicolon and braces, yet is in no expected string: the overlay
    // leaves Database alone, so the driver reads it from the data source itself.
    const std::vector<Param> embedded = {
        {"Driver", "SQLite3"}, {"Database", "/home/a b;c{d}/ax1.db"}, {"StepAPI", "1"}};
    // Three things to watch when changing a case. Quoting depends on the driver: for psqlODBC the
    // password p;w}d+%41 becomes {p;w}}d+%41}, while my {db} goes as it is. The psqlODBC reading
    // defaults yield to the data source: a stored Fetch leaves out only Fetch, while
    // UseDeclareFetch=0 leaves out Fetch as well. The log switches depend on the flag, and for
    // SQLite on a stored Tracefile: with none stored, none is sent.
    const Case cases[] = {
        {"the embedded default: nothing but the name (no trace to send nowhere: a trace into "
         "/dev/null would still be written)",
         sqlite, embedded, database1Params(), false, "DRIVER=SQLite3;DSN=AX1;Timeout=200"},
        {"SQLite cannot be told to drop a value (an empty one means 'not given'); it reads no "
         "user name anyway",
         sqlite,
         {{"Driver", "SQLite3"}, {"UID", "bob"}},
         database1Params(),
         false,
         "DRIVER=SQLite3;DSN=AX1;Timeout=200"},
        {"psqlODBC: the removed user name goes as an empty value, the logs off last",
         psql,
         {{"Driver", "PostgreSQL Unicode"}, {"Servername", "db"}, {"Username", "bob"}},
         database1Params(),
         false,
         "DRIVER=PostgreSQL Unicode;DSN=AX1;Username=;ConnSettings={SET client_encoding TO "
         "'UTF8'};UseDeclareFetch=1;Fetch=1000;Protocol=7.4-1;CommLog=0;Debug=0"},
        {"psqlODBC: a typed password always braced (unbraced it would be percent-decoded), "
         "closing braces doubled",
         psql,
         {{"Driver", "PostgreSQL Unicode"}, {"UID", "bob"}},
         {"PASSWORD=p;w}d+%41"},
         true,
         "DRIVER=PostgreSQL Unicode;DSN=AX1;PWD={p;w}}d+%41};ConnSettings={SET client_encoding "
         "TO 'UTF8'};UseDeclareFetch=1;Fetch=1000;Protocol=7.4-1"},
        {"psqlODBC: a replaced value with blanks and braces unbraced (braces would stay in it)",
         psql,
         {{"Driver", "PostgreSQL Unicode"}, {"Database", "x"}},
         {"Database=my {db}"},
         true,
         "DRIVER=PostgreSQL Unicode;DSN=AX1;Database=my {db};ConnSettings={SET client_encoding "
         "TO 'UTF8'};UseDeclareFetch=1;Fetch=1000;Protocol=7.4-1"},
        {"psqlODBC: the data source's own settings first, then the client encoding; its own "
         "way of reading results kept",
         psql,
         {{"Driver", "PostgreSQL Unicode"},
          {"ConnSettings", "SET search_path TO s;"},
          {"UseDeclareFetch", "0"},
          {"Protocol", "7.4-2"}},
         {},
         true,
         "DRIVER=PostgreSQL Unicode;DSN=AX1;ConnSettings={SET search_path TO s;SET "
         "client_encoding TO 'UTF8'}"},
        {"psqlODBC: a cursor of the data source's own size",
         psql,
         {{"Driver", "PostgreSQL Unicode"}, {"Fetch", "50"}},
         {},
         true,
         "DRIVER=PostgreSQL Unicode;DSN=AX1;ConnSettings={SET client_encoding TO "
         "'UTF8'};UseDeclareFetch=1;Protocol=7.4-1"},
        {"another driver: the ODBC rule, and its logs left as they are",
         standard,
         {{"Driver", "Other {x}"}, {"Mode", "a"}, {"Role", "r"}},
         {"Mode= a;b", "Role="},
         false,
         "DRIVER={Other {x}}};DSN=AX1;Mode={ a;b};Role="},
        {"asked for, the drivers' logs follow the data source", sqlite, embedded, database1Params(),
         true, "DRIVER=SQLite3;DSN=AX1;Timeout=200"},
        {"the driver's busy wait is always the program's short one (it tries again itself)",
         sqlite,
         {{"Driver", "SQLite3"}, {"Timeout", "2000"}},
         database1Params(),
         true,
         "DRIVER=SQLite3;DSN=AX1;Timeout=200"},
        {"otherwise no pair comes before the switch (sqliteodbc takes the first of a name)",
         sqlite,
         {{"Driver", "SQLite3"}, {"Tracefile", "/tmp/t"}},
         {"Tracefile=/tmp/u"},
         false,
         "DRIVER=SQLite3;DSN=AX1;Timeout=200;Tracefile=/dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The data source's name goes in as AX1 for every case, which is why each expected string
        // holds DSN=AX1 right after the driver.
        EXPECT_EQ(dsnConnectionString("AX1", c.dataSource, c.lines, *c.driver, c.driverLogs),
                  c.expected);
    }
}

// A semicolon would end an unbraced value early, and neither profile has a way to write one in
// Database. For psqlODBC braces inside a value pass, as in my {db} above, but a value that is
// braced as a whole is refused.
TEST(DsnConnectionString, AValueTheDriverCannotReadIsRefusedWithoutShowingIt) {
    struct Case {
        const drivers::DriverProfile* driver;
        std::vector<Param> dataSource;
        std::string line;
    };
    const Case cases[] = {
        {sqlite, {{"Driver", "SQLite3"}, {"Database", "d"}}, "Database=x;yz"},
        {psql, {{"Driver", "PostgreSQL Unicode"}, {"Database", "d"}}, "Database=x;yz"},
        {psql, {{"Driver", "PostgreSQL Unicode"}, {"Database", "d"}}, "Database={xyz}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            (void)dsnConnectionString("AX1", c.dataSource, {c.line}, *c.driver, false);
            // ADD_FAILURE and not FAIL, so the cases that follow still run.
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_THAT(e.message(), HasSubstr("The value of Database cannot be passed"));
            EXPECT_THAT(e.message(), Not(HasSubstr("xyz")));
        }
    }
    // The last argument asks for the form meant for showing: the password is replaced by three
    // asterisks, inside the braces psqlODBC passwords always get.
    const std::string masked = dsnConnectionString("AX1", {{"Driver", "P"}, {"UID", "bob"}},
                                                   {"PASSWORD=typed"}, *psql, false, true);
    EXPECT_THAT(masked, HasSubstr("PWD={***}"));
    EXPECT_THAT(masked, Not(HasSubstr("typed")));
}

// ---------------------------------------------------------------------------------------------
// Against the real drivers

namespace {

// Each test below runs once per backend, on the database the fixture makes, and branches on
// backend() where the two differ.
class ConnectionStringTest : public test::DbTest {};

// The first column of the first row. A result without rows throws from at(), and a NULL comes back
// as <null>, so it cannot be taken for an empty text.
std::string scalar(odbc::Connection& c, const std::string& sql) {
    return test::runQuery(c, sql).at(0).at(0).value_or("<null>");
}

// A file that cannot be opened gives an empty text, not an error.
std::string fileText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The files psqlODBC logs to for this process: its communication log and its debug log, named
// after the program (up to the first character other than a letter, digit, "_" or "-"), the
// user and the process.
std::vector<fs::path> psqlodbcLogs() {
    // psqlodbc_<program>_<user><pid>.log and mylog_...: the driver reads the program's name with
    // readlink and no terminator, so whatever follows it on the stack may end up in the name (or
    // no name at all): the files of this process are found by their prefix and their end.
    const passwd* pw = getpwuid(getuid());
    // For a user tester and process 4321 the tail is tester4321.log, which fits
    // psqlodbc_prog_tester4321.log whatever stands in the middle.
    const std::string tail = (pw ? pw->pw_name : "") + std::to_string(getpid()) + ".log";
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        const std::string name = entry.path().filename().string();
        // The size is compared first, because the start position passed to compare would otherwise
        // wrap below zero for a name shorter than the tail.
        const bool ours = name.size() > tail.size() &&
                          name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        if (ours && (name.rfind("psqlodbc_", 0) == 0 || name.rfind("mylog_", 0) == 0))
            logs.push_back(entry.path());
    }
    return logs;
}

using ax1::test::ScopedEnv;

} // namespace

// Puts the database under a name that holds what a connection string treats specially, stores that
// name in the data source and opens it through TDatabase. A name cut short or changed on the way
// would lead to another database or to none.
TEST_P(ConnectionStringTest, StoredValuesWithBlanksSemicolonsBracesAndChineseReachTheDriverWhole) {
    test::Entries entries = db().dsnEntries();
    const std::string odd = "a b;c{d}}e {f} 中文";
    if (backend() == Backend::SQLite) {
        // The database file in a folder of that name.
        insertSampleRows();
        // The fixture's own connection is closed before the file is copied, so the copy is not
        // taken under an open connection.
        db().closeDirect();
        const fs::path folder = db().config().dir() / odd;
        fs::create_directories(folder);
        fs::copy_file(db().location(), folder / "ax1.db");
        for (auto& [key, value] : entries)
            if (key == "Database") value = (folder / "ax1.db").string();
    } else {
        // A database of that name on the server.
        const std::string name = odd + " " + std::to_string(getpid());
        // The name is quoted for its blanks and punctuation, and the process number keeps test
        // processes running side by side from making the same database.
        exec("CREATE DATABASE \"" + name + "\"");
        for (auto& [key, value] : entries)
            if (key == "Database") value = name;
    }
    db().config().writeDsn("AX1", entries);

    {
        // The block ends the life of database1 before the checks and the clean-up that follow.
        TDatabase database1;
        database1.open();
        if (backend() == Backend::SQLite) {
            // The sample rows prove that the copy was opened: a new file made at a wrong path
            // would have no G_DATA1 to count.
            EXPECT_EQ(scalar(engineConnection(database1), "SELECT COUNT(*) FROM G_DATA1"), "4");
        } else {
            // The server is asked for the name itself, so the comparison shows what arrived there
            // and not what was sent.
            EXPECT_EQ(scalar(engineConnection(database1), "SELECT current_database()"),
                      odd + " " + std::to_string(getpid()));
        }
    }
    if (backend() == Backend::SQLite) {
        // Nothing was made at a path cut short at the ";" or kept with braces.
        for (const auto& entry : fs::directory_iterator(db().config().dir())) {
            const std::string name = entry.path().filename().string();
            // A path cut at the semicolon would end in "a b" and leave a file of that name here.
            // Only the folder made above may begin that way.
            EXPECT_TRUE(name == odd || name.rfind("a b", 0) != 0) << name;
        }
    } else {
        // FORCE ends sessions still attached to the database, which would otherwise make the drop
        // fail.
        exec("DROP DATABASE \"" + odd + " " + std::to_string(getpid()) + "\" WITH (FORCE)");
    }
}

// Runs the same session twice, first with the environment as it is and then with the variable set.
// The second run shows that the log settings and the search for the files work, without which the
// first could pass for the wrong reason.
TEST_P(ConnectionStringTest, TheDriversLogsStayOffUnlessTheEnvironmentAsksForThem) {
    // A data source that turns every log of its driver on, and stores a password.
    const std::string secret = "Logged-Pw-" + std::to_string(getpid());
    const fs::path trace = db().config().dir() / "trace.log";
    test::Entries entries = db().dsnEntries();
    if (backend() == Backend::SQLite) {
        entries.push_back({"Tracefile", trace.string()});
    } else {
        entries.push_back({"CommLog", "1"});
        entries.push_back({"Debug", "1"});
        entries.push_back({"Password", secret}); // trust authentication: sent, never checked
    }
    db().config().writeDsn("AX1", entries);
    // Tests that ran earlier in this process log under the same process number, so their files are
    // removed before anything is looked for.
    for (const fs::path& log : psqlodbcLogs())
        fs::remove(log);
    // Makes its database and query anew at each call, so the second session connects again, with
    // the variable already set.
    auto session = [] {
        TDatabase database1;
        TQuery q;
        q.sql().add("SELECT * FROM G_DATA1");
        q.open();
        q.close();
    };

    session();
    // This speaks for SQLite, whose data source names the trace file. For PostgreSQL the loop
    // below does the work: a log may exist, but the password must not be in it.
    EXPECT_FALSE(fs::exists(trace));
    for (const fs::path& log : psqlodbcLogs())
        EXPECT_THAT(fs::exists(log) ? fileText(log) : "", Not(HasSubstr(secret))) << log;

    // Asked for, the data source's settings apply: the logs are written (and so the check above
    // looked at the right files).
    {
        // The variable is set for this block only, so the checks below and later tests run without
        // it.
        ScopedEnv on("AX1_ODBC_DRIVER_LOGS", "1");
        session();
    }
    if (backend() == Backend::SQLite) {
        EXPECT_THAT(fileText(trace), HasSubstr("SELECT * FROM G_DATA1"));
    } else {
        // The texts of all the files are joined, so it does not matter which of the two logs names
        // the libpq call that connects.
        std::string written;
        const std::vector<fs::path> logs = psqlodbcLogs();
        for (const fs::path& log : logs)
            written += fileText(log);
        EXPECT_THAT(written, HasSubstr("PQconnectdbParams"));
        for (const fs::path& log : logs)
            fs::remove(log); // they hold the password now
    }
}

// The message has two parts, the engine's own text on the first line and the advice after it. Both
// are checked, so that the advice never takes the place of the cause.
TEST_P(ConnectionStringTest, AMissingTableSaysHowToMakeItAgainUnderTheEnginesText) {
    exec("DROP TABLE G_DATA1");
    TDatabase database1;
    TQuery q;
    q.sql().add("SELECT * FROM G_DATA1");
    try {
        q.open();
        FAIL() << "opened a table that is not there";
    } catch (const EDBEngineError& e) {
        const std::string first = e.message().substr(0, e.message().find('\n'));
        // PostgreSQL folds an unquoted name to lower case, hence g_data1 in its text where SQLite
        // keeps G_DATA1.
        EXPECT_THAT(first, HasSubstr(backend() == Backend::SQLite
                                         ? "no such table: G_DATA1"
                                         : "relation \"g_data1\" does not exist"));
        EXPECT_THAT(e.message(), HasSubstr("\nThe table is missing"));
        EXPECT_THAT(e.message(), HasSubstr("scripts/run"));
    }
    // Another failure of the open gets no such line.
    TQuery bad;
    // The table is still missing here, but the statement fails at its first word, so the advice
    // must depend on the kind of error and not on the state of the database.
    bad.sql().add("SELEC * FROM G_DATA1");
    try {
        bad.open();
        FAIL() << "a statement with a typo ran";
    } catch (const EDBEngineError& e) {
        EXPECT_THAT(e.message(), Not(HasSubstr("The table is missing")));
    }
}

AX1_INSTANTIATE_BOTH_BACKENDS(ConnectionStringTest);
