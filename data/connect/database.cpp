#include "data/core/messages.h"
#include "data/engine/native/native_read.h"
#include "data/engine/odbc/database_odbc.h"

#include "data/core/text.h"
#include "data/hooks/shell_hooks.h"
#include "data/values/stored_forms.h"

#include <langinfo.h>

#include <chrono>
#include <string_view>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace ax1 {

namespace {

const char* const kClosedDatabase = "Cannot perform this operation on a closed database";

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

} // namespace

// ---------------------------------------------------------------------------------------------
// TSession

std::vector<TSession*>& TSession::registry() {
    static std::vector<TSession*> sessions;
    return sessions;
}

TSession::TSession(std::string name) : name_(std::move(name)) {
    registry().push_back(this);
}

TSession::~TSession() {
    for (TDatabase* db : databases_)
        db->session_ = nullptr;
    auto& list = registry();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

TDatabase* TSession::findDatabase(const std::string& name) const {
    for (TDatabase* db : databases_)
        if (sameText(db->databaseName(), name)) return db;
    return nullptr;
}

TSession& TSession::defaultSession() {
    static TSession session("Default");
    return session;
}

TSession& TSession::find(const std::string& name) {
    for (TSession* s : registry())
        if (sameText(s->sessionName(), name)) return *s;
    if (sameText(name, "Default")) return defaultSession();
    throw EDatabaseError(format("Invalid session name %s", {name}));
}

// ---------------------------------------------------------------------------------------------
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
                                               "PASSWORD="} {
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

namespace {

// Whether the driver takes and gives texts as wide characters (it knows the type SQL_WVARCHAR).
bool driverTakesWideText(odbc::Connection& connection) {
    odbc::Statement types(connection);
    if (!SQL_SUCCEEDED(SQLGetTypeInfo(types.handle(), SQL_WVARCHAR))) return false;
    const bool found = SQL_SUCCEEDED(SQLFetch(types.handle()));
    types.closeCursor();
    return found;
}

std::string processCodeSet() {
    const char* codeSet = nl_langinfo(CODESET);
    return codeSet ? codeSet : "";
}

// A connect in the making, owned by the work that makes it (which an operator may abandon:
// then nothing of it reaches the TDatabase).
struct ConnectAttempt {
    odbc::Connection connection;
    std::string databaseType;
    TextForms forms = TextForms::Standard;
    bool wide = true;
    std::string identity; // the answer to the native read's identity question, if asked
};

// The first column of the first row of `sql` on the connection, as text; empty when the
// statement fails or gives no such text (the native read then stays on the driver).
std::string firstTextOf(odbc::Connection& connection, const std::string& sql) {
    try {
        odbc::Statement q(connection);
        (void)q.execDirect(sql);
        std::vector<char> value(4096);
        SQLLEN ind = 0;
        const bool row = q.check(SQLFetch(q.handle()), true) != SQL_NO_DATA;
        if (row)
            q.check(SQLGetData(q.handle(), 1, SQL_C_CHAR, value.data(),
                               static_cast<SQLLEN>(value.size()), &ind));
        q.closeCursor();
        if (!row || ind < 0 || ind >= static_cast<SQLLEN>(value.size())) return {};
        return std::string(value.data(), static_cast<size_t>(ind));
    } catch (const EDBEngineError&) {
        return {};
    }
}

// Texts go to and come from the driver in a form that no driver converts through the process
// locale: the SQLite driver takes and gives the bytes it stores (UTF-8) as they are; every other
// driver gets wide characters, where it has them. A driver with neither would convert narrow
// texts to the locale's code set, storing other characters than those typed: then it is used
// only under a UTF-8 locale, and refused otherwise.
void chooseTextExchange(ConnectAttempt& a, const std::string& component, const std::string& dsn) {
    if (sameText(a.databaseType, "SQLite")) {
        a.forms = TextForms::SQLite;
        a.wide = false;
        return;
    }
    a.forms = sameText(a.databaseType, "PostgreSQL") ? TextForms::PostgreSQL : TextForms::Standard;
    a.wide = driverTakesWideText(a.connection);
    const std::string codeSet = processCodeSet();
    if (!a.wide && !sameText(codeSet, "UTF-8"))
        throw EDatabaseError(componentMessage(
            component, format("The ODBC driver of %s exchanges texts only in the code set of the "
                              "current locale (%s), which cannot hold every character; use the "
                              "driver's Unicode version, or start the program under a UTF-8 "
                              "locale",
                              {dsn, codeSet})));
}

// A row another transaction holds is waited for at most lock_timeout: the data source's own
// setting when its ConnSettings make one, else 10 s. (SQLite's wait is the driver's busy
// timeout, which the connection string sets: see dsnConnectionString.)
void boundLockWaits(ConnectAttempt& a) {
    if (a.forms != TextForms::PostgreSQL) return;
    odbc::Statement show(a.connection);
    (void)show.execDirect("SHOW lock_timeout");
    char value[64] = {};
    SQLLEN ind = 0;
    const bool row = show.check(SQLFetch(show.handle()), true) != SQL_NO_DATA;
    if (row) show.check(SQLGetData(show.handle(), 1, SQL_C_CHAR, value, sizeof value, &ind));
    show.closeCursor();
    if (!row || std::string_view(value) != "0") return;
    odbc::Statement set(a.connection);
    (void)set.execDirect("SET lock_timeout = '10s'");
}

// Connects and prepares the session (the driver's text exchange, the bound on lock waits).
void connect(ConnectAttempt& a, const std::string& cs, unsigned loginTimeout, SQLUINTEGER isolation,
             const std::vector<Param>& params, const std::string& component,
             const std::string& dsn) {
    a.connection.setIsolation(isolation);
    try {
        a.connection.connect(cs, loginTimeout);
    } catch (const EDBEngineError& e) {
        // The string holds no stored password any more, but a driver may still quote one.
        throw withoutSecrets(e, params);
    }
    // The database type: every ODBC data source is SQL-based; keep the DBMS name.
    SQLCHAR dbms[256] = {};
    SQLSMALLINT length = 0;
    a.connection.check(
        SQLGetInfo(a.connection.handle(), SQL_DBMS_NAME, dbms, sizeof dbms, &length));
    a.databaseType = reinterpret_cast<const char*>(dbms);
    chooseTextExchange(a, component, dsn);
    boundLockWaits(a);
}

// SQLite's lock errors: busy (5), locked (6).
bool isBusy(const EDBEngineError& e) {
    return std::any_of(e.records().begin(), e.records().end(), [](const DiagRecord& r) {
        return (r.native == 5 || r.native == 6) && r.text.find("[SQLite]") != std::string::npos;
    });
}

// Runs `step` until it gets through SQLite's locks, `boundMs` passes or the work is cancelled.
void retryBusy(unsigned boundMs, WorkProgress& progress, const std::function<void()>& step) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        try {
            step();
            return;
        } catch (const EDBEngineError& e) {
            if (!isBusy(e) || std::chrono::steady_clock::now() >= until || progress.cancelled())
                throw;
        }
    }
}

} // namespace

void TDatabase::open() {
    if (connected()) return;
    if (databaseName_.empty())
        throw EDatabaseError(componentMessage(name_, "Database name missing"));

    BusyScope busy;
    odbc::Environment::instance(); // the engine, initialised once per run

    // The data source's stored parameters with the Params lines laid over them. The connect goes
    // through the data source's name, so the driver reads the stored values itself; the string
    // adds what the overlay changed and turns the drivers' logs off. A data source missing from
    // the configuration has no parameters: connecting by its name then lets the driver manager
    // answer with its own error (IM002).
    const std::vector<Param> stored = dataSourceParams(aliasName_);
    const std::string cs = stored.empty()
                               ? "DSN=" + aliasName_
                               : dsnConnectionString(aliasName_, stored, params_,
                                                     driverDialect(stored), driverLogsRequested());

    // Exclusive: an ODBC data source has no share mode to ask for at connect. The setting is
    // kept and reported, and sharing is what the data source itself allows (SQLite in WAL mode
    // lets other connections read and, one at a time, write; PostgreSQL is multi-user).
    // ReadOnly false: read/write is every driver's default access mode, so nothing is sent.
    // The isolation is not sent here either; it is asked for when each transaction begins.
    loginTimeout_ = loginTimeoutOf(stored);
    sqliteBusyBoundMs_ = sqliteBusyBoundMsOf(stored);
    std::optional<native::Settings> native;
    if (nativeReadWanted()) native = native::settingsFor(aliasName_, stored, params_);
    nativeIdentityQuery_ = native ? native::identityQuery(native->engine) : "";
    // A server connection of the read's own is made meanwhile (it is checked against this one's
    // answer before it reads); given up with the connect when that fails.
    std::shared_ptr<native::ConnectingReader> early;
    if (native && native::earlyConnectable(*native))
        early = std::make_shared<native::ConnectingReader>(*native);
    connectWith(cs, connectParams(stored, params_));
    connectionString_ = cs;
    connectedParams_ = connectParams(stored, params_);
    if (native && !connectedIdentity_.empty()) {
        native->identity = connectedIdentity_;
        nativeSettings_ = std::make_shared<const native::Settings>(std::move(*native));
        earlyReader_ = std::move(early);
    }
    sqlBased_ = !sameText(databaseType_, "STANDARD");
}

void TDatabase::connectWith(const std::string& cs, const std::vector<Param>& params) {
    // Off the window's thread, and abandoned when the operator cancels it: the attempt is the
    // work's own until it is taken over here. SQLite's driver sets up its connection with
    // statements that wait for another connection's lock: tried again up to the bound.
    const auto attempt = std::make_shared<ConnectAttempt>();
    runWork(
        {std::string(messages::kConnecting) + " " + aliasName_, true},
        [attempt, cs, timeout = loginTimeout_, isolation = odbcIsolation(transIsolation_), params,
         component = name_, dsn = aliasName_, bound = sqliteBusyBoundMs_,
         identity = nativeIdentityQuery_](WorkProgress& progress) {
            retryBusy(bound, progress, [&] {
                attempt->connection.disconnect();
                connect(*attempt, cs, timeout, isolation, params, component, dsn);
            });
            if (!identity.empty()) attempt->identity = firstTextOf(attempt->connection, identity);
        },
        messages::kConnectCancelled);
    *connection_ = std::move(attempt->connection);
    databaseType_ = attempt->databaseType;
    textForms_ = attempt->forms;
    wideText_ = attempt->wide;
    connectedIdentity_ = attempt->identity;
}

void TDatabase::finishReading() {
    for (DatabaseHolder* holder : std::vector<DatabaseHolder*>(holders_))
        holder->finishReading();
}

void TDatabase::reconnectIfLost() {
    finishReading();
    if (!reconnectPending_ && (!connected() || textForms_ == TextForms::SQLite)) return;
    if (!reconnectPending_) {
        bool answers = true;
        runWork(
            {std::string(messages::kConnecting) + " " + aliasName_, false},
            [&](WorkProgress&) { answers = !connection_->lost() && connection_->answers(); },
            messages::kConnectCancelled);
        if (answers) return;
    }
    earlyReader_.reset();
    // The statements of the lost connection go first; what the holders have read stays.
    for (DatabaseHolder* holder : std::vector<DatabaseHolder*>(holders_))
        holder->connectionReset();
    connection_->disconnect();
    reconnectPending_ = true; // until it is made again: the holders still count on it
    try {
        connectWith(connectionString_, connectedParams_);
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
    } catch (const ECancelled&) {
        throw;
    } catch (const EDBEngineError& e) {
        std::vector<DiagRecord> records = e.records();
        records.insert(records.begin(), DiagRecord{"08001", 0, messages::kServerUnreachable});
        throw odbc::engineError(static_cast<SQLRETURN>(e.returnCode()), std::move(records));
    }
}

void TDatabase::close() noexcept {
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
    // disconnect otherwise).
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

void TDatabase::startTransaction() {
    requireConnected();
    if (!sqlBased_ && transIsolation_ != TransIsolation::tiDirtyRead)
        throw EDatabaseError(componentMessage(
            name_, "The transaction isolation level must be dirty read for local databases"));
    // Dirty read asks for SQL_TXN_READ_UNCOMMITTED. The drivers answer differently: SQLite
    // offers serializable only and answers 01S02 "option value changed" (a warning, not an
    // error), so its transactions run serializable; PostgreSQL accepts the level and runs it as
    // read committed, its weakest.
    finishReading();
    // Off the window's thread with the begin: psqlODBC sends the level to the server at once.
    runWork(
        {messages::kBeginningTransaction, false},
        [this](WorkProgress&) {
            connection_->setIsolation(odbcIsolation(transIsolation_));
            connection_->beginTransaction();
        },
        messages::kTransactionCancelled);
}

void TDatabase::commit() {
    requireConnected();
    finishReading();
    runWork(
        {messages::kCommitting, false},
        [this](WorkProgress&) { whileBusy(*this, [this] { connection_->commit(); }); },
        messages::kTransactionCancelled);
}

void TDatabase::rollback() {
    requireConnected();
    finishReading();
    runWork(
        {messages::kRollingBack, false}, [this](WorkProgress&) { connection_->rollback(); },
        messages::kTransactionCancelled);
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

#if AX1_TEST_SEAMS
namespace {
std::atomic<bool> gNativeReadEnabled{true};
}
void setNativeReadEnabled(bool enabled) {
    gNativeReadEnabled = enabled;
}
#endif

std::shared_ptr<const native::Settings> nativeSettings(const TDatabase& database) {
#if AX1_TEST_SEAMS
    if (!gNativeReadEnabled) return nullptr;
#endif
    return database.nativeSettings_;
}

EngineTexts engineTexts(const TDatabase& database) {
    return {database.textForms_, database.wideText_};
}

void whileBusy(const TDatabase& database, const std::function<void()>& step) {
    if (database.textForms_ != TextForms::SQLite) {
        step();
        return;
    }
    NoProgress none;
    WorkProgress* work = currentWork();
    retryBusy(database.sqliteBusyBoundMs_, work ? *work : none, step);
}

} // namespace ax1
