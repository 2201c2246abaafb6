#include "data/engine/odbc/odbc.h"

#include "data/core/off_thread.h"
#include "data/core/text.h"
#include "data/core/utf16.h"
#include "data/engine/odbc/server_socket.h"
#include "data/hooks/shell_hooks.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace ax1::odbc {

namespace {

#if AX1_TEST_SEAMS
// Fault injection state. One thread runs everything, so plain variables do.
long gArmedAt = 0;
long gCalls = 0;
bool gFired = false;
bool gPersistent = false;
std::function<void(long)> gOnCall;

bool faultAt(long call) {
    return gArmedAt > 0 && (gPersistent ? call >= gArmedAt : call == gArmedAt);
}

// True when the fault injection will fail the next check().
bool faultDue() {
    return faultAt(gCalls + 1);
}

// Counts the check and throws when the injected fault is due there.
void injectFault() {
    ++gCalls;
    if (gOnCall) gOnCall(gCalls);
    if (faultAt(gCalls)) {
        gFired = true;
        if (!gPersistent) gArmedAt = 0;
        throw engineError(
            SQL_ERROR,
            {{"HY000", 0, "[ax1][fault injection] call " + std::to_string(gCalls) + " failed"}});
    }
}
#else
constexpr bool faultDue() {
    return false;
}
#endif

bool passes(SQLRETURN rc, bool noDataOk) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || (noDataOk && rc == SQL_NO_DATA);
}

std::string hexCode(SQLRETURN rc) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%.4X", static_cast<unsigned>(static_cast<uint16_t>(rc)));
    return buf;
}

// Values of the password keys of a connection string, so that a message quoting the string can
// be masked.
std::vector<std::string> secretValues(const std::string& cs) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < cs.size()) {
        const size_t eq = cs.find('=', pos);
        if (eq == std::string::npos) break;
        std::string key = cs.substr(pos, eq - pos);
        key.erase(0, key.find_first_not_of(' '));
        size_t end;
        std::string value;
        if (eq + 1 < cs.size() && cs[eq + 1] == '{') {
            end = eq + 2;
            while (end < cs.size()) {
                if (cs[end] == '}') {
                    if (end + 1 < cs.size() && cs[end + 1] == '}') {
                        value += '}';
                        end += 2;
                        continue;
                    }
                    break;
                }
                value += cs[end++];
            }
            end = cs.find(';', end);
        } else {
            end = cs.find(';', eq + 1);
            value = cs.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        }
        if ((sameText(key, "PWD") || sameText(key, "PASSWORD")) && !value.empty())
            out.push_back(value);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

void maskIn(std::string& text, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3))
            text.replace(at, s.size(), "***");
    }
}

} // namespace

std::vector<DiagRecord> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<DiagRecord> records;
    if (handle == SQL_NULL_HANDLE) return records;
    // Wide: a driver that converts texts to the process locale's code set would otherwise hand
    // over the server's message (which may quote a value) in that code set.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(),
                                      static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            // The text did not fit: read the same record again with room for all of it.
            text.resize(static_cast<size_t>(length) + 1);
            rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(),
                                static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        DiagRecord r;
        appendUtf8(r.sqlState, state, 5);
        while (!r.sqlState.empty() && r.sqlState.back() == '\0')
            r.sqlState.pop_back();
        r.native = native;
        appendUtf8(r.text, text.data(),
                   std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)),
                                    text.size() - 1));
        records.push_back(std::move(r));
    }
    return records;
}

EDBEngineError engineError(SQLRETURN rc, std::vector<DiagRecord> records) {
    std::vector<std::string> lines;
    for (const DiagRecord& r : records) {
        // A record's text may itself hold several lines (PostgreSQL adds a detail line).
        size_t start = 0;
        while (start <= r.text.size()) {
            size_t end = r.text.find('\n', start);
            if (end == std::string::npos) end = r.text.size();
            std::string line = r.text.substr(start, end - start);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end())
                lines.push_back(std::move(line));
            start = end + 1;
        }
    }
    std::string message;
    for (const std::string& line : lines) {
        if (!message.empty()) message += '\n';
        message += line;
    }
    if (message.empty()) message = "Engine error $" + hexCode(rc);
    return EDBEngineError(std::move(message), std::move(records), rc);
}

namespace {

bool rolledBackByTheEngine(const EDBEngineError& e) {
    return std::any_of(e.records().begin(), e.records().end(), [](const DiagRecord& r) {
        return r.text.find("cannot rollback - no transaction is active") != std::string::npos;
    });
}

} // namespace

bool isConnectionLostRecord(const DiagRecord& record) {
    return record.sqlState.rfind("08", 0) == 0 || record.sqlState == "57P01";
}

bool isConnectionLost(const std::vector<DiagRecord>& records) {
    return std::any_of(records.begin(), records.end(), isConnectionLostRecord);
}

SQLRETURN check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, bool noDataOk) {
#if AX1_TEST_SEAMS
    injectFault();
#endif
    if (passes(rc, noDataOk)) return rc;
    throw engineError(rc, diagnostics(handleType, handle));
}

#if AX1_TEST_SEAMS
void FaultInjection::arm(long n, bool persistent) {
    gArmedAt = n;
    gPersistent = persistent;
    gCalls = 0;
    gFired = false;
}
void FaultInjection::disarm() {
    gArmedAt = 0;
    gPersistent = false;
}
long FaultInjection::calls() {
    return gCalls;
}
bool FaultInjection::fired() {
    return gFired;
}
void FaultInjection::onCall(std::function<void(long)> hook) {
    gOnCall = std::move(hook);
}
#endif

// ---------------------------------------------------------------------------------------------

Environment::Environment() {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    if (!passes(rc, false)) {
        env_ = SQL_NULL_HENV;
        throw EDBEngineError("Cannot initialize the database engine (unixODBC driver manager): "
                             "Engine error $" +
                                 hexCode(rc),
                             {}, rc);
    }
    rc = SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!passes(rc, false)) {
        std::vector<DiagRecord> records = diagnostics(SQL_HANDLE_ENV, env_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        env_ = SQL_NULL_HENV;
        std::string message =
            "Cannot initialize the database engine (unixODBC driver manager): Engine error $" +
            hexCode(rc);
        for (const DiagRecord& r : records)
            message += "\n" + r.text;
        throw EDBEngineError(std::move(message), std::move(records), rc);
    }
}

Environment::~Environment() {
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

Environment& Environment::instance() {
    // Made on first use; a failed attempt is retried by the next call.
    static Environment environment;
    return environment;
}

// ---------------------------------------------------------------------------------------------

namespace detail {

// What threads other than the connection's owner touch, under one lock: the handles a cancel may
// give the driver, the handles left to free later, the socket to drop, the borrowers. Shared
// with the cancellers, droppers and borrowers, so that it outlives the Connection object (and
// the connection) for as long as one of them still runs.
struct Link {
    std::mutex mutex;
    std::condition_variable changed;
    bool server = false;        // handles let go outside work are freed later (setServer)
    std::vector<SQLHSTMT> live; // statement handles a cancel may use
    int cancelling = 0;         // SQLCancel calls under way
    std::vector<SQLHSTMT> freeLater;
    // A disconnect met a cancel under way: the last cancel to return frees these handles and
    // disconnects.
    std::vector<SQLHSTMT> leftStatements;
    SQLHDBC leftConnection = SQL_NULL_HDBC;
    bool leftConnected = false;
    std::optional<ServerSocket> socket;
    std::atomic<bool> dropped{false};
    int borrowers = 0;

    void dropLocked() noexcept {
        dropped = true;
        if (socket && stillTheSame(*socket)) ::shutdown(socket->fd, SHUT_RDWR);
    }
};

} // namespace detail

namespace {

std::shared_ptr<detail::Link> newLink(bool server) {
    auto link = std::make_shared<detail::Link>();
    link->server = server;
    return link;
}

void freeStatementHandles(const std::vector<SQLHSTMT>& handles) noexcept {
    for (SQLHSTMT h : handles)
        SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// The end of a connection whose handles a cancel held: it is dropped already, so nothing here
// waits for its server.
void freeLeftConnection(SQLHDBC dbc, bool connected) noexcept {
    if (dbc == SQL_NULL_HDBC) return;
    if (connected && !SQL_SUCCEEDED(SQLDisconnect(dbc))) return; // left to the process end
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

// SQLCancel of `stmt` while it is a live handle of `link`'s connection.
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

} // namespace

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
        const std::vector<std::string> secrets = secretValues(connectionString);
        std::vector<DiagRecord> records = e.records();
        for (DiagRecord& r : records)
            maskIn(r.text, secrets);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
        lost_ = false;
        lostRecords_.clear();
        EDBEngineError masked = records.empty() ? e : engineError(e.returnCode(), records);
        throw masked;
    }
    connected_ = true;
}

void Connection::freeHandles(std::vector<SQLHSTMT> statements) noexcept {
    freeStatementHandles(statements);
}

void Connection::disconnect() noexcept {
    // A reader still at work on one of the statements is stopped first: dropped, its call
    // returns at once (an embedded database's read stops at its next block).
    if (borrowed()) {
        drop();
        (void)awaitBorrowers([] { return false; });
    }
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
    freeHandles(std::move(handles));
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
        if (!passes(rc, false)) {
            // Last resort: whatever is still open is rolled back, then try once more.
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
            SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
            rc = SQLDisconnect(dbc_);
        }
        if (!passes(rc, false)) {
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
    link_->socket = std::move(found);
    return link_->socket.has_value();
}

bool Connection::droppable() const {
    const std::lock_guard lock(link_->mutex);
    return link_->socket.has_value();
}

std::function<void()> Connection::dropper() const {
    return [link = link_] {
        const std::lock_guard lock(link->mutex);
        link->dropLocked();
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
    if (!passes(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), false)) return true;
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
    if (!passes(rc, true)) {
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
}

bool Connection::probeDead() {
    // Not every driver answers this attribute; a refusal just means "cannot tell".
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return passes(rc, false) && dead == SQL_CD_TRUE;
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
    check(faultDue() ? SQL_ERROR : SQLEndTran(SQL_HANDLE_DBC, dbc_, completion));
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
    if (!lost() && probeDead()) lost_ = true;
    if (lost()) failLostCommit();
    try {
        // Inside long work a cancel can end the wait for the server only by dropping the
        // connection: the COMMIT may have reached the server by then.
        std::optional<CancelScope> cancel;
        if (WorkProgress* work = currentWork()) cancel.emplace(*work, nullptr, dropper());
        endTransaction(SQL_COMMIT);
    } catch (const EDBEngineError&) {
        if (dropped()) {
            // Dropped while it waited for the server's answer: whether the server took the
            // COMMIT before the connection went cannot be known here.
            abandonTransaction();
            throw EOutcomeUnknown(engineError(
                SQL_ERROR, {{"08007", 0,
                             "The connection to the database was dropped while the transaction "
                             "was being committed; whether it was committed is not known"}}));
        }
        if (lost_) failLostCommit();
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
    try {
        std::optional<CancelScope> cancel;
        if (WorkProgress* work = currentWork()) cancel.emplace(*work, nullptr, dropper());
        endTransaction(SQL_ROLLBACK);
    } catch (const EDBEngineError& e) {
        // On some errors (a full database, an I/O error) SQLite rolls the whole transaction back
        // itself; its driver then refuses the ROLLBACK with "no transaction is active". Nothing
        // is left to roll back: that is the roll back done, not failed. But the driver still
        // counts its transaction as open, and would run the next statements without one, each
        // committed on its own: give it a transaction to end, so that both agree again.
        if (lost()) {
            abandonTransaction();
            return;
        }
        if (!rolledBackByTheEngine(e)) throw;
        {
            Statement begin(*this);
            begin.execDirect("BEGIN");
        }
        endTransaction(SQL_ROLLBACK);
    }
    inTransaction_ = false;
    restoreAutocommit();
}

// ---------------------------------------------------------------------------------------------

Statement::Statement(Connection& connection) : connection_(&connection) {
    connection.requireConnected();
    // Handles let go of outside work go now, in work (see Connection::setServer).
    std::vector<SQLHSTMT> later;
    if (currentWork() != nullptr) {
        const std::lock_guard lock(connection.link_->mutex);
        if (connection.link_->cancelling == 0) later.swap(connection.link_->freeLater);
    }
    freeStatementHandles(later);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    connection.check(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &stmt));
    stmt_ = stmt;
    const std::lock_guard lock(connection.link_->mutex);
    connection.statements_.push_back(this);
    connection.link_->live.push_back(stmt);
}

Statement::~Statement() {
    release();
}

void Statement::release() noexcept {
    if (connection_ == nullptr) {
        // The connection already disconnected and freed the handle.
        stmt_ = SQL_NULL_HSTMT;
        return;
    }
    detail::Link& link = *connection_->link_;
    bool freeNow = stmt_ != SQL_NULL_HSTMT;
    {
        const std::lock_guard lock(link.mutex);
        auto& list = connection_->statements_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        if (freeNow) {
            link.live.erase(std::remove(link.live.begin(), link.live.end(), stmt_),
                            link.live.end());
            // Freed later: while a cancel may still give it to the driver, and, on a
            // connection to a server, when let go outside work (it may wait for the server).
            if (link.cancelling > 0 || (link.server && currentWork() == nullptr)) {
                link.freeLater.push_back(stmt_);
                freeNow = false;
            }
        }
    }
    if (freeNow) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
    connection_ = nullptr;
}

Statement::Statement(Statement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)) {
    if (connection_ != nullptr) {
        const std::lock_guard lock(connection_->link_->mutex);
        for (Statement*& s : connection_->statements_)
            if (s == &other) s = this;
    }
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        connection_ = std::exchange(other.connection_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        if (connection_ != nullptr) {
            const std::lock_guard lock(connection_->link_->mutex);
            for (Statement*& s : connection_->statements_)
                if (s == &other) s = this;
        }
    }
    return *this;
}

std::function<void()> Statement::canceller() const {
    if (connection_ == nullptr || stmt_ == SQL_NULL_HSTMT) return [] {};
    return [link = connection_->link_, stmt = stmt_] { cancelStatement(*link, stmt); };
}

SQLRETURN Statement::check(SQLRETURN rc, bool noDataOk) {
    try {
        return odbc::check(rc, SQL_HANDLE_STMT, stmt_, noDataOk);
    } catch (const EDBEngineError& e) {
        if (connection_ != nullptr) connection_->noteLost(e.records());
        throw;
    }
}

void Statement::prepare(const std::string& sql) {
    check(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
}

SQLRETURN Statement::execute() {
    if (connection_ != nullptr) connection_->requireAutocommit();
    return check(SQLExecute(stmt_), true);
}

SQLRETURN Statement::execDirect(const std::string& sql) {
    if (connection_ != nullptr) connection_->requireAutocommit();
    return check(
        SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
        true);
}

SQLLEN Statement::rowCount() {
    SQLLEN count = -1;
    check(SQLRowCount(stmt_, &count));
    return count;
}

SQLSMALLINT Statement::columnCount() {
    SQLSMALLINT count = 0;
    check(SQLNumResultCols(stmt_, &count));
    return count;
}

Statement::Column Statement::describe(SQLUSMALLINT column) {
    Column c;
    std::vector<SQLCHAR> name(256);
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT nullable = 0;
    check(SQLDescribeCol(stmt_, column, name.data(), static_cast<SQLSMALLINT>(name.size()),
                         &nameLength, &c.type, &c.size, &c.decimals, &nullable));
    if (nameLength >= static_cast<SQLSMALLINT>(name.size())) {
        name.resize(static_cast<size_t>(nameLength) + 1);
        check(SQLDescribeCol(stmt_, column, name.data(), static_cast<SQLSMALLINT>(name.size()),
                             &nameLength, &c.type, &c.size, &c.decimals, &nullable));
    }
    c.name.assign(reinterpret_cast<const char*>(name.data()),
                  static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0)));
    return c;
}

void Statement::closeCursor() noexcept {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeStmt(stmt_, SQL_CLOSE);
}
void Statement::resetParams() noexcept {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}
void Statement::unbind() noexcept {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeStmt(stmt_, SQL_UNBIND);
}

} // namespace ax1::odbc
