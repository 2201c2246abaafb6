#include "data/engine/odbc/connection.h"

#include "data/engine/odbc/connection_string_syntax.h"
#include "data/engine/odbc/diagnostics.h"
#include "data/engine/odbc/environment.h"
#include "data/engine/odbc/fault_injection.h"
#include "data/engine/odbc/statement.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ax1::odbc {

namespace {

void maskIn(std::string& text, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3))
            text.replace(at, s.size(), "***");
    }
}

} // namespace

Connection::Connection() = default;

Connection::~Connection() {
    disconnect();
}

Connection::Connection(Connection&& other) noexcept
    : dbc_(std::exchange(other.dbc_, nullptr)), connected_(std::exchange(other.connected_, false)),
      inTransaction_(std::exchange(other.inTransaction_, false)),
      lost_(std::exchange(other.lost_, false)),
      autocommitPending_(std::exchange(other.autocommitPending_, false)),
      isolation_(other.isolation_), lostRecords_(std::move(other.lostRecords_)),
      statements_(std::move(other.statements_)) {
    other.statements_.clear();
    for (Statement* s : statements_)
        s->connection_ = this;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        disconnect();
        dbc_ = std::exchange(other.dbc_, nullptr);
        connected_ = std::exchange(other.connected_, false);
        inTransaction_ = std::exchange(other.inTransaction_, false);
        lost_ = std::exchange(other.lost_, false);
        autocommitPending_ = std::exchange(other.autocommitPending_, false);
        isolation_ = other.isolation_;
        lostRecords_ = std::move(other.lostRecords_);
        statements_ = std::move(other.statements_);
        other.statements_.clear();
        for (Statement* s : statements_)
            s->connection_ = this;
    }
    return *this;
}

void Connection::connect(const std::string& connectionString, unsigned loginTimeout) {
    if (connected_) disconnect();
    SQLHENV env = Environment::instance().handle();
    if (dbc_ == SQL_NULL_HDBC) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        odbc::check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env);
        dbc_ = dbc;
    }
    // A driver that cannot bound its login answers so; the connect then waits as it does.
    if (loginTimeout > 0)
        (void)SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(loginTimeout)),
                                0);
    lost_ = false;
    lostRecords_.clear();
    inTransaction_ = false;
    autocommitPending_ = false;
    try {
        // The output string is not kept: it may repeat the password.
        SQLCHAR out[2048];
        SQLSMALLINT outLength = 0;
        check(SQLDriverConnect(
            dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
            SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT));
    } catch (const EDBEngineError& e) {
        // A driver may quote the connection string in its message: never let a password out.
        const std::vector<std::string> secrets = passwordValues(connectionString);
        std::vector<DiagRecord> records = e.records();
        for (DiagRecord& r : records)
            maskIn(r.text, secrets);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
        lost_ = false;
        lostRecords_.clear();
        EDBEngineError masked =
            records.empty() ? e : engineError(static_cast<SQLRETURN>(e.returnCode()), records);
        throw masked;
    }
    connected_ = true;
}

void Connection::disconnect() noexcept {
    // Statements first: freeing a statement after its connection went is a crash in the driver
    // manager.
    for (Statement* s : statements_) {
        if (s->stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, s->stmt_);
        s->stmt_ = SQL_NULL_HSTMT;
        s->connection_ = nullptr;
    }
    statements_.clear();
    if (dbc_ == SQL_NULL_HDBC) {
        connected_ = false;
        inTransaction_ = false;
        return;
    }
    if (connected_) {
        // SQLite refuses to disconnect while a transaction is open; PostgreSQL would roll back
        // silently. End it the same way for both.
        if (inTransaction_) {
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
            SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        }
        SQLRETURN rc = SQLDisconnect(dbc_);
        if (!succeeded(rc)) {
            // Last resort: whatever is still open is rolled back, then try once more.
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
            SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
            rc = SQLDisconnect(dbc_);
        }
        if (!succeeded(rc)) {
            // The handle cannot be freed while connected; leave it to the process end rather
            // than crash.
            dbc_ = SQL_NULL_HDBC;
            connected_ = false;
            inTransaction_ = false;
            return;
        }
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    connected_ = false;
    inTransaction_ = false;
}

SQLRETURN Connection::check(SQLRETURN rc, bool noDataOk) {
    try {
        return odbc::check(rc, SQL_HANDLE_DBC, dbc_, noDataOk);
    } catch (const EDBEngineError& e) {
        noteLost(e.records());
        throw;
    }
}

void Connection::noteLost(const std::vector<DiagRecord>& records) {
    if (!isConnectionLost(records)) return;
    lost_ = true;
    for (const DiagRecord& r : records)
        if (isConnectionLostRecord(r)) lostRecords_.push_back(r);
}

bool Connection::answers() noexcept {
    if (!connected_) return false;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) return true;
    const SQLRETURN rc =
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS);
    bool lost = false;
    if (!succeeded(rc, true)) {
        try {
            lost = isConnectionLost(diagnostics(SQL_HANDLE_STMT, stmt));
        } catch (...) {
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (lost) markLost();
    return !lost;
}

void Connection::setIsolation(SQLUINTEGER level) {
    isolation_ = level;
}

void Connection::requireConnected() const {
    if (!connected_) throw EDatabaseError("Cannot perform this operation on a closed database");
}

void Connection::beginTransaction() {
    requireConnected();
    // The isolation is asked for each transaction. What the driver makes of it is its own
    // answer: a warning (SQL_SUCCESS_WITH_INFO, e.g. 01S02 "option value changed") is no error.
    if (isolation_ != 0)
        check(SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION,
                                reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(isolation_)),
                                0));
    check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    autocommitPending_ = false;
    inTransaction_ = true;
    ranStatements_ = false;
}

bool Connection::probeDead() {
    // Not every driver answers this attribute; a refusal just means "cannot tell".
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return succeeded(rc) && dead == SQL_CD_TRUE;
}

void Connection::abandonTransaction() noexcept {
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      0);
    inTransaction_ = false;
}

void Connection::failLostCommit() {
    // After the server dropped the connection, psqlODBC can answer COMMIT with success although
    // nothing was committed: never trust it, roll back what can be rolled back and say so.
    abandonTransaction();
    std::vector<DiagRecord> records = lostRecords_;
    records.insert(records.begin(),
                   DiagRecord{"08S01", 0,
                              "The connection to the database was lost; the transaction was not "
                              "committed"});
    throw engineError(SQL_ERROR, std::move(records));
}

void Connection::endTransaction(SQLSMALLINT completion) {
    // A fault injected here stands for the engine refusing the end: the call is not made.
    check(injectedFaultDue() ? SQLRETURN{SQL_ERROR} : SQLEndTran(SQL_HANDLE_DBC, dbc_, completion));
}

void Connection::restoreAutocommit() noexcept {
    // Only now: turning autocommit on while a transaction is open would commit it. The
    // transaction is over whatever this answers; a refusal is kept and retried before the next
    // statement that would otherwise run inside an implicit transaction.
    try {
        check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
        autocommitPending_ = false;
    } catch (const std::exception&) {
        autocommitPending_ = true;
    }
}

void Connection::requireAutocommit() {
    if (!autocommitPending_ || inTransaction_) return;
    check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
    autocommitPending_ = false;
}

void Connection::commit() {
    requireConnected();
    // Lost before the COMMIT went: the server has ended the transaction, nothing is committed.
    if (!lost_ && probeDead()) lost_ = true;
    if (lost_) failLostCommit();
    try {
        endTransaction(SQL_COMMIT);
    } catch (const EDBEngineError& e) {
        if (lost_) {
            // Lost while the COMMIT was on its way or its answer was: the server may have
            // committed before the connection went (TDatabase::commit asks it).
            abandonTransaction();
            throw EOutcomeUnknown(e);
        }
        throw; // the transaction stays open: the caller rolls it back
    }
    inTransaction_ = false;
    restoreAutocommit();
}

void Connection::rollback() {
    requireConnected();
    if (lost()) {
        // The server ends the transaction of a connection that went; the driver only learns it.
        abandonTransaction();
        return;
    }
    // A refusal throws and leaves the transaction open (the driver's profile may know better:
    // see DriverProfile::recoverRefusedRollback).
    endTransaction(SQL_ROLLBACK);
    inTransaction_ = false;
    restoreAutocommit();
}

} // namespace ax1::odbc
