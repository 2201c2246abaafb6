#include "data/engine/odbc/connection.h"

#include "data/core/off_thread.h"
#include "data/engine/odbc/connection_link.h"
#include "data/engine/odbc/connection_string_syntax.h"
#include "data/engine/odbc/diagnostics.h"
#include "data/engine/odbc/environment.h"
#include "data/engine/odbc/fault_injection.h"
#include "data/engine/odbc/statement.h"

#include "data/hooks/shell_hooks.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace ax1::odbc {

namespace {

void maskIn(std::string& text, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3))
            text.replace(at, s.size(), "***");
    }
}

// The end of a connection whose handles a cancel held: it is dropped already, so nothing here
// waits for its server.
void freeLeftConnection(SQLHDBC dbc, bool connected) noexcept {
    if (dbc == SQL_NULL_HDBC) return;
    if (connected && !SQL_SUCCEEDED(SQLDisconnect(dbc))) return; // left to the process end
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

} // namespace

std::shared_ptr<detail::Link> newLink(bool server) {
    auto link = std::make_shared<detail::Link>();
    link->server = server;
    return link;
}

bool silent(int fd) noexcept {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
    return info.tcpi_last_data_recv >= 500; // milliseconds
}

void freeStatementHandles(const std::vector<SQLHSTMT>& handles) noexcept {
    for (SQLHSTMT h : handles)
        SQLFreeHandle(SQL_HANDLE_STMT, h);
}

void cancelStatement(detail::Link& link, SQLHSTMT stmt) noexcept {
    {
        const std::lock_guard lock(link.mutex);
        if (std::find(link.live.begin(), link.live.end(), stmt) == link.live.end()) return;
        ++link.cancelling;
    }
    SQLCancel(stmt);
    std::vector<SQLHSTMT> statements;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    {
        const std::lock_guard lock(link.mutex);
        if (--link.cancelling > 0) return;
        statements.swap(link.leftStatements);
        dbc = std::exchange(link.leftConnection, SQLHDBC{SQL_NULL_HDBC});
        connected = std::exchange(link.leftConnected, false);
    }
    freeStatementHandles(statements);
    freeLeftConnection(dbc, connected);
}

Connection::Connection() : link_(newLink(false)) {}

Connection::~Connection() {
    disconnect();
}

Connection::Connection(Connection&& other) noexcept
    : link_(std::exchange(other.link_, newLink(other.server_))),
      dbc_(std::exchange(other.dbc_, nullptr)), connected_(std::exchange(other.connected_, false)),
      inTransaction_(std::exchange(other.inTransaction_, false)),
      lost_(std::exchange(other.lost_, false)),
      autocommitPending_(std::exchange(other.autocommitPending_, false)), server_(other.server_),
      isolation_(other.isolation_), lostRecords_(std::move(other.lostRecords_)) {
    const std::lock_guard lock(link_->mutex);
    statements_ = std::move(other.statements_);
    other.statements_.clear();
    for (Statement* s : statements_)
        s->connection_ = this;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        disconnect();
        link_ = std::exchange(other.link_, newLink(other.server_));
        dbc_ = std::exchange(other.dbc_, nullptr);
        connected_ = std::exchange(other.connected_, false);
        inTransaction_ = std::exchange(other.inTransaction_, false);
        lost_ = std::exchange(other.lost_, false);
        autocommitPending_ = std::exchange(other.autocommitPending_, false);
        server_ = other.server_;
        isolation_ = other.isolation_;
        lostRecords_ = std::move(other.lostRecords_);
        const std::lock_guard lock(link_->mutex);
        statements_ = std::move(other.statements_);
        other.statements_.clear();
        for (Statement* s : statements_)
            s->connection_ = this;
    }
    return *this;
}

void Connection::connect(const std::string& connectionString, unsigned loginTimeout) {
    if (connected_) disconnect();
    // A link of this connection's own: a dropper or canceller of an earlier one stays with it.
    link_ = newLink(server_);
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
    // A reader still at work on one of the statements ends first: its holder stopped it, and it
    // ends at its next block, or once its fetch from a server that does not answer is dropped
    // (see BackgroundRead::stop).
    (void)awaitBorrowers([] { return false; });
    // Statements first: freeing a statement after its connection went is a crash in the driver
    // manager.
    std::vector<SQLHSTMT> handles;
    {
        const std::lock_guard lock(link_->mutex);
        for (Statement* s : statements_) {
            if (s->stmt_ != SQL_NULL_HSTMT) handles.push_back(s->stmt_);
            s->stmt_ = SQL_NULL_HSTMT;
            s->connection_ = nullptr;
        }
        statements_.clear();
        link_->live.clear();
        handles.insert(handles.end(), link_->freeLater.begin(), link_->freeLater.end());
        link_->freeLater.clear();
        if (link_->cancelling > 0) {
            // A cancel still holds a handle (it may wait for a server that does not answer):
            // the connection is dropped, so that the server ends the session and nothing more
            // reaches it, and the last cancel to return frees the handles.
            link_->dropLocked();
            link_->leftStatements = std::move(handles);
            link_->leftConnection = dbc_;
            link_->leftConnected = connected_;
            handles.clear();
            dbc_ = SQL_NULL_HDBC;
            connected_ = false;
            inTransaction_ = false;
        }
    }
    freeStatementHandles(handles);
    if (dbc_ == SQL_NULL_HDBC) {
        connected_ = false;
        inTransaction_ = false;
        link_ = newLink(server_);
        return;
    }
    if (connected_) {
        // SQLite refuses to disconnect while a transaction is open; PostgreSQL would roll back
        // silently. End it the same way for both. Where that fails, the connection is dropped,
        // so that the driver's own end of the transaction does not wait for the server either.
        if (inTransaction_) {
            const bool ended =
                !lost() && SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK));
            if (!ended) drop();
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
            link_ = newLink(server_);
            return;
        }
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    connected_ = false;
    inTransaction_ = false;
    // The socket is the driver's no more: a late drop must not reach whatever gets its number.
    link_ = newLink(server_);
}

bool Connection::attachServerSocket(const SocketEnd& client, const SocketEnd& server) {
    std::optional<ServerSocket> found = findServerSocket(client, server);
    const std::lock_guard lock(link_->mutex);
    link_->socket = found;
    return link_->socket.has_value();
}

bool Connection::droppable() const {
    const std::lock_guard lock(link_->mutex);
    return link_->socket.has_value();
}

std::function<bool()> Connection::dropper() const {
    return [link = link_] {
        const std::lock_guard lock(link->mutex);
        return link->dropIfSilentLocked();
    };
}

void Connection::drop() noexcept {
    const std::lock_guard lock(link_->mutex);
    link_->dropLocked();
}

bool Connection::dropped() const {
    return link_->dropped;
}

bool Connection::lost() const {
    return lost_ || link_->dropped;
}

void Connection::setServer(bool server) {
    server_ = server;
    const std::lock_guard lock(link_->mutex);
    link_->server = server;
}

Connection::Borrow::Borrow(std::shared_ptr<detail::Link> link) : link_(std::move(link)) {
    const std::lock_guard lock(link_->mutex);
    ++link_->borrowers;
}

Connection::Borrow::~Borrow() {
    if (!link_) return;
    {
        const std::lock_guard lock(link_->mutex);
        --link_->borrowers;
    }
    link_->changed.notify_all();
}

Connection::Borrow& Connection::Borrow::operator=(Borrow&& other) noexcept {
    if (this != &other) {
        Borrow gone(std::move(*this));
        link_ = std::move(other.link_);
    }
    return *this;
}

Connection::Borrow Connection::borrow() {
    return Borrow(link_);
}

bool Connection::borrowed() const {
    const std::lock_guard lock(link_->mutex);
    return link_->borrowers > 0;
}

bool Connection::awaitBorrowers(const std::function<bool()>& stop) {
    std::unique_lock lock(link_->mutex);
    while (link_->borrowers > 0) {
        if (stop()) return false;
        link_->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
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

bool Connection::answers(std::chrono::milliseconds bound) noexcept {
    if (!connected_) return false;
    if (lost()) return false;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) return true;
    {
        const std::lock_guard lock(link_->mutex);
        link_->live.push_back(stmt);
    }
    SQLRETURN rc = SQL_ERROR;
    {
        // A server that does not answer within the bound is taken for gone.
        Alarm deadline;
        deadline.arm(bound, dropper());
        std::optional<CancelScope> cancel;
        if (WorkProgress* work = currentWork())
            cancel.emplace(
                *work, [link = link_, stmt] { cancelStatement(*link, stmt); }, dropper());
        rc =
            SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS);
    }
    bool lost = dropped();
    if (!succeeded(rc, true)) {
        try {
            lost = lost || isConnectionLost(diagnostics(SQL_HANDLE_STMT, stmt));
        } catch (...) {
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    bool freeNow = true;
    {
        const std::lock_guard lock(link_->mutex);
        link_->live.erase(std::remove(link_->live.begin(), link_->live.end(), stmt),
                          link_->live.end());
        if (link_->cancelling > 0) {
            link_->freeLater.push_back(stmt);
            freeNow = false;
        }
    }
    if (freeNow) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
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
    // psqlODBC sends the isolation to the server at once: a cancel can only drop the connection.
    std::optional<CancelScope> cancel;
    if (WorkProgress* work = currentWork()) cancel.emplace(*work, nullptr, dropper());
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
    if (!lost() && probeDead()) lost_ = true;
    if (lost()) failLostCommit();
    try {
        // Inside long work a cancel can end the wait for the server only by dropping the
        // connection: the COMMIT may have reached the server by then.
        std::optional<CancelScope> cancel;
        if (WorkProgress* work = currentWork()) cancel.emplace(*work, nullptr, dropper());
        endTransaction(SQL_COMMIT);
    } catch (const EDBEngineError& e) {
        if (dropped()) {
            // Dropped while it waited for the server's answer: whether the server took the
            // COMMIT before the connection went cannot be known here (TDatabase::commit asks it).
            abandonTransaction();
            throw EOutcomeUnknown(engineError(
                SQL_ERROR, {{"08007", 0,
                             "The connection to the database was dropped while the transaction "
                             "was being committed; whether it was committed is not known"}}));
        }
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
    // see DriverProfile::recoverRefusedRollback). A connection lost meanwhile has ended it.
    try {
        std::optional<CancelScope> cancel;
        if (WorkProgress* work = currentWork()) cancel.emplace(*work, nullptr, dropper());
        endTransaction(SQL_ROLLBACK);
    } catch (const EDBEngineError&) {
        if (!lost()) throw;
        abandonTransaction();
        return;
    }
    inTransaction_ = false;
    restoreAutocommit();
}

} // namespace ax1::odbc
