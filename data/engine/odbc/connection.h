// The connection handle's owner: connect, disconnect, transactions, a lost server connection
// noticed. Private to the data layer.
#pragma once

#include "data/core/errors.h"

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ax1::odbc {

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
    // where the driver does (see dropper), and for a reader still at work on a statement (its
    // holder has stopped it); a cancel still running on one of its statements leaves the handles
    // to it: the connection is dropped, and its handles freed when the cancel returns.
    void disconnect() noexcept;
    bool connected() const { return connected_; }
    SQLHDBC handle() const { return dbc_; }

    // The TCP connection to the server: once known (the addresses of its two ends, as the server
    // reports them), the connection can be dropped. False when no socket of the process has
    // those ends (a local socket, an address translated on the way).
    bool attachServerSocket(const SocketEnd& client, const SocketEnd& server);
    bool droppable() const;
    // Breaks the connection to the server, from any thread, at any time (a connection that went,
    // or was made again since, is left alone): every call waiting on it then returns
    // with a lost connection, and the server ends the session, rolling back what was not
    // committed. Quick, never waits; nothing where the socket is not known. Only while the server
    // has sent nothing for half a second, so that a call reading an answer as it comes in is
    // never broken under it (it ends on its own): it answers false otherwise, to be asked again
    // (see Alarm).
    std::function<bool()> dropper() const;
    // The same here and now, whatever comes in: only while no call of the driver runs on it.
    void drop() noexcept;
    // Dropped since it connected: lost.
    bool dropped() const;

    // Freeing a statement the driver prepared on the server waits for the server (psqlODBC).
    // On a connection to a server, a statement let go of outside long work (on the thread that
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

    std::shared_ptr<detail::Link> link_;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
    bool inTransaction_ = false;
    bool ranStatements_ = false;
    bool lost_ = false;
    bool autocommitPending_ = false; // autocommit still off after a transaction ended
    bool server_ = false;            // see setServer
    SQLUINTEGER isolation_ = 0;      // 0: leave the driver's default
    std::vector<DiagRecord> lostRecords_;
    std::vector<Statement*> statements_; // under the link's lock (a borrower lets go of its own)
};

} // namespace ax1::odbc
