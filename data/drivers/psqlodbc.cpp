#include "data/drivers/psqlodbc.h"

#include "data/connect/param_list.h"
#include "data/core/text.h"
#include "data/drivers/psqlodbc_settings.h"
#include "data/engine/odbc/connection_string_syntax.h"
#include "data/engine/odbc/odbc.h"
#include "data/engine/odbc/server_socket.h"

#include <algorithm>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace ax1::drivers::psqlodbc {

namespace {

constexpr unsigned kLockBoundMs = 10000;

// The connect_timeout (seconds) of the data source's pqopt, if it sets one.
std::optional<unsigned> pqoptConnectTimeout(const std::vector<Param>& dataSource) {
    const Param* pqopt = findParam(dataSource, "pqopt");
    if (pqopt == nullptr) return std::nullopt;
    const std::string& o = pqopt->second;
    for (size_t at = o.find("connect_timeout"); at != std::string::npos;
         at = o.find("connect_timeout", at + 1)) {
        size_t v = o.find_first_not_of(" =", at + 15);
        if (v == std::string::npos || o.find('=', at + 15) > v) continue;
        if (const auto s = leadingNumber(o.substr(v, o.find_first_of(" }", v) - v))) return s;
    }
    return std::nullopt;
}

// The keys whose braces psqlODBC removes again (their long and short names).
bool unbraces(const std::string& key) {
    return odbc::isPasswordKey(key) || sameText(key, "ConnSettings") || sameText(key, "A6") ||
           sameText(key, "pqopt") || sameText(key, "D5");
}

// The TCP connection to the server, so that it can be dropped when the server stops answering
// (odbc::Connection::dropper): the server tells the addresses of both its ends. Nothing for a
// connection through a local socket (the server has no address for it).
void attachServerSocket(odbc::Connection& connection) {
    odbc::Statement ends(connection);
    (void)ends.execDirect("SELECT host(inet_client_addr()) || ' ' || inet_client_port() || ' ' || "
                          "host(inet_server_addr()) || ' ' || inet_server_port()");
    char value[256] = {};
    SQLLEN ind = 0;
    const bool row = ends.check(SQLFetch(ends.handle()), true) != SQL_NO_DATA;
    if (row) ends.check(SQLGetData(ends.handle(), 1, SQL_C_CHAR, value, sizeof value, &ind));
    ends.closeCursor();
    if (!row || ind <= 0) return;
    std::istringstream text(value);
    text.imbue(std::locale::classic()); // port numbers without a locale's digit grouping
    odbc::SocketEnd client, server;
    if (text >> client.address >> client.port >> server.address >> server.port)
        (void)connection.attachServerSocket(client, server);
}

class PsqlOdbc final : public DriverProfile {
public:
    std::string pair(const std::string& key, const std::string& value,
                     const std::string& shown) const override {
        if (unbraces(key)) return key + '=' + (value.empty() ? std::string() : odbc::braced(shown));
        if (value.find(';') != std::string::npos)
            throw refusal(key, "PostgreSQL", "it holds a \";\"");
        if (!value.empty() && value.front() == '{')
            throw refusal(key, "PostgreSQL", "it starts with \"{\"");
        return key + '=' + shown;
    }

    void addOwnPairs(std::vector<std::string>& pairs, const std::vector<Param>&,
                     const std::vector<Param>& params, bool driverLogs) const override {
        // UTF-8, after the data source's own settings.
        const Param* settings = findParam(params, "ConnSettings");
        std::string value = settings ? settings->second : std::string();
        while (!value.empty() && (value.back() == ' ' || value.back() == ';'))
            value.pop_back();
        if (!value.empty()) value += ';';
        value += "SET client_encoding TO 'UTF8'";
        pairs.push_back(pair("ConnSettings", value, value));
        // The driver reads a whole result into its own memory before the first row is fetched
        // (some 600 bytes a row of G_DATA1): through a cursor, a block at a time, the first rows
        // are there at once and the driver holds one block. Unless the data source says
        // otherwise.
        if (findParam(params, "UseDeclareFetch") == nullptr) {
            pairs.emplace_back("UseDeclareFetch=1");
            if (findParam(params, "Fetch") == nullptr)
                pairs.emplace_back(std::string("Fetch=") + kFetchRows);
        }
        // A failed statement rolls the whole transaction back (the save is all or nothing
        // anyway) in place of a savepoint around every statement, unless the data source says
        // otherwise.
        if (findParam(params, "Protocol") == nullptr) pairs.emplace_back("Protocol=7.4-1");
        // Last, so that they win over the data source's values and any pair above.
        if (!driverLogs) {
            pairs.emplace_back("CommLog=0");
            pairs.emplace_back("Debug=0");
        }
    }

    // A connect_timeout in the data source's pqopt (libpq's own options: "connect_timeout=5
    // sslmode=require") the driver applies itself, and it refuses a login timeout beside it.
    unsigned loginTimeout(const std::vector<Param>& dataSource) const override {
        if (pqoptConnectTimeout(dataSource)) return 0;
        return DriverProfile::loginTimeout(dataSource);
    }
    unsigned connectBound(const std::vector<Param>& dataSource) const override {
        if (const std::optional<unsigned> s = pqoptConnectTimeout(dataSource); s && *s > 0)
            return *s;
        return DriverProfile::connectBound(dataSource);
    }

    TextForms textForms() const override { return TextForms::PostgreSQL; }

    unsigned prepareSession(odbc::Connection& connection) const override {
        attachServerSocket(connection);
        // The session's lock_timeout in milliseconds, as the data source's ConnSettings left it.
        const std::optional<std::string> setting = odbc::queryValue(
            connection, "SELECT setting FROM pg_settings WHERE name = 'lock_timeout'");
        const std::optional<unsigned> ms = setting ? leadingNumber(*setting) : std::nullopt;
        if (!ms) return 0;
        if (*ms != 0) return *ms;
        odbc::Statement set(connection);
        (void)set.execDirect("SET lock_timeout = '10s'");
        return kLockBoundMs;
    }

    // The server's lock_timeout (55P03) and statement_timeout (57014; a cancel of the operator's
    // is told apart before this is asked), a deadlock given up (40P01), a serialization failure.
    bool isLockBound(const EDBEngineError& error) const override {
        return DriverProfile::isLockBound(error) ||
               std::any_of(error.records().begin(), error.records().end(), [](const DiagRecord& r) {
                   return r.sqlState == "55P03" || r.sqlState == "57014" || r.sqlState == "40P01";
               });
    }

    // The bounds as settings of the transaction alone (set_config's third argument): the
    // commit or roll back puts the session's own back.
    std::string sessionStatementBound(odbc::Connection& connection) const override {
        return odbc::queryValue(connection, "SELECT current_setting('statement_timeout')")
            .value_or("0");
    }
    void boundNextStatement(odbc::Connection& connection, unsigned leftMs) const override {
        const std::string ms = "'" + std::to_string(std::max(leftMs, 1U)) + "ms'";
        (void)odbc::queryValue(connection, "SELECT set_config('statement_timeout', " + ms +
                                               ", true), set_config('lock_timeout', " + ms +
                                               ", true)");
    }
    void boundLaterLocks(odbc::Connection& connection, unsigned leftMs,
                         const std::string& sessionBound) const override {
        std::string quoted = "'";
        for (const char c : sessionBound)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        quoted += "'";
        (void)odbc::queryValue(connection, "SELECT set_config('statement_timeout', " + quoted +
                                               ", true), set_config('lock_timeout', '" +
                                               std::to_string(std::max(leftMs, 1U)) + "ms', true)");
    }

    // txid_current() gives the transaction a number (it will write anyway), with the start of
    // the server's run; txid_status() of it answers after a reconnect, on PostgreSQL 10 and
    // later. A number past the last one given never reached the server's disk: its transaction
    // never committed. After a crash the server gives again the numbers that never reached its
    // disk: where the server has started again since, a number not below the next one its last
    // checkpoint recorded (the one that ended the recovery, or the shutdown's) belongs to
    // another transaction now, and this one never committed.
    std::string transactionIdQuery() const override {
        return "SELECT txid_current()::text || ' ' || pg_postmaster_start_time()::text";
    }
    std::string transactionStatusQuery(const std::string& id) const override {
        const size_t blank = id.find(' ');
        const std::string number = id.substr(0, blank);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return "SELECT NULL";
        const std::string run = blank == std::string::npos ? std::string() : id.substr(blank + 1);
        std::string quoted;
        for (const char c : run)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return "SELECT CASE WHEN " + number +
               " >= txid_snapshot_xmax(txid_current_snapshot()) THEN 'aborted' "
               "WHEN pg_postmaster_start_time()::text = '" +
               quoted + "' THEN txid_status(" + number + ") ELSE CASE WHEN " + number +
               " >= (SELECT (split_part(next_xid, ':', 1)::bigint << 32) + "
               "split_part(next_xid, ':', 2)::bigint FROM pg_control_checkpoint()) THEN "
               "'aborted' ELSE txid_status(" +
               number + ") END END";
    }
    bool failedCommitIsFinal() const override { return true; }

    std::string rowLockClause() const override { return " FOR UPDATE"; }

    // psqlODBC's SQLPrimaryKeys takes several catalog queries (some 4 ms a call here); one query
    // of the catalog takes a tenth of that. The name is found as the query's own would be (folded
    // to lower case, along the search path).
    std::string primaryKeyQuery(const std::string& schema,
                                const std::string& table) const override {
        const std::string name = schema.empty() ? table : schema + "." + table;
        return "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_attribute a "
               "ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) "
               "WHERE i.indrelid = to_regclass('" +
               name + "') AND i.indisprimary ORDER BY array_position(i.indkey::int2[], a.attnum)";
    }

    // The driver gives stand-ins for 'infinity', '-infinity' and years past 9999, and a time
    // zone's local time without its offset: the server's own text of a date and time is whole.
    std::string storedFormOf(const std::string& column, FieldKind kind) const override {
        return kind == FieldKind::DateTime ? "CAST(" + column + " AS TEXT)" : std::string();
    }
    std::optional<Value> storedValueOf(FieldKind, const Value&,
                                       const std::string* form) const override {
        if (form == nullptr) return std::monostate{};
        return postgresDateTimeValue(*form);
    }
    std::optional<native::Settings>
    nativeSettings(const std::string& library, const std::string& connectionString,
                   const std::vector<Param>& dataSource) const override {
        if (library != "psqlodbcw.so") return std::nullopt;
        return nativeSettingsOf(connectionString, dataSource);
    }

    bool namesMissingTable(const DiagRecord& record) const override {
        return record.sqlState == "42P01";
    }

    // psqlODBC gives a boolean column as text (VARCHAR(5)) unless the data source sets
    // BoolsAsChar=0.
    std::string typeMismatchHint(FieldKind kind, int sqlType) const override {
        const bool text = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_WCHAR ||
                          sqlType == SQL_WVARCHAR || sqlType == SQL_LONGVARCHAR ||
                          sqlType == SQL_WLONGVARCHAR;
        if (kind != FieldKind::Boolean || !text) return {};
        return " (psqlODBC gives booleans as text: set BoolsAsChar=0 in the data source)";
    }
};

} // namespace

const DriverProfile& profile() {
    static const PsqlOdbc psqlOdbc;
    return psqlOdbc;
}

} // namespace ax1::drivers::psqlodbc
