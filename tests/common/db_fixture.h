// Shared database test support: a throwaway ODBC configuration per test (ODBCINI / ODBCSYSINI in
// a temporary folder) with the data source "AX1" pointing at a fresh SQLite file or a fresh
// PostgreSQL schema on the test server, G_DATA1 made from schema/*.sql, and a second, independent
// connection to look at the table from outside.
//
// PostgreSQL comes from scripts/pg-test-server (scripts/test starts it and exports
// AX1_TEST_PG_HOST / _PORT / _USER / _DATA / _CTL). Without AX1_TEST_PG_PORT a PostgreSQL test
// fails; it never skips.
//
// Typical use:
//
//   class MyTest : public ax1::test::DbTest {};
//   TEST_P(MyTest, Something) {
//       insertSampleRows();
//       ... code under test opens "AX1" ...
//       EXPECT_EQ(query("SELECT ORDER_NO FROM G_DATA1 ORDER BY REC_NO")[0][0], "A0001");
//   }
//   AX1_INSTANTIATE_BOTH_BACKENDS(MyTest);
#pragma once

#include "data/connect/database.h"
#include "data/engine/odbc/odbc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ax1::test {

enum class Backend { SQLite, PostgreSQL };

// "SQLite" or "PostgreSQL".
std::string backendName(Backend backend);

// The folder in the build folder where the tests make their scratch folders and files
// (<build>/test-tmp, made when missing). The tests' ctest environment points TMPDIR at it too.
const std::filesystem::path& scratchFolder();

// One result: rows of columns, NULL as std::nullopt, every value as its SQL_C_CHAR text.
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Key/value entries of an odbc.ini section, in order.
using Entries = std::vector<std::pair<std::string, std::string>>;

// A temporary folder holding odbc.ini, with ODBCINI pointing at it for as long as it lives (set
// at construction, before any ODBC call of the test; the previous value comes back afterwards).
// Whenever the configuration in force changes (made, written, gone), unixODBC's in-process cache
// of what it read of the ODBC files is emptied, so the drivers read the data source as it is now.
// The drivers "SQLite3" and "PostgreSQL Unicode" come from an odbcinst.ini in a folder made once
// per process, which ODBCSYSINI points at from the first OdbcConfig on (unixODBC reads
// ODBCSYSINI only once per process). Programs a test starts inherit both.
class OdbcConfig {
public:
    OdbcConfig();
    ~OdbcConfig();
    OdbcConfig(const OdbcConfig&) = delete;
    OdbcConfig& operator=(const OdbcConfig&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path odbcIni() const { return dir_ / "odbc.ini"; }

    // Adds or replaces the section `name` of odbc.ini.
    void writeDsn(const std::string& name, const Entries& entries);
    // Removes the section `name` (nothing when absent).
    void removeDsn(const std::string& name);
    // The entries written for `name`, empty when absent.
    Entries dsn(const std::string& name) const;

    // Library paths of the two drivers (found on this machine; a missing one is reported by the
    // connect that needs it).
    static std::string sqliteDriverPath();
    static std::string postgresDriverPath();

private:
    void save() const;
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, Entries>> sections_;
    std::optional<std::string> oldOdbcIni_;
};

// The address of a PostgreSQL server for the tests.
struct PgAddress {
    std::string host = "127.0.0.1";
    std::string port;
    std::string user = "postgres";
};
// The shared test server from the environment; throws std::runtime_error (so the test fails)
// when AX1_TEST_PG_PORT is unset.
PgAddress sharedPgServer();

// A private PostgreSQL server for a test that stops and restarts the server (stopping the shared
// one would break the tests running beside it). Made with scripts/pg-test-server in a temporary
// folder (about a second); removed with the object.
class PgServer {
public:
    PgServer(); // throws std::runtime_error when it cannot start
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    PgAddress address() const { return address_; }
    void stop();  // fast shutdown: open connections are terminated (57P01)
    void start(); // again on the same port
    // Every process of the server stopped (SIGSTOP) and let go on again: meanwhile the server
    // answers nothing while its connections stay open, as a hung host or a stalled network path
    // looks to a client. The server is let go on before it is removed.
    void freeze();
    void thaw();

private:
    std::filesystem::path dir_;
    PgAddress address_;
};

// Stop / start the shared test server (AX1_TEST_PG_CTL, AX1_TEST_PG_DATA). Only for a test run
// on its own: parallel tests lose their connections. Prefer PgServer.
void stopSharedPgServer();
void startSharedPgServer();

// A fresh G_DATA1 on one backend, registered as DSN "AX1" in its own OdbcConfig.
//   SQLite:     <tmp>/ax1.db, DSN Driver=SQLite3, StepAPI=1, Timeout=2000, JournalMode=WAL.
//   PostgreSQL: schema ax1_t_<pid>_<n> in database postgres, DSN Driver=PostgreSQL Unicode,
//               Servername, Port, Username=postgres, Database=postgres, BoolsAsChar=0,
//               ConnSettings=SET search_path TO <schema>. The schema is dropped at the end.
class TestDatabase {
public:
    // `server` overrides the shared PostgreSQL server (a PgServer's address). Throws when the
    // database cannot be made (no PostgreSQL server, no driver).
    explicit TestDatabase(Backend backend, std::optional<PgAddress> server = std::nullopt);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    Backend backend() const { return backend_; }
    OdbcConfig& config() { return *config_; }
    // The entries of DSN "AX1" as made for this database.
    const Entries& dsnEntries() const { return entries_; }
    // SQLite: the database file; PostgreSQL: the schema name.
    const std::string& location() const { return location_; }

    // A connection string reaching the same database without the DSN (user name included).
    std::string directConnectionString() const;
    // A new connection of its own on that string.
    std::unique_ptr<odbc::Connection> connectDirect() const;
    // A new connection on any string.
    static std::unique_ptr<odbc::Connection> connectTo(const std::string& connectionString);

    // Through the second connection (autocommit; opened on first use, kept until closeDirect):
    void exec(const std::string& sql);
    Rows query(const std::string& sql);
    long count(const std::string& table = "G_DATA1");
    void closeDirect();

    // Inserts the sample rows (REC_NO 1..4 in a fresh table): ORDER_NO "A0001".."A0004",
    // Traditional Chinese grades, one row with every other column NULL.
    void insertSampleRows();

    // The statements of schema/<backend>.sql (comments removed), in order.
    static std::vector<std::string> schemaStatements(Backend backend);

private:
    Backend backend_;
    std::unique_ptr<OdbcConfig> config_;
    PgAddress pg_;
    std::string location_;
    Entries entries_;
    std::unique_ptr<odbc::Connection> direct_;
};

// Runs one statement on a connection; returns its rows (none for a statement without result).
Rows runQuery(odbc::Connection& connection, const std::string& sql);

// Parameterised fixture: one test body for both backends.
class DbTest : public ::testing::TestWithParam<Backend> {
protected:
    // Makes the database; a failure (no server, no driver) fails the test. The database goes
    // with the fixture object, after the members of a derived fixture (so a connection kept
    // there is closed before the PostgreSQL schema is dropped).
    void SetUp() override;

    Backend backend() const { return GetParam(); }
    TestDatabase& db() { return *db_; }
    void exec(const std::string& sql) { db_->exec(sql); }
    Rows query(const std::string& sql) { return db_->query(sql); }
    long count(const std::string& table = "G_DATA1") { return db_->count(table); }
    void insertSampleRows() { db_->insertSampleRows(); }

    std::unique_ptr<TestDatabase> db_;
};

struct BackendParamName {
    std::string operator()(const ::testing::TestParamInfo<Backend>& info) const {
        return backendName(info.param);
    }
};

} // namespace ax1::test

// Instantiates a DbTest-derived suite for SQLite and PostgreSQL: Backends/Suite.Test/SQLite ...
#define AX1_INSTANTIATE_BOTH_BACKENDS(Suite)                                                       \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Backends, Suite,                                                                           \
        ::testing::Values(::ax1::test::Backend::SQLite, ::ax1::test::Backend::PostgreSQL),         \
        ::ax1::test::BackendParamName())
