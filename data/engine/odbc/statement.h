// The statement handle's owner: prepare, run, describe a result. Private to the data layer.
#pragma once

#include "data/engine/odbc/connection.h"

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <optional>
#include <string>

namespace ax1::odbc {

// One statement handle on a connected Connection. The connection frees the handle itself when it
// disconnects first; the Statement is then inert (valid() false, calls fail with an engine
// error, the destructor does nothing).
class Statement {
public:
    explicit Statement(Connection& connection);
    ~Statement();
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLHSTMT handle() const { return stmt_; }
    bool valid() const { return stmt_ != SQL_NULL_HSTMT; }
    // SQLCancel of this statement's call, callable from any thread at any time: a statement, or
    // connection, gone meanwhile is left alone, and its handles are freed only once the cancel
    // has returned. May wait for the server (psqlODBC asks it over a connection of its own).
    std::function<void()> canceller() const;
    // Only while valid().
    Connection& connection() const { return *connection_; }

    // Checks a call on this statement's handle, remembering a lost connection on the connection.
    SQLRETURN check(SQLRETURN rc, bool noDataOk = false);

    void prepare(const std::string& sql);
    // Executes the prepared statement; returns SQL_NO_DATA for a searched UPDATE or DELETE that
    // changed no row.
    SQLRETURN execute();
    SQLRETURN execDirect(const std::string& sql);
    // SQLRowCount; -1 when the driver cannot tell.
    SQLLEN rowCount();
    SQLSMALLINT columnCount();
    struct Column {
        std::string name;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT decimals = 0;
    };
    Column describe(SQLUSMALLINT column);
    void closeCursor() noexcept; // SQLFreeStmt(SQL_CLOSE): never fails
    void resetParams() noexcept; // SQLFreeStmt(SQL_RESET_PARAMS)
    void unbind() noexcept;      // SQLFreeStmt(SQL_UNBIND)

private:
    friend class Connection;
    void release() noexcept;

    Connection* connection_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// Runs `sql` on the connection and returns the first column of its first row as text (ASCII
// answers: numbers, words); std::nullopt when there is no row or the value is null. Throws
// EDBEngineError.
std::optional<std::string> queryValue(Connection& connection, const std::string& sql);

} // namespace ax1::odbc
