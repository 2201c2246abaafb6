/*
 * Owns one ODBC statement handle and keeps it registered with its connection from allocation to
 * release. The connection's list of statements and the link's lists of live and waiting handles
 * change under the link's mutex, since a cancel may come from another thread. Calls to the driver
 * go through check, which turns a failure into an engine error and lets the connection see it
 * first. A handle that cannot be freed at once waits in the link until a later Statement is
 * constructed during work.
 */
#include "data/engine/odbc/statement.h"

#include "data/engine/odbc/connection_link.h"
#include "data/engine/odbc/diagnostics.h"
#include "data/hooks/shell_hooks.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ax1::odbc {

Statement::Statement(Connection& connection) : connection_(&connection) {
    connection.requireConnected();
    // Handles let go of outside work go now, in work (see Connection::setServer).
    std::vector<SQLHSTMT> later;
    if (currentWork() != nullptr) {
        const std::lock_guard lock(connection.link_->mutex);
        // While a cancel is under way it may still use one of these handles, so they stay queued
        // for a later constructor.
        if (connection.link_->cancelling == 0) later.swap(connection.link_->freeLater);
    }
    // Runs after the mutex is released, because freeing may wait for the server.
    freeStatementHandles(later);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    connection.check(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &stmt));
    stmt_ = stmt;
    // Registered only once the allocation has succeeded: a throw above leaves no entry behind.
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
    // Example: on a server connection with no current work, the handle leaves `live`, joins
    // `freeLater` and is not freed here. With work current and no cancel running, it is freed
    // below, after the lock is gone.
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
    // The connection lists statements by address, so the entry must follow the move. The link's
    // `live` list holds the handle itself, which does not change.
    if (connection_ != nullptr) {
        const std::lock_guard lock(connection_->link_->mutex);
        for (Statement*& s : connection_->statements_)
            if (s == &other) s = this;
    }
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The handle held so far is given up first; otherwise it would be overwritten and stay
        // registered.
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
    // Captures the link and the handle, not `this`, so the function does not depend on this object
    // staying in place.
    return [link = connection_->link_, stmt = stmt_] { cancelStatement(*link, stmt); };
}

SQLRETURN Statement::check(SQLRETURN rc, bool noDataOk) {
    try {
        return odbc::check(rc, SQL_HANDLE_STMT, stmt_, noDataOk);
    } catch (const EDBEngineError& e) {
        // The connection gets the error's records before the same error goes on to the caller.
        if (connection_ != nullptr) connection_->noteLost(e.records());
        throw;
    }
}

void Statement::prepare(const std::string& sql) {
    check(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
}

SQLRETURN Statement::execute() {
    if (connection_ != nullptr) connection_->requireAutocommit();
    // Set before the call, so a statement that fails inside a transaction counts as run too.
    if (connection_ != nullptr && connection_->inTransaction_) connection_->ranStatements_ = true;
    // No data is accepted because ODBC 3 returns it for an update or delete that touches no row.
    return check(SQLExecute(stmt_), true);
}

SQLRETURN Statement::execDirect(const std::string& sql) {
    if (connection_ != nullptr) connection_->requireAutocommit();
    if (connection_ != nullptr && connection_->inTransaction_) connection_->ranStatements_ = true;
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
    // The length reported leaves out the terminator: 255 fits the first buffer, while 300 needs a
    // second call with 301 bytes.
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
    // Unlike SQLCloseCursor, this form is no error when no cursor is open, so it can be called at
    // any time.
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeStmt(stmt_, SQL_CLOSE);
}
void Statement::resetParams() noexcept {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}
void Statement::unbind() noexcept {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeStmt(stmt_, SQL_UNBIND);
}

// Gives the first column of the first row as text; a result without rows and a null value both
// come back as nullopt.
std::optional<std::string> queryValue(Connection& connection, const std::string& sql) {
    Statement statement(connection);
    (void)statement.execDirect(sql);
    std::optional<std::string> value;
    if (statement.check(SQLFetch(statement.handle()), true) != SQL_NO_DATA) {
        char text[128] = {};
        SQLLEN indicator = 0;
        statement.check(
            SQLGetData(statement.handle(), 1, SQL_C_CHAR, text, sizeof text, &indicator));
        if (indicator != SQL_NULL_DATA) value = std::string(text);
    }
    statement.closeCursor();
    return value;
}

} // namespace ax1::odbc
