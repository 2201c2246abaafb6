/*
 * Builds a throwaway database for a test and takes it down again. The fixture's SetUp makes a
 * TestDatabase, which first puts a private ODBC configuration in force, then picks a SQLite file
 * or creates a PostgreSQL schema, registers it as "AX1" and runs the schema statements over a
 * connection of its own. PostgreSQL servers are driven by running a shell script and reading what
 * it prints. The configuration lives in process-wide state (environment variables and the driver
 * manager's cache), so configurations must be destroyed in the reverse order of their making, and
 * the steps in constructors and destructors depend on their order.
 */
#include "common/db_fixture.h"

#include <odbcinst.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace ax1::test {

const fs::path& scratchFolder() {
    static const fs::path folder = [] {
        const fs::path f = fs::path(AX1_BINARY_DIR) / "test-tmp";
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

namespace {

// Returns a copy, because a later setenv or unsetenv may invalidate the pointer from getenv. An
// unset variable gives nullopt and one set to nothing gives an empty string, a difference
// restoreEnv needs to put back the exact state.
std::optional<std::string> getEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// A scratch folder of the tests, removed by its owner. It lies in the build folder, so that a
// test ended before its clean-up (a crash, a timeout) leaves nothing behind elsewhere.
fs::path makeTempDir(const std::string& prefix) {
    const fs::path base = scratchFolder();
    // mkdtemp replaces the six X's in place, so it needs a writable string, and templ holds the
    // real folder name afterwards.
    std::string templ = (base / (prefix + "XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder in " + base.string());
    return templ;
}

// The first folder that holds the file wins: the x86-64 multiarch folder, then the odbc folder
// under each directory of /usr/lib, then the fixed list. Nothing is thrown when the file is
// nowhere; the bare name comes back and the connect fails later.
std::string findDriver(const std::string& file) {
    std::vector<fs::path> dirs = {"/usr/lib/x86_64-linux-gnu/odbc"};
    std::error_code ec;
    // With the error code, a /usr/lib that cannot be opened gives an empty loop instead of an
    // exception, and the fixed folders are still tried.
    for (const auto& e : fs::directory_iterator("/usr/lib", ec))
        if (e.is_directory(ec)) dirs.push_back(e.path() / "odbc");
    for (const char* d : {"/usr/lib/odbc", "/usr/lib64/odbc", "/usr/lib64", "/usr/lib",
                          "/usr/local/lib/odbc", "/usr/local/lib"})
        dirs.emplace_back(d);
    for (const fs::path& d : dirs)
        if (fs::exists(d / file, ec)) return (d / file).string();
    return file; // the driver manager's own library folder, as a last resort
}

// Runs a command, returns its standard output; throws with the output when it fails.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::array<char, 512> buf{};
    // Reads until every process holding the write end of the pipe has closed it. A server that the
    // command leaves running must therefore not keep this output open, or the loop would wait for
    // the server to end.
    while (size_t n = fread(buf.data(), 1, buf.size(), pipe))
        out.append(buf.data(), n);
    // This is a wait status, not a plain exit code: any non-zero value, death by a signal
    // included, counts as failure.
    const int status = pclose(pipe);
    if (status != 0) throw std::runtime_error(command + " failed:\n" + out);
    return out;
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// string still yields '', so the argument keeps its place.
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string pgCtlScript() {
    return std::string(AX1_SOURCE_DIR) + "/scripts/pg-test-server";
}

// Carries no ConnSettings, so a connection on this string alone works outside any test schema;
// that is what creating and dropping schemas needs. directConnectionString appends the search path
// to it.
std::string pgBaseString(const PgAddress& pg) {
    return "DRIVER={PostgreSQL Unicode};Servername=" + pg.host + ";Port=" + pg.port +
           ";Username=" + pg.user + ";Database=postgres;BoolsAsChar=0";
}

} // namespace

std::string backendName(Backend backend) {
    return backend == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

// ---------------------------------------------------------------------------------------------

namespace {

// unixODBC keeps what it read of the ODBC files in a cache of its own for some 20 seconds, keyed
// by section, entry, default and buffer size, not by the file in force: a driver reading the
// data source "AX1" of the next test (another ODBCINI, or a section written anew) would get the
// values of the one before. Every write through the installer API empties that cache, so a write
// of a scratch file does it whenever the configuration in force changes.
void forgetCachedOdbcEntries(const fs::path& dir) {
    // The entry itself is never read back; only the write matters. The file lies in the caller's
    // folder and goes with it, so that folder must still exist at this point.
    const fs::path scratch = dir / "forget-cache.ini";
    SQLWritePrivateProfileString("ax1-test", "forget", "1", scratch.c_str());
}

// unixODBC reads ODBCSYSINI once per process and keeps the path, so the folder with
// odbcinst.ini (and the empty system odbc.ini) is one per process, made before the first ODBC
// call of the first test and removed at exit. ODBCINI is read on every look-up: per test.
class SystemIni {
public:
    // The driver file is complete once inst is closed at the end of this constructor, before
    // OdbcConfig goes on to its first installer call.
    SystemIni() : dir_(makeTempDir("ax1-odbcsys-")) {
        std::ofstream inst(dir_ / "odbcinst.ini");
        inst << "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver="
             << OdbcConfig::sqliteDriverPath()
             << "\n\n[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode)\nDriver="
             << OdbcConfig::postgresDriverPath() << "\n";
        std::ofstream(dir_ / "odbc.ini").flush();
        setenv("ODBCSYSINI", dir_.c_str(), 1);
    }
    ~SystemIni() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    SystemIni(const SystemIni&) = delete;
    SystemIni& operator=(const SystemIni&) = delete;

private:
    fs::path dir_;
};

} // namespace

// The old ODBCINI is read before it is overwritten below. The static comes first in the body
// because save() already calls the installer API, and ODBCSYSINI must be set by then. save() then
// writes an odbc.ini without sections, so the file exists before ODBCINI names it.
OdbcConfig::OdbcConfig() : dir_(makeTempDir("ax1-odbc-")), oldOdbcIni_(getEnv("ODBCINI")) {
    static SystemIni systemIni;
    save();
    setenv("ODBCINI", odbcIni().c_str(), 1);
}

// The cache is emptied after ODBCINI is back, so nothing read from this file outlives it, and
// before the folder goes, because emptying it writes a file there.
OdbcConfig::~OdbcConfig() {
    restoreEnv("ODBCINI", oldOdbcIni_);
    forgetCachedOdbcEntries(dir_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string OdbcConfig::sqliteDriverPath() {
    static const std::string path = findDriver("libsqlite3odbc.so");
    return path;
}

std::string OdbcConfig::postgresDriverPath() {
    static const std::string path = findDriver("psqlodbcw.so");
    return path;
}

// Replaces a section where it stands, so the order in the file is kept, or appends a new one.
// Either way the whole file is written again from sections_.
void OdbcConfig::writeDsn(const std::string& name, const Entries& entries) {
    for (auto& [section, values] : sections_) {
        if (section == name) {
            values = entries;
            save();
            return;
        }
    }
    sections_.emplace_back(name, entries);
    save();
}

void OdbcConfig::removeDsn(const std::string& name) {
    std::erase_if(sections_, [&](const auto& s) { return s.first == name; });
    save();
}

// Answers from sections_, not from the file, so a change made to odbc.ini by other means does not
// show here.
Entries OdbcConfig::dsn(const std::string& name) const {
    for (const auto& [section, values] : sections_)
        if (section == name) return values;
    return {};
}

void OdbcConfig::save() const {
    std::ofstream out(odbcIni(), std::ios::trunc);
    for (const auto& [section, values] : sections_) {
        out << "[" << section << "]\n";
        for (const auto& [k, v] : values)
            out << k << "=" << v << "\n";
        out << "\n";
    }
    // Closed before the cache is emptied, so that the next look-up finds the complete file and not
    // one with text still in the stream's buffer.
    out.close();
    forgetCachedOdbcEntries(dir_);
}

// ---------------------------------------------------------------------------------------------

PgAddress sharedPgServer() {
    // An empty port counts as missing. For the host and the user only an unset variable brings the
    // default; an empty one is passed on as it is.
    const auto port = getEnv("AX1_TEST_PG_PORT");
    if (!port || port->empty())
        throw std::runtime_error(
            "AX1_TEST_PG_PORT is not set: the PostgreSQL tests need the test server "
            "(run them through scripts/test, or eval \"$(scripts/pg-test-server start DIR)\")");
    PgAddress a;
    a.port = *port;
    a.host = getEnv("AX1_TEST_PG_HOST").value_or("127.0.0.1");
    a.user = getEnv("AX1_TEST_PG_USER").value_or("postgres");
    return a;
}

namespace {

// A private server's folder holds its socket, whose path may be at most 107 bytes long
// ("<folder>/pg/.s.PGSQL.<port>"): in the scratch folder where that fits, else in the system's
// temporary folder (removed all the same when the server goes).
fs::path makeServerDir() {
    // The tail is the longest that can follow: 14 bytes for the folder, 3 for "/pg" and 15 for the
    // socket with a five-digit port, 32 in all. The scratch folder's own path may thus have up to
    // 107 - 32 = 75 bytes.
    constexpr size_t kSocketPathMax = 107;
    const std::string socketTail = "/ax1-pg-XXXXXX/pg/.s.PGSQL.65535";
    if (scratchFolder().string().size() + socketTail.size() <= kSocketPathMax)
        return makeTempDir("ax1-pg-");
    std::string templ = (fs::temp_directory_path() / "ax1-pg-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder for a PostgreSQL server");
    return templ;
}

} // namespace

PgServer::PgServer() : dir_(makeServerDir()) {
    try {
        const std::string out =
            run(shellQuoted(pgCtlScript()) + " start " + shellQuoted((dir_ / "pg").string()));
        // The output holds standard error as well, so the key is searched for anywhere in it and
        // the digits after it are taken. With "AX1_TEST_PG_PORT=54321" and a line break at the
        // start, at is 0, end is 22 and the port is the 22 - 0 - 17 = 5 characters from 17 on.
        // Host and user keep the defaults of PgAddress.
        const std::string key = "AX1_TEST_PG_PORT=";
        const size_t at = out.find(key);
        const size_t end =
            at == std::string::npos ? at : out.find_first_not_of("0123456789", at + key.size());
        if (at == std::string::npos || end == at + key.size())
            throw std::runtime_error("pg-test-server printed no port:\n" + out);
        address_.port = out.substr(at + key.size(), end - at - key.size());
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the folder has to
        // be removed here.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw;
    }
}

// run throws when the script fails, and an exception leaving a destructor would end the program.
// The failure is only printed, and the folder is removed all the same.
PgServer::~PgServer() {
    try {
        run(shellQuoted(pgCtlScript()) + " stop " + shellQuoted((dir_ / "pg").string()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void PgServer::stop() {
    run(shellQuoted(pgCtlScript()) + " stop-only " + shellQuoted((dir_ / "pg").string()));
}

// address_ is not read again, so addresses already handed out hold only because the server returns
// on the port of its first start.
void PgServer::start() {
    run(shellQuoted(pgCtlScript()) + " start-only " + shellQuoted((dir_ / "pg").string()));
}

void PgServer::freeze() {
    run(shellQuoted(pgCtlScript()) + " freeze " + shellQuoted((dir_ / "pg").string()));
}

void PgServer::thaw() {
    run(shellQuoted(pgCtlScript()) + " thaw " + shellQuoted((dir_ / "pg").string()));
}

// Uses the control script and data folder that the test run exported; without AX1_TEST_PG_CTL it
// falls back to the script in the source tree. A failing script throws.
void stopSharedPgServer() {
    run(shellQuoted(getEnv("AX1_TEST_PG_CTL").value_or(pgCtlScript())) + " stop-only " +
        shellQuoted(getEnv("AX1_TEST_PG_DATA").value_or("")));
}

void startSharedPgServer() {
    run(shellQuoted(getEnv("AX1_TEST_PG_CTL").value_or(pgCtlScript())) + " start-only " +
        shellQuoted(getEnv("AX1_TEST_PG_DATA").value_or("")));
}

// ---------------------------------------------------------------------------------------------

Rows runQuery(odbc::Connection& connection, const std::string& sql) {
    odbc::Statement st(connection);
    st.execDirect(sql);
    Rows rows;
    // A statement without a result set, such as an INSERT or CREATE, has no columns. It has to
    // leave here, since fetching without an open cursor is an error.
    const SQLSMALLINT columns = st.columnCount();
    if (columns == 0) return rows;
    while (st.check(SQLFetch(st.handle()), true) != SQL_NO_DATA) {
        std::vector<std::optional<std::string>> row;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            std::string value;
            bool isNull = false;
            // A value longer than the buffer comes in pieces, each ending in a NUL that is not
            // part of it. For 5000 bytes the first call reports 5000 and gives 4095, the second
            // reports the remaining 905 and returns SQL_SUCCESS, which ends the loop.
            for (;;) {
                char buf[4096];
                SQLLEN ind = 0;
                const SQLRETURN rc =
                    st.check(SQLGetData(st.handle(), c, SQL_C_CHAR, buf, sizeof buf, &ind), true);
                if (rc == SQL_NO_DATA) break;
                // Tested before the length is used: the NULL marker is negative and would turn
                // into a huge size in the cast below.
                if (ind == SQL_NULL_DATA) {
                    isNull = true;
                    break;
                }
                const size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                                       ? sizeof buf - 1
                                       : static_cast<size_t>(ind);
                value.append(buf, got);
                if (rc == SQL_SUCCESS) break;
            }
            row.push_back(isNull ? std::nullopt : std::optional<std::string>(value));
        }
        rows.push_back(std::move(row));
    }
    st.closeCursor();
    return rows;
}

TestDatabase::TestDatabase(Backend backend, std::optional<PgAddress> server)
    : backend_(backend), config_(std::make_unique<OdbcConfig>()) {
    // config_ was made in the initialiser list, so the private ODBC files are in force before the
    // first connection. For SQLite only the path is chosen here; the file appears when the schema
    // statements first connect.
    if (backend_ == Backend::SQLite) {
        location_ = (config_->dir() / "ax1.db").string();
        entries_ = {{"Description", "AX1 test database"},
                    {"Driver", "SQLite3"},
                    {"Database", location_},
                    {"StepAPI", "1"},
                    {"Timeout", "2000"},
                    {"JournalMode", "WAL"}};
    } else {
        pg_ = server ? *server : sharedPgServer();
        static int serial = 0;
        // The process id keeps parallel test processes apart and the serial keeps databases within
        // one process apart, as in ax1_t_4711_2. The name needs no quoting in SQL.
        location_ = "ax1_t_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
        odbc::Connection admin;
        admin.connect(pgBaseString(pg_));
        // Process ids come round again, so a schema of this name may be left from a run that ended
        // before its clean-up.
        runQuery(admin, "DROP SCHEMA IF EXISTS " + location_ + " CASCADE");
        runQuery(admin, "CREATE SCHEMA " + location_);
        entries_ = {{"Description", "AX1 test database"},
                    {"Driver", "PostgreSQL Unicode"},
                    {"Servername", pg_.host},
                    {"Port", pg_.port},
                    {"Username", pg_.user},
                    {"Database", "postgres"},
                    {"BoolsAsChar", "0"},
                    {"ConnSettings", "SET search_path TO " + location_}};
    }
    config_->writeDsn("AX1", entries_);
    // exec opens the second connection, which does not go through "AX1", and it stays open after
    // construction. A test that needs no other connection on the database calls closeDirect first.
    for (const std::string& statement : schemaStatements(backend_))
        exec(statement);
}

TestDatabase::~TestDatabase() {
    // Closed first, so that its own locks cannot hold up the DROP SCHEMA below. A SQLite file
    // needs no more than this: it goes with the folder of config_.
    direct_.reset();
    if (backend_ == Backend::PostgreSQL) {
        try {
            odbc::Connection admin;
            admin.connect(pgBaseString(pg_));
            // Dropping needs exclusive locks on the tables. If some connection still has a
            // transaction open on them, the drop gives up after five seconds and the schema stays,
            // instead of the test hanging.
            runQuery(admin, "SET lock_timeout = '5s'");
            runQuery(admin, "DROP SCHEMA IF EXISTS " + location_ + " CASCADE");
        } catch (const std::exception&) {
            // A stopped server keeps its schema; the cluster is thrown away anyway.
        }
    }
}

// Names the driver instead of the data source, so this connection keeps working when a test alters
// or removes the "AX1" section.
std::string TestDatabase::directConnectionString() const {
    if (backend_ == Backend::SQLite)
        return "DRIVER={SQLite3};Database=" + location_ + ";StepAPI=1;Timeout=2000";
    return pgBaseString(pg_) + ";ConnSettings={SET search_path TO " + location_ + "}";
}

std::unique_ptr<odbc::Connection> TestDatabase::connectTo(const std::string& connectionString) {
    auto c = std::make_unique<odbc::Connection>();
    c->connect(connectionString);
    return c;
}

std::unique_ptr<odbc::Connection> TestDatabase::connectDirect() const {
    auto c = std::make_unique<odbc::Connection>();
    c->connect(directConnectionString());
    return c;
}

void TestDatabase::exec(const std::string& sql) {
    query(sql);
}

Rows TestDatabase::query(const std::string& sql) {
    // Connects on first use, after closeDirect, or when the connection reports itself closed.
    // Session settings made through an earlier connection are then gone.
    if (!direct_ || !direct_->connected()) direct_ = connectDirect();
    return runQuery(*direct_, sql);
}

long TestDatabase::count(const std::string& table) {
    const Rows rows = query("SELECT COUNT(*) FROM " + table);
    return std::stol(rows.at(0).at(0).value());
}

void TestDatabase::closeDirect() {
    direct_.reset();
}

void TestDatabase::insertSampleRows() {
    // Each string is a full VALUES list of ten items, in the order of the column list in the
    // INSERT below. REC_NO is not among them; the table numbers the rows.
    const char* const rows[] = {
        "'A0001', '不銹鋼板 304', 'B01', '100', '2024-01-15 08:30:00', '2024-01-16 00:00:00', "
        "'2024-02-01 00:00:00', '2024-03-01 17:45:30', FALSE, '第一筆'",
        "'A0002', '鋁板 6061', 'B02', '250', '2024-02-20 00:00:00', '2024-02-21 00:00:00', "
        "'2024-02-22 00:00:00', '2024-02-23 00:00:00', TRUE, NULL",
        "'A0003', 'SUS316L', 'B03', '75', '2023-12-31 23:59:59', NULL, NULL, NULL, FALSE, "
        "'Line one' || CHAR(13) || CHAR(10) || 'Line two'",
        "'A0004', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
    };
    for (const char* values : rows) {
        std::string v = values;
        if (backend_ == Backend::PostgreSQL) {
            // CHAR(n) is SQLite's; PostgreSQL spells it CHR(n).
            for (size_t at = v.find("CHAR("); at != std::string::npos; at = v.find("CHAR(", at))
                v.replace(at, 5, "CHR(");
        }
        exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE, BATCH, VOLUME, DATE_1, DATE_2, DATE_3, "
             "DATE_4, ISCHANGE, SCRIP) VALUES (" +
             v + ")");
    }
}

std::vector<std::string> TestDatabase::schemaStatements(Backend backend) {
    const fs::path file = fs::path(AX1_SOURCE_DIR) / "schema" /
                          (backend == Backend::SQLite ? "sqlite.sql" : "postgresql.sql");
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::string text, line;
    while (std::getline(in, line)) {
        // Cuts at the first "--" even inside a quoted text, and the split below takes every
        // semicolon as an end. The schema files must therefore keep both out of literals and
        // function bodies. Comments go first, so a semicolon in a comment does no harm.
        const size_t comment = line.find("--");
        if (comment != std::string::npos) line.erase(comment);
        text += line + "\n";
    }
    std::vector<std::string> statements;
    std::stringstream ss(text);
    std::string statement;
    while (std::getline(ss, statement, ';')) {
        // Drops the blank piece after the last semicolon, which would otherwise be run as an empty
        // statement.
        if (statement.find_first_not_of(" \t\r\n") != std::string::npos)
            statements.push_back(statement);
    }
    return statements;
}

// ---------------------------------------------------------------------------------------------

void DbTest::SetUp() {
    // The exception is caught to name the backend in the message. FAIL returns from this method
    // only and leaves db_ null; the test body is then skipped, but a derived SetUp that calls this
    // one goes on and must check HasFatalFailure() before using the database.
    try {
        db_ = std::make_unique<TestDatabase>(GetParam());
    } catch (const std::exception& e) {
        FAIL() << "cannot make the " << backendName(GetParam()) << " test database: " << e.what();
    }
}

} // namespace ax1::test
