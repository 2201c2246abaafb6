// The connection handle's owner: connect, disconnect, transactions, a lost server connection
// noticed. Private to the data layer.
#pragma once

#include "data/core/errors.h"

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace ax1::odbc {

class Statement;

// One connection handle, allocated when it first connects (so the engine is initialised on the
// first connect, not when the owner is made). Not copyable; movable. It knows its live statements
// and frees their handles before it disconnects; a Statement outliving that is inert.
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
    // Rolls back an open transaction, then disconnects. Never throws.
    void disconnect() noexcept;
    bool connected() const { return connected_; }
    SQLHDBC handle() const { return dbc_; }

    // Transactions: begin turns autocommit off; commit and rollback end the transaction
    // (SQLEndTran) and only then turn autocommit back on. Once SQLEndTran has succeeded they do
    // not throw: the transaction is over. A commit that throws EOutcomeUnknown lost its
    // connection on the way (the server may have committed); any other error means "not
    // committed" (on a lost connection the transaction is over, else it stays open for the
    // caller to roll back). A rollback on a lost connection only ends the transaction here (the
    // server has ended it). When turning autocommit back on fails, the next statement run
    // outside a transaction tries again first (and fails with that error if it still cannot).
    void beginTransaction();
    void commit();
    void rollback();
    bool inTransaction() const { return inTransaction_; }
    // A statement has run in the transaction under way (it may have written).
    bool ranStatements() const { return ranStatements_; }
    // Isolation asked for every transaction (SQL_TXN_READ_UNCOMMITTED for dirty read).
    void setIsolation(SQLUINTEGER level);

    // Asks the server a question that changes nothing ("SELECT 1"): false when the answer says
    // the connection is lost (after a server restart a connection seems fine until it is used),
    // true otherwise, an error that is not a lost connection included. Made with the bare
    // calls, outside check(): it is no step of the work that follows and counts as none of its
    // engine calls. Never throws.
    bool answers() noexcept;

    // Set once any call on this connection or one of its statements reported a lost server
    // connection; commit then fails instead of trusting the driver's answer.
    bool lost() const { return lost_; }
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

    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
    bool inTransaction_ = false;
    bool ranStatements_ = false;
    bool lost_ = false;
    bool autocommitPending_ = false; // autocommit still off after a transaction ended
    SQLUINTEGER isolation_ = 0;      // 0: leave the driver's default
    std::vector<DiagRecord> lostRecords_;
    std::vector<Statement*> statements_;
};

} // namespace ax1::odbc
