// A thin layer of our own over the unixODBC C API: one RAII owner per handle kind, one rule for
// success, and engine errors built from the diagnostic records read right after the failing call.
// ANSI calls and UTF-8 throughout. Private to the data layer: nothing above it sees the ODBC
// headers.
#pragma once

#include "data/core/errors.h"

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ax1::odbc {

// Checks the result of an ODBC call made on `handle` (of kind SQL_HANDLE_ENV, _DBC or _STMT).
// SQL_SUCCESS and SQL_SUCCESS_WITH_INFO pass; SQL_NO_DATA passes when `noDataOk`. Anything else
// throws EDBEngineError built from every diagnostic record of the handle (read at once, each line
// once, joined by "\n"); with no record "Engine error $XXXX" (the code as 16 bits, upper-case hex).
// Every call of the layer goes through here, which is also where the fault injection of the test
// builds fires (see FaultInjection). Returns rc so callers can tell SQL_NO_DATA apart.
SQLRETURN check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, bool noDataOk = false);

// Reads every diagnostic record of a handle until SQL_NO_DATA.
std::vector<DiagRecord> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// Builds the engine error of a refused call from its records (see check()).
EDBEngineError engineError(SQLRETURN rc, std::vector<DiagRecord> records);

// True when a record says the server connection is gone (SQLSTATE class 08, or 57P01), or when
// one of the records does.
bool isConnectionLostRecord(const DiagRecord& record);
bool isConnectionLost(const std::vector<DiagRecord>& records);

#if AX1_TEST_SEAMS
// The fault injection of the test builds (only they are compiled with AX1_TEST_SEAMS; the
// program is not). When armed with n > 0, the n-th check() from now on throws a real-looking
// engine error (SQLSTATE HY000, "[ax1][fault injection] call N failed") whatever the call
// returned; armed `persistent`, every check from the n-th on fails until disarm() (the roll back
// of a failed save then fails too). calls() counts the checks since the last arm(); arm(0) only
// restarts the count.
// A fault due at a transaction end (SQLEndTran) stands for the engine refusing it: that call is
// not made, so a refused commit commits nothing, as a real refusal does. For every other call
// the fault is reported after the call ran, which the roll back of the failure path undoes.
//
// onCall: a test-only hook run at every check(), before the fault decision, with the number of
// that check since the last arm(). A test uses it to act at an exact moment of a save (stop the
// server between two statements, tell another process how far it got). Empty: nothing runs.
struct FaultInjection {
    static void arm(long n, bool persistent = false);
    static void disarm();
    static long calls();
    static bool fired();
    static void onCall(std::function<void(long call)> hook);
};
#endif

// The ODBC environment, made once per process on first use (ODBC 3 behaviour, no pooling).
// A failure to make it throws EDBEngineError naming the engine and the code.
class Environment {
public:
    static Environment& instance();
    SQLHENV handle() const { return env_; }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    Environment();
    ~Environment();
    SQLHENV env_ = SQL_NULL_HENV;
};

class Statement;
struct SocketEnd;
namespace detail {
struct Link;
}

// One connection handle, allocated when it first connects (so the engine is initialised on the
// first connect, not when the owner is made). Not copyable; movable. It knows its live statements
// and frees their handles before it disconnects; a Statement outliving that is inert.
//
// One thread owns the connection at a time. Other threads may only cancel a statement's call
// (Statement::canceller), drop the connection (dropper) and read through a statement they were
// lent (borrow): the handles such a call uses are freed only once it has returned, so a cancel
// that waits for a server that does not answer may outlive the statement, or the connection.
class Connection {
public:
    Connection();
    ~Connection(); // rolls back an open transaction, disconnects; never throws
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects with a full connection string (SQLDriverConnect, no prompt), waiting at most
    // loginTimeout seconds for the server (0: the driver's own wait).
    void connect(const std::string& connectionString, unsigned loginTimeout = 0);
    // Rolls back an open transaction, then disconnects. Never throws. Waits for the server
    // where the driver does (see dropper); a cancel still running on one of its statements
    // leaves the handles to it: the connection is dropped, and its handles freed when the cancel
    // returns.
    void disconnect() noexcept;
    bool connected() const { return connected_; }
    SQLHDBC handle() const { return dbc_; }

    // The TCP connection to the server: once known (the addresses of its two ends, as the server
    // reports them), the connection can be dropped. False when no socket of the process has
    // those ends (a local socket, an address translated on the way).
    bool attachServerSocket(const SocketEnd& client, const SocketEnd& server);
    bool droppable() const;
    // Breaks the connection to the server at once, from any thread, at any time (a call of a
    // connection that went, or came again since, is left alone): every call waiting on it then
    // returns with a lost connection, and the server ends the session, rolling back what was not
    // committed. Quick, never waits; nothing where the socket is not known.
    std::function<void()> dropper() const;
    void drop() noexcept;
    // Dropped since it connected: lost.
    bool dropped() const;

    // Freeing a statement the driver prepared on the server waits for the server (psqlODBC).
    // On a connection to a server, a statement let go outside long work (on the thread that
    // hands work over, or one of its own) has its handle freed later: by the next statement made
    // in work, or at the disconnect. Off by default (an embedded database never waits).
    void setServer(bool server);
    bool server() const { return server_; }

    // Another thread reads through a statement of this connection (the rest of a result) for as
    // long as the token lives: the owner does nothing else with the connection meanwhile (see
    // awaitBorrowers). Movable.
    class Borrow {
    public:
        Borrow() = default;
        explicit Borrow(std::shared_ptr<detail::Link> link);
        ~Borrow();
        Borrow(Borrow&& other) noexcept = default;
        Borrow& operator=(Borrow&& other) noexcept;
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;

    private:
        std::shared_ptr<detail::Link> link_;
    };
    Borrow borrow();
    bool borrowed() const;
    // Waits until no other thread reads through the connection; false when `stop` (asked every
    // 20 ms) says to stop waiting first.
    bool awaitBorrowers(const std::function<bool()>& stop);

    // Transactions: begin turns autocommit off; commit and rollback end the transaction
    // (SQLEndTran) and only then turn autocommit back on. Once SQLEndTran has succeeded they do
    // not throw: the transaction is over, and a commit that throws must mean "not committed".
    // When turning autocommit back on fails, the next statement run outside a transaction tries
    // again first (and fails with that error if it still cannot).
    void beginTransaction();
    void commit();
    void rollback();
    bool inTransaction() const { return inTransaction_; }
    // Isolation asked for every transaction (SQL_TXN_READ_UNCOMMITTED for dirty read).
    void setIsolation(SQLUINTEGER level);

    // Asks the server a question that changes nothing ("SELECT 1"): false when the answer says
    // the connection is lost (after a server restart a connection seems fine until it is used),
    // true otherwise, an error that is not a lost connection included. Made with the bare
    // calls, outside check(): it is no step of the work that follows and counts as none of its
    // engine calls. Never throws. A server that has not answered within `bound` is taken for
    // lost: the connection is dropped. Inside long work, a cancel stops the question (the work
    // then learns it from its progress).
    bool answers(std::chrono::milliseconds bound) noexcept;

    // Set once any call on this connection or one of its statements reported a lost server
    // connection; commit then fails instead of trusting the driver's answer.
    bool lost() const;
    void markLost() { lost_ = true; }

    // Checks a call on this connection's handle, remembering a lost connection.
    SQLRETURN check(SQLRETURN rc, bool noDataOk = false);

    // Statements made on this connection and not yet freed.
    int statementCount() const { return static_cast<int>(statements_.size()); }

private:
    friend class Statement;
    void requireConnected() const;
    void noteLost(const std::vector<DiagRecord>& records);
    bool probeDead();
    void abandonTransaction() noexcept;
    [[noreturn]] void failLostCommit();
    void endTransaction(SQLSMALLINT completion);
    void restoreAutocommit() noexcept;
    void requireAutocommit();

    void freeHandles(std::vector<SQLHSTMT> statements) noexcept;

    std::shared_ptr<detail::Link> link_;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
    bool inTransaction_ = false;
    bool lost_ = false;
    bool autocommitPending_ = false; // autocommit still off after a transaction ended
    bool server_ = false;            // see setServer
    SQLUINTEGER isolation_ = 0;      // 0: leave the driver's default
    std::vector<DiagRecord> lostRecords_;
    std::vector<Statement*> statements_; // under the link's lock (a borrower lets go of its own)
};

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

} // namespace ax1::odbc
