#include "data/connect/connect_attempt.h"
#include "data/connect/connection_string.h"
#include "data/connect/driver_preload.h"
#include "data/connect/environment_switches.h"
#include "data/connect/native_path.h"
#include "data/connect/params_overlay.h"
#include "data/core/messages.h"
#include "data/core/off_thread.h"
#include "data/core/text.h"
#include "data/drivers/driver_profile.h"
#include "data/drivers/standard.h"
#include "data/engine/native/native_read.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/installer.h"
#include "data/hooks/shell_hooks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace ax1 {

namespace {

const char* const kClosedDatabase = "Cannot perform this operation on a closed database";

// How long the check before a save or refresh waits for the server to answer.
constexpr auto kLivenessBound = std::chrono::milliseconds(3000);
// How long a close waits for the end of its connection before it lets it go.
constexpr auto kCloseWait = std::chrono::milliseconds(25);

// The end of a connection, off the thread that lets go of it: a reader still at work on it is
// stopped, an open transaction rolled back, the connection closed; where the server has not let
// it close within kCancelBoundMs the connection is dropped, which ends every wait. A server that
// answers is done within a moment, which the caller waits for; otherwise the end goes on alone.
void retire(std::unique_ptr<odbc::Connection> connection) noexcept {
    if (!connection || !connection->connected()) return;
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::shared_ptr<odbc::Connection> closing(std::move(connection));
    try {
        letGo([closing, done] {
            {
                Alarm dropLater;
                dropLater.arm(std::chrono::milliseconds(kCancelBoundMs), closing->dropper());
                closing->disconnect();
            }
            {
                const std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->changed.notify_all();
        });
    } catch (...) {
        closing->drop();
        closing->disconnect();
        return;
    }
    std::unique_lock lock(done->mutex);
    done->changed.wait_for(lock, kCloseWait, [&] { return done->done; });
}

} // namespace

// ---------------------------------------------------------------------------------------------

SQLUINTEGER odbcIsolation(TransIsolation level) {
    switch (level) {
    case TransIsolation::tiDirtyRead:
        return SQL_TXN_READ_UNCOMMITTED;
    case TransIsolation::tiReadCommitted:
        return SQL_TXN_READ_COMMITTED;
    case TransIsolation::tiRepeatableRead:
        return SQL_TXN_REPEATABLE_READ;
    }
    return SQL_TXN_READ_UNCOMMITTED;
}

// TDatabase

TDatabase::TDatabase(std::string componentName)
    : name_(std::move(componentName)), params_{"DATABASE NAME=",
                                               "USER NAME=",
                                               "ODBC DSN=AX1",
                                               "OPEN MODE=READ/WRITE",
                                               "SCHEMA CACHE SIZE=8",
                                               "SQLQRYMODE=",
                                               "LANGDRIVER=",
                                               "SQLPASSTHRU MODE=SHARED AUTOCOMMIT",
                                               "SCHEMA CACHE TIME=-1",
                                               "MAX ROWS=-1",
                                               "BATCH COUNT=200",
                                               "ENABLE SCHEMA CACHE=FALSE",
                                               "SCHEMA CACHE DIR=",
                                               "ENABLE BCD=FALSE",
                                               "ROWSET SIZE=20",
                                               "BLOBS TO CACHE=64",
                                               "PASSWORD="},
      driver_(&drivers::standard::profile()) {
    connection_ = std::make_unique<odbc::Connection>();
    session_ = &TSession::find(sessionName_);
    session_->databases_.push_back(this);
}

TDatabase::~TDatabase() {
    close();
    if (session_ != nullptr) {
        auto& list = session_->databases_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TDatabase::loadDriverAhead() {
    if (connected() || preload_) return;
    try {
        preload_ = std::make_unique<DriverPreload>(aliasName_, params_);
    } catch (const std::system_error&) {
        // No thread to be had: the open loads them, as it always can.
    }
}

void TDatabase::open() {
    if (connected()) return;
    if (databaseName_.empty())
        throw EDatabaseError(componentMessage(name_, "Database name missing"));

    BusyScope busy;
    if (preload_) {
        // Its end waited for: the connect finds the libraries loaded, and the ODBC configuration
        // is never read by both at once.
        preload_->wait();
        preload_.reset();
    }
    odbc::Environment::instance(); // the engine, initialised once per run

    // The data source's stored parameters with the Params lines laid over them. The connect goes
    // through the data source's name, so the driver reads the stored values itself; the string
    // adds what the overlay changed and turns the drivers' logs off. A data source missing from
    // the configuration has no parameters: connecting by its name then lets the driver manager
    // answer with its own error (IM002).
    const std::vector<Param> stored = odbc::dataSourceParams(aliasName_);
    const drivers::DriverProfile& driver = drivers::profileOf(stored);
    const std::string cs = stored.empty() ? "DSN=" + aliasName_
                                          : dsnConnectionString(aliasName_, stored, params_, driver,
                                                                driverLogsRequested());

    // Exclusive: an ODBC data source has no share mode to ask for at connect. The setting is
    // kept and reported, and sharing is what the data source itself allows (SQLite in WAL mode
    // lets other connections read and, one at a time, write; PostgreSQL is multi-user).
    // ReadOnly false: read/write is every driver's default access mode, so nothing is sent.
    // The isolation is not sent here either; it is asked for when each transaction begins.
    loginTimeout_ = driver.loginTimeout(stored);
    connectBoundS_ = driver.connectBound(stored);
    busyBoundMs_ = driver.busyBoundMs(stored);
    std::optional<native::Settings> native;
    if (nativeReadWanted()) native = nativeSettingsFor(aliasName_, stored, params_);
    nativeIdentityQuery_ = native ? native::identityQuery(native->engine) : "";
    // A server connection of the read's own is made meanwhile (it is checked against this one's
    // answer before it reads); given up with the connect when that fails.
    std::shared_ptr<native::ConnectingReader> early;
    if (native && native::earlyConnectable(*native))
        early = std::make_shared<native::ConnectingReader>(*native);
    connectWith(driver, cs, connectParams(stored, params_));
    connectionString_ = cs;
    connectedParams_ = connectParams(stored, params_);
    if (native && !connectedIdentity_.empty()) {
        native->identity = connectedIdentity_;
        nativeSettings_ = std::make_shared<const native::Settings>(std::move(*native));
        earlyReader_ = std::move(early);
    }
    sqlBased_ = !sameText(databaseType_, "STANDARD");
}

void TDatabase::connectWith(const drivers::DriverProfile& driver, const std::string& cs,
                            const std::vector<Param>& params) {
    // Off the window's thread, and abandoned when the operator cancels it: the attempt is the
    // work's own until it is taken over here.
    const auto attempt = std::make_shared<ConnectAttempt>();
    const ConnectRequest request{.driver = &driver,
                                 .connectionString = cs,
                                 .loginTimeout = loginTimeout_,
                                 .isolation = odbcIsolation(transIsolation_),
                                 .params = params,
                                 .component = name_,
                                 .dsn = aliasName_,
                                 .busyBoundMs = busyBoundMs_,
                                 .identityQuery = nativeIdentityQuery_};
    // One attempt at a time: one given up may still wait for its server, and the next waits
    // for it to end (or for a cancel).
    runWork(
        {std::string(messages::kConnecting) + " " + aliasName_, true},
        [attempt, request, gate = connectGate_](WorkProgress& progress) {
            std::unique_lock turn(*gate, std::defer_lock);
            while (!turn.try_lock()) {
                stopIfCancelled(progress, messages::kConnectCancelled);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            makeConnection(*attempt, request, progress);
        },
        messages::kConnectCancelled);
    *connection_ = std::move(attempt->connection);
    databaseType_ = attempt->databaseType;
    // A driver that waits in short tries has the data source's bound (busyBoundMs); one that
    // waits for locks itself, its session's.
    saveBoundMs_ = busyBoundMs_ != 0 ? busyBoundMs_ : attempt->lockBoundMs;
    driver_ = &driver;
    wideText_ = attempt->wide;
    connectedIdentity_ = attempt->identity;
}

void TDatabase::finishReading() {
    for (DatabaseHolder* holder : std::vector<DatabaseHolder*>(holders_))
        holder->finishReading();
    // A read stopped earlier may still be ending on the connection (a fetch waiting for its
    // server is dropped within kCancelBoundMs).
    if (connection_->borrowed())
        runWork(
            {messages::kReading, false},
            [this](WorkProgress& progress) {
                (void)connection_->awaitBorrowers([&] { return progress.cancelled(); });
                stopIfCancelled(progress, messages::kRowsStillRead);
            },
            messages::kRowsStillRead);
}

void TDatabase::reconnectIfLost() {
    finishReading();
    if (!reconnectPending_ && (!connected() || !driver_->hasServer())) return;
    if (!reconnectPending_) {
        bool answers = true;
        // Bounded on its own: a server that has not answered within kLivenessBound is taken
        // for gone, and the connection is made again (with the connect's own bound).
        runWork(
            {std::string(messages::kConnecting) + " " + aliasName_, false},
            [&](WorkProgress& progress) {
                answers = !connection_->lost() && connection_->answers(kLivenessBound);
                stopIfCancelled(progress, messages::kConnectCancelled);
            },
            messages::kConnectCancelled);
        if (answers) return;
    }
    try {
        remakeConnection();
    } catch (const ECancelled&) {
        throw;
    } catch (const EDBEngineError& e) {
        std::vector<DiagRecord> records = e.records();
        records.insert(records.begin(), DiagRecord{"08001", 0, messages::kServerUnreachable});
        throw odbc::engineError(static_cast<SQLRETURN>(e.returnCode()), std::move(records));
    }
}

void TDatabase::remakeConnection() {
    earlyReader_.reset();
    // The statements of the lost connection go first; what the holders have read stays.
    for (DatabaseHolder* holder : std::vector<DatabaseHolder*>(holders_))
        holder->connectionReset();
    retire(std::exchange(connection_, std::make_unique<odbc::Connection>()));
    reconnectPending_ = true; // until it is made again: the holders still count on it
    connectWith(*driver_, connectionString_, connectedParams_);
    reconnectPending_ = false;
    // The connection made again may be on another server run (or, the ODBC file changed
    // meanwhile, another database): the native read answers for this one only.
    if (nativeSettings_) {
        if (connectedIdentity_.empty()) {
            nativeSettings_.reset();
        } else {
            native::Settings settings = *nativeSettings_;
            settings.identity = connectedIdentity_;
            nativeSettings_ = std::make_shared<const native::Settings>(std::move(settings));
        }
    }
}

void TDatabase::close() noexcept {
    // The holders that kept a commit's changes go with the connection: nobody waits for its
    // outcome any more.
    pendingOutcome_ = {};
    if (!connected()) {
        // Lost and not made again: the holders still count on it, and close now.
        if (std::exchange(reconnectPending_, false)) {
            for (DatabaseHolder* holder : std::vector<DatabaseHolder*>(holders_))
                holder->connectionClosing();
            holders_.clear();
        }
        return;
    }
    // Last added first; a holder may take itself off the list while it closes.
    std::vector<DatabaseHolder*> holders = holders_;
    for (auto it = holders.rbegin(); it != holders.rend(); ++it)
        (*it)->connectionClosing();
    holders_.clear();
    // The connection rolls back an open transaction before it disconnects (SQLite refuses to
    // disconnect otherwise). A server's connection ends off this thread (it may not answer).
    if (connection_->server())
        retire(std::exchange(connection_, std::make_unique<odbc::Connection>()));
    else
        connection_->disconnect();
    databaseType_.clear();
    sqlBased_ = false;
    nativeSettings_.reset();
    earlyReader_.reset();
}

void TDatabase::addHolder(DatabaseHolder* holder) {
    if (holder != nullptr && std::find(holders_.begin(), holders_.end(), holder) == holders_.end())
        holders_.push_back(holder);
}

void TDatabase::removeHolder(DatabaseHolder* holder) noexcept {
    holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
}

void TDatabase::requireConnected() const {
    if (!connected()) throw EDatabaseError(componentMessage(name_, kClosedDatabase));
}

TDatabase& openDatabaseFor(const std::string& sessionName, const std::string& databaseName,
                           DatabaseHolder* holder) {
    TSession& session = TSession::find(sessionName);
    TDatabase* db = session.findDatabase(databaseName);
    if (db == nullptr) throw EDatabaseError(format("Unknown database: %s", {databaseName}));
    db->open();
    db->addHolder(holder);
    return *db;
}

bool TDatabase::connected() const {
    return connection_->connected();
}

odbc::Connection& engineConnection(TDatabase& database) {
    return *database.connection_;
}

std::shared_ptr<native::ConnectingReader> takeEarlyReader(TDatabase& database) {
    return std::exchange(database.earlyReader_, nullptr);
}

std::shared_ptr<const native::Settings> nativeSettings(const TDatabase& database) {
    return database.nativeSettings_;
}

EngineTexts engineTexts(const TDatabase& database) {
    return {database.driver_->textForms(), database.wideText_};
}

const drivers::DriverProfile& driverProfile(const TDatabase& database) {
    return *database.driver_;
}

void whileBusy(TDatabase& database, const std::function<void()>& step) {
    // Inside a transaction the waits share what is left of its one bound.
    const bool shared = database.connection_->inTransaction() && database.saveBoundMs_ != 0;
    const std::optional<unsigned> left = shared ? saveWaitLeftMs(database) : std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    try {
        database.driver_->runPastLocks(left ? *left : database.busyBoundMs_, currentWork(), step);
    } catch (...) {
        if (shared) spendSaveWait(database, std::chrono::steady_clock::now() - start);
        throw;
    }
    if (shared) spendSaveWait(database, std::chrono::steady_clock::now() - start);
}

std::optional<unsigned> saveWaitLeftMs(const TDatabase& database) {
    if (database.saveBoundMs_ == 0) return std::nullopt;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(database.waitLeft_).count();
    return ms > 0 ? static_cast<unsigned>(ms) : 0U;
}

void spendSaveWait(TDatabase& database, std::chrono::steady_clock::duration waited) {
    database.waitLeft_ -= waited;
}

void noteIfLost(TDatabase& database) noexcept {
    // A driver does not always say so itself (psqlODBC: "Error while preparing parameters"):
    // a question that changes nothing tells (answers() remembers a lost connection).
    if (database.connected() && database.driver_->hasServer() && !database.connection_->lost())
        (void)database.connection_->answers(kLivenessBound);
}

std::optional<ENotWritten> passingFailure(const TDatabase& database, const std::exception& error) {
    if (dynamic_cast<const ENotWritten*>(&error) != nullptr)
        return *dynamic_cast<const ENotWritten*>(&error);
    if (dynamic_cast<const ECancelled*>(&error) != nullptr) return std::nullopt;
    const auto* engine = dynamic_cast<const EDBEngineError*>(&error);
    const char* why = nullptr;
    if (database.connection_->lost())
        why = messages::kNotWrittenConnectionLost;
    else if (engine != nullptr && database.driver_->isLockBound(*engine))
        why = messages::kNotWrittenLockBound;
    if (why == nullptr) return std::nullopt;
    return ENotWritten(std::string(why) + "\n" + error.what());
}

} // namespace ax1
