// The connection Database1 (TDatabase): found by DatabaseName in its session (session.h), opened
// on demand by the first query that needs it, counted by its holders, kept open when they leave.
#pragma once

#include "data/connect/param.h"
#include "data/connect/session.h"
#include "data/core/errors.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ax1 {

namespace odbc {
class Connection;
}
namespace native {
struct Settings;
class ConnectingReader;
} // namespace native
namespace drivers {
class DriverProfile;
}
struct EngineTexts;
class DriverPreload;

// A query that holds a connection while it is open or prepared (Query1, the statement queries).
class DatabaseHolder {
public:
    virtual ~DatabaseHolder() = default;
    // Called when the connection closes under the holder: close at once, release the prepared
    // statement, lose whatever was pending. Must not throw.
    virtual void connectionClosing() noexcept = 0;
    // Called when the connection was lost and made again under the holder (see
    // TDatabase::reconnectIfLost): a prepared statement of the old connection is gone. What the
    // holder has read stays. Must not throw.
    virtual void connectionReset() noexcept {}
    // Called before the connection is used for other work: a holder still reading a result on
    // it ends that read first (waiting; it may throw ECancelled when the operator gives up).
    virtual void finishReading() {}

    // What became of a commit whose answer did not say (see TDatabase::commit). Called on the
    // window's thread, inside no work.
    // Whether the table holds the changes this holder applied in the transaction being
    // committed, or in the commit whose outcome is still unknown (read back): std::nullopt when
    // it applied none. Throws when it cannot tell.
    virtual std::optional<bool> appliedChangesInTable() { return std::nullopt; }
    // The commit of the changes it applied ended with its outcome unknown: it keeps them, and
    // what it applied, until the outcome is found (earlierCommitSettled).
    virtual void commitOutcomeUnknown() noexcept {}
    // That commit turned out committed (the changes applied then are in the table), or not.
    virtual void earlierCommitSettled(bool /*committed*/) noexcept {}
};

enum class TransIsolation { tiDirtyRead, tiReadCommitted, tiRepeatableRead };

class TDatabase {
public:
    // Made with the stored settings of Database1.
    explicit TDatabase(std::string componentName = "Database1");
    ~TDatabase(); // closes the connection if open (holders first); never throws
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    const std::string& name() const { return name_; }
    const std::string& aliasName() const { return aliasName_; }
    // The data source connected to (closed: takes effect at the next open).
    void setAliasName(std::string alias) { aliasName_ = std::move(alias); }
    const std::string& databaseName() const { return databaseName_; }
    const std::string& sessionName() const { return sessionName_; }
    bool exclusive() const { return exclusive_; }
    bool loginPrompt() const { return loginPrompt_; }
    bool keepConnection() const { return keepConnection_; }
    bool readOnly() const { return readOnly_; }
    TransIsolation transIsolation() const { return transIsolation_; }
    const std::vector<std::string>& params() const { return params_; }

    // Connects when not connected (see the connecting steps). Throws EDatabaseError /
    // EDBEngineError and stays disconnected on failure.
    void open();
    // Loads, on a thread of its own, the libraries the data source's driver and its read need,
    // so that the next open does not wait for them (the window asks while it is being made).
    // Nothing connects and nothing is reported: the open meets any failure and reports it. The
    // open and the destructor wait for the loading to end.
    void loadDriverAhead();
    // Closes every holder (last added first), releases the handle. Never throws; does nothing
    // when not connected.
    void close() noexcept;
    bool connected() const;
    bool isSQLBased() const { return sqlBased_; }

    // The holders: a query opens the database and adds itself; leaving does not disconnect
    // (KeepConnection).
    void addHolder(DatabaseHolder* holder);
    void removeHolder(DatabaseHolder* holder) noexcept;
    int holderCount() const { return static_cast<int>(holders_.size()); }

    // Transactions at dirty read. Not connected: "Database1: Cannot perform this operation on a
    // closed database".
    //
    // Every wait of the transaction for other connections' locks shares one bound, the data
    // source's (PostgreSQL's lock_timeout, SQLite's Timeout) or 10 s, whatever the number of
    // locks or statements. An error of the begin (and of the save's statements, see
    // TQuery::applyUpdates) for a reason that passes (the connection lost, that bound reached)
    // is thrown as ENotWritten: nothing was written.
    void startTransaction();
    // Commits; when the database's answer does not say whether it committed (the connection
    // lost on the way, an embedded database's failed COMMIT), the commit finds out before it
    // returns or throws: on a server it connects again (within the login bound) and asks what
    // became of the transaction; elsewhere the holders read their changes back
    // (DatabaseHolder::appliedChangesInTable). Returns when the database committed. Throws
    // ENotWritten when it did not (the changes stay for the next try; the transaction is over),
    // EOutcomeUnknown when it could not be found out (the server stays unreachable: the holders
    // are told, commitOutcomeUnknown, and the next settleEarlierCommit asks again), and a
    // refusal of the values at the commit (a constraint) as the engine's error.
    void commit();
    // Rolls back. On a connection lost, or not made again since, the server has ended the
    // transaction: nothing to do.
    void rollback();
    // Before the next save, after reconnectIfLost: a commit left with its outcome unknown is
    // found out now. Returns true when it had committed, false when it had not or there is
    // none; the holders are told (earlierCommitSettled). Throws EOutcomeUnknown when it still
    // cannot be told, and the engine's errors.
    bool settleEarlierCommit();
    // A commit whose outcome is still unknown waits for settleEarlierCommit.
    bool commitOutcomePending() const { return pendingOutcome_.pending; }

    // Before work that needs the server (a save): a connection to a server that was lost (the
    // server restarted, the network went) is made again once, with the same settings, without a
    // word; the holders keep what they have read (their prepared statements go). Nothing happens
    // when not connected, or when the connection answers. When it cannot be made again, throws
    // EDBEngineError "無法連線到資料庫伺服器。" followed by the engine's lines; the connection
    // stays the lost one, and the next call tries again.
    void reconnectIfLost();

    // A holder still reading a result on the connection ends that read first (see
    // DatabaseHolder::finishReading): every use of the connection above does this itself.
    void finishReading();

    // The database type reported at connect (the DBMS name), empty when disconnected.
    const std::string& databaseType() const { return databaseType_; }

private:
    friend class TSession;
    friend odbc::Connection& engineConnection(TDatabase& database);
    friend EngineTexts engineTexts(const TDatabase& database);
    friend const drivers::DriverProfile& driverProfile(const TDatabase& database);
    friend std::shared_ptr<const native::Settings> nativeSettings(const TDatabase& database);
    friend std::shared_ptr<native::ConnectingReader> takeEarlyReader(TDatabase& database);
    friend void whileBusy(TDatabase& database, const std::function<void()>& step);
    friend std::optional<unsigned> saveWaitLeftMs(const TDatabase& database);
    friend void spendSaveWait(TDatabase& database, std::chrono::steady_clock::duration waited);
    friend void noteIfLost(TDatabase& database) noexcept;
    friend std::optional<ENotWritten> passingFailure(const TDatabase& database,
                                                     const std::exception& error);
    void requireConnected() const;
    // The connection made again with the settings of the last open (the holders' statements
    // go first; what they have read stays). Throws what the connect throws.
    void remakeConnection();
    // Rolls the open transaction back (where the driver's refusal means it had been rolled
    // back already, that is no failure).
    void rollbackNow();
    // On a connection lost during the COMMIT of the transaction `id`: connects again, trying
    // until the login bound, and asks the server what became of it; std::nullopt when that
    // cannot be found out (the server unreachable, the transaction still ending).
    std::optional<bool> askCommitted(const std::string& id, bool connectFirst);
    // The holders' answer (appliedChangesInTable): std::nullopt when none can tell.
    std::optional<bool> askHolders();
    // The commit's outcome left unknown: the holders told, EOutcomeUnknown thrown.
    [[noreturn]] void outcomeUnknown(const std::string& id, const std::exception& error);
    TSession* session_ = nullptr;
    std::string databaseType_;
    std::string name_;
    std::string aliasName_ = "AX1";
    std::string databaseName_ = "DATABASE1";
    std::string sessionName_ = "Default";
    bool exclusive_ = true;
    bool loginPrompt_ = false;
    bool keepConnection_ = true;
    bool readOnly_ = false;
    TransIsolation transIsolation_ = TransIsolation::tiDirtyRead;
    std::vector<std::string> params_;
    bool sqlBased_ = false;
    std::vector<DatabaseHolder*> holders_;
    // Connects with the settings of the open (the connection string it made for the driver of
    // that profile) and prepares the session: the driver's text exchange, the bound on lock
    // waits. The profile is the connection's from then on.
    void connectWith(const drivers::DriverProfile& driver, const std::string& connectionString,
                     const std::vector<Param>& params);

    std::unique_ptr<odbc::Connection> connection_;
    std::string connectionString_; // of the last open, for a reconnect
    std::vector<Param> connectedParams_;
    unsigned loginTimeout_ = 0;
    unsigned connectBoundS_ = 15;   // what a connect takes at most, whoever bounds it
    unsigned busyBoundMs_ = 0;      // set at each open
    bool reconnectPending_ = false; // lost, and a reconnect failed: the next one tries again
    // The one bound of a transaction's lock waits (0: the driver's own, none known), and what
    // is left of it in the transaction under way.
    unsigned saveBoundMs_ = 0;
    std::chrono::steady_clock::duration waitLeft_{};
    // The open transaction's number, where the server can say later what became of it.
    std::string transactionId_;
    // A commit whose outcome was not found out: its transaction's number (empty where the
    // holders read their changes back instead).
    struct PendingOutcome {
        bool pending = false;
        std::string transactionId;
    } pendingOutcome_;
    // What is known of the connected driver (the standard profile until a connect).
    const drivers::DriverProfile* driver_;
    bool wideText_ = false;
    // How the driver would reach its database, where the row set can read through the
    // database's own library instead (native_read.h); null otherwise.
    std::shared_ptr<const native::Settings> nativeSettings_;
    std::string nativeIdentityQuery_; // asked of the driver's connection at each connect, if any
    std::string connectedIdentity_;   // its answer on the connection now made
    // The native read's connection made while the driver's was (the open's first read takes it).
    std::shared_ptr<native::ConnectingReader> earlyReader_;
    // The loading of the data source's libraries ahead of the open, if asked for.
    std::unique_ptr<DriverPreload> preload_;
    // Held by the connect under way, also one given up that still runs: one at a time.
    std::shared_ptr<std::mutex> connectGate_ = std::make_shared<std::mutex>();
};

// Finds the connection of a query (session by name, then database by name), opens it on demand
// and adds the holder. Throws on an unknown session or database, or when the open fails.
TDatabase& openDatabaseFor(const std::string& sessionName, const std::string& databaseName,
                           DatabaseHolder* holder);

} // namespace ax1
