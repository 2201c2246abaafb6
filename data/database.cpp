#include "database.h"

#include "text.h"
#include <odbcinst.h>

#include <algorithm>
#include <cctype>

namespace ax1 {

namespace {

const char* const kClosedDatabase = "Cannot perform this operation on a closed database";

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The spellings under which an ODBC data source stores its user name.
bool isUserKey(const std::string& key) {
    return sameText(key, "UID") || sameText(key, "Username") || sameText(key, "User") ||
           sameText(key, "UserName");
}

bool isPasswordKey(const std::string& key) {
    return sameText(key, "PWD") || sameText(key, "Password");
}

std::function<void(bool)>& busyHook() {
    static std::function<void(bool)> hook;
    return hook;
}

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

bool needsBraces(const std::string& value) {
    return value.find_first_of(";{} \t") != std::string::npos;
}

std::string braced(const std::string& value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}'; // a closing brace inside a braced value is doubled
    }
    return out + "}";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Parameters

std::vector<Param> overlayParams(const std::vector<Param>& dataSource,
                                 const std::vector<std::string>& paramsLines) {
    std::vector<Param> result = dataSource;
    for (const std::string& line : paramsLines) {
        const size_t eq = line.find('=');
        const std::string name = trimmed(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (name.empty() || sameText(name, "PASSWORD")) continue;
        // The data source's own key of that name; "USER NAME" is what a data source calls its
        // user key (whatever spelling it uses). Any other name the data source does not hold is
        // ignored: in particular "DATABASE NAME" never touches the DSN's Database.
        auto matches = [&](const Param& p) {
            return sameText(p.first, name) || (sameText(name, "USER NAME") && isUserKey(p.first));
        };
        if (value.empty()) {
            result.erase(std::remove_if(result.begin(), result.end(), matches), result.end());
        } else {
            for (Param& p : result)
                if (matches(p)) p.second = value;
        }
    }
    return result;
}

bool holdsUserName(const std::vector<Param>& dataSource) {
    return std::any_of(dataSource.begin(), dataSource.end(),
                       [](const Param& p) { return isUserKey(p.first); });
}

std::vector<Param> connectParams(const std::vector<Param>& dataSource,
                                 const std::vector<std::string>& paramsLines) {
    std::vector<Param> result = overlayParams(dataSource, paramsLines);
    if (!holdsUserName(dataSource)) return result;
    std::string password;
    for (const std::string& line : paramsLines) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && sameText(trimmed(line.substr(0, eq)), "PASSWORD"))
            password = line.substr(eq + 1);
    }
    if (password.empty()) return result;
    bool placed = false;
    for (Param& p : result) {
        if (isPasswordKey(p.first)) {
            p.second = password;
            placed = true;
        }
    }
    if (!placed) result.emplace_back("PWD", password);
    return result;
}

std::vector<Param> dataSourceParams(const std::string& dsn) {
    std::vector<Param> params;
    if (dsn.empty()) return params;
    // User data sources shadow system ones, as the driver manager itself sees them.
    SQLSetConfigMode(ODBC_BOTH_DSN);
    static unsigned long lookups = 0;
    std::vector<char> keys(8192);
    int length = SQLGetPrivateProfileString(dsn.c_str(), nullptr, "", keys.data(),
                                            static_cast<int>(keys.size()), "odbc.ini");
    if (length <= 0) return params;
    size_t at = 0;
    while (at < static_cast<size_t>(length) && at < keys.size() && keys[at] != '\0') {
        const std::string key(keys.data() + at);
        at += key.size() + 1;
        // unixODBC caches entry look-ups for about 20 seconds, keyed by section, entry and
        // default value but not by the file in force, so a configuration changed meanwhile (or
        // another ODBCINI) would read stale values. A default of its own for each call never
        // matches a cached entry.
        const std::string unique = "\x01ax1-" + std::to_string(++lookups);
        std::vector<char> value(4096);
        const int n =
            SQLGetPrivateProfileString(dsn.c_str(), key.c_str(), unique.c_str(), value.data(),
                                       static_cast<int>(value.size()), "odbc.ini");
        std::string text = n > 0 ? std::string(value.data()) : std::string();
        if (text == unique) text.clear();
        params.emplace_back(key, std::move(text));
    }
    return params;
}

std::string connectionString(const std::vector<Param>& params, bool maskSecrets) {
    std::string out;
    for (const auto& [key, value] : params) {
        if (value.empty()) continue; // lines with an empty value are not sent
        if (!out.empty()) out += ';';
        if (sameText(key, "Driver")) {
            out += "DRIVER=" + braced(value);
            continue;
        }
        out += key + '=';
        if (maskSecrets && isPasswordKey(key))
            out += "***";
        else
            out += needsBraces(value) ? braced(value) : value;
    }
    return out;
}

BusyScope::BusyScope() {
    if (busyHook()) busyHook()(true);
}

BusyScope::~BusyScope() {
    if (busyHook()) busyHook()(false);
}

void setBusyHook(std::function<void(bool)> hook) {
    busyHook() = std::move(hook);
}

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

void TDatabase::open() {
    if (connected()) return;
    if (databaseName_.empty())
        throw EDatabaseError(componentMessage(name_, "Database name missing"));

    BusyScope busy;
    odbc::Environment::instance(); // the engine, initialised once per run

    // The data source's stored parameters with the Params lines laid over them. A data source
    // missing from the configuration has none: connecting by its name then lets the driver
    // manager answer with its own error (IM002).
    const std::vector<Param> stored = dataSourceParams(aliasName_);
    const std::string cs =
        stored.empty() ? "DSN=" + aliasName_ : connectionString(connectParams(stored, params_));

    // Exclusive: an ODBC data source has no share mode to ask for at connect. The setting is
    // kept and reported, and sharing is what the data source itself allows (SQLite in WAL mode
    // lets other connections read and, one at a time, write; PostgreSQL is multi-user).
    // ReadOnly false: read/write is every driver's default access mode, so nothing is sent.
    // The isolation is not sent here either; it is asked for when each transaction begins.
    connection_.setIsolation(odbcIsolation(transIsolation_));
    connection_.connect(cs);

    try {
        // The database type: every ODBC data source is SQL-based; keep the DBMS name.
        SQLCHAR dbms[256] = {};
        SQLSMALLINT length = 0;
        connection_.check(
            SQLGetInfo(connection_.handle(), SQL_DBMS_NAME, dbms, sizeof dbms, &length));
        databaseType_ = reinterpret_cast<const char*>(dbms);
    } catch (...) {
        connection_.disconnect();
        throw;
    }
    sqlBased_ = !sameText(databaseType_, "STANDARD");
}

void TDatabase::close() noexcept {
    if (!connected()) return;
    // Last added first; a holder may take itself off the list while it closes.
    std::vector<DatabaseHolder*> holders = holders_;
    for (auto it = holders.rbegin(); it != holders.rend(); ++it)
        (*it)->connectionClosing();
    holders_.clear();
    // The connection rolls back an open transaction before it disconnects (SQLite refuses to
    // disconnect otherwise).
    connection_.disconnect();
    databaseType_.clear();
    sqlBased_ = false;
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
    connection_.setIsolation(odbcIsolation(transIsolation_));
    connection_.beginTransaction();
}

void TDatabase::commit() {
    requireConnected();
    connection_.commit();
}

void TDatabase::rollback() {
    requireConnected();
    connection_.rollback();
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

} // namespace ax1
