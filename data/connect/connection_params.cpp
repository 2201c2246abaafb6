#include "data/connect/connection_params.h"

#include "data/core/text.h"
#include "data/engine/odbc/connection_string_syntax.h"
#include "data/engine/odbc/installer.h"
#include "data/engine/odbc/odbc.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

namespace ax1 {

using odbc::braced;
using odbc::isPasswordKey;

namespace {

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

bool needsBraces(const std::string& value) {
    return value.find_first_of(";{} \t") != std::string::npos;
}

bool containsText(std::string haystack, std::string needle) {
    auto lower = [](std::string& s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    };
    lower(haystack);
    lower(needle);
    return haystack.find(needle) != std::string::npos;
}

// The keys whose braces psqlODBC removes again (their long and short names).
bool psqlUnbraces(const std::string& key) {
    return isPasswordKey(key) || sameText(key, "ConnSettings") || sameText(key, "A6") ||
           sameText(key, "pqopt") || sameText(key, "D5");
}

const Param* findKey(const std::vector<Param>& params, const std::string& key) {
    for (const Param& p : params)
        if (sameText(p.first, key)) return &p;
    return nullptr;
}

// One pair as the dialect's parser reads it; an empty value is a removal.
std::string pair(DriverDialect dialect, const std::string& key, const std::string& value,
                 bool maskSecrets) {
    if (key.empty() || key.find_first_of(";={}") != std::string::npos)
        throw EDatabaseError(format("The data source key \"%s\" cannot be written in a connection "
                                    "string",
                                    {key}));
    const bool secret = isPasswordKey(key);
    const std::string shown = maskSecrets && secret && !value.empty() ? "***" : value;
    auto refuse = [&](const char* driver, const char* why) {
        return EDatabaseError(format("The value of %s cannot be passed to the %s driver in a "
                                     "connection string: %s",
                                     {key, driver, why}));
    };
    switch (dialect) {
    case DriverDialect::SQLite:
        if (value.find(';') != std::string::npos) throw refuse("SQLite", "it holds a \";\"");
        return key + '=' + shown;
    case DriverDialect::PostgreSQL:
        if (psqlUnbraces(key)) return key + '=' + (value.empty() ? std::string() : braced(shown));
        if (value.find(';') != std::string::npos) throw refuse("PostgreSQL", "it holds a \";\"");
        if (!value.empty() && value.front() == '{')
            throw refuse("PostgreSQL", "it starts with \"{\"");
        return key + '=' + shown;
    case DriverDialect::Standard:
        break;
    }
    // Blanks inside a value need no braces; at its ends a parser may drop them.
    const bool outerBlank = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                               value.back() == ' ' || value.back() == '\t');
    return key + '=' +
           (value.find_first_of(";{}") != std::string::npos || outerBlank ? braced(shown) : shown);
}

} // namespace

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

DriverDialect driverDialect(const std::vector<Param>& dataSource) {
    const Param* driver = findKey(dataSource, "Driver");
    if (driver == nullptr) return DriverDialect::Standard;
    const std::string library = odbc::driverLibrary(driver->second);
    for (const std::string& text : {library, driver->second}) {
        const std::string name = text.substr(text.find_last_of('/') + 1);
        if (containsText(name, "sqlite")) return DriverDialect::SQLite;
        if (containsText(name, "psqlodbc") || containsText(name, "postgres"))
            return DriverDialect::PostgreSQL;
    }
    return DriverDialect::Standard;
}

unsigned loginTimeoutOf(const std::vector<Param>& dataSource) {
    constexpr unsigned kDefault = 15;
    const DriverDialect dialect = driverDialect(dataSource);
    if (dialect == DriverDialect::SQLite) return 0;
    const auto seconds = [](const std::string& text) -> std::optional<unsigned> {
        unsigned v = 0;
        const char* end = text.data() + text.size();
        const auto [p, ec] = std::from_chars(text.data(), end, v);
        if (ec != std::errc() || p == text.data()) return std::nullopt;
        return v;
    };
    if (dialect == DriverDialect::PostgreSQL) {
        // pqopt holds libpq's own options: "connect_timeout=5 sslmode=require".
        if (const Param* pqopt = findKey(dataSource, "pqopt")) {
            const std::string& o = pqopt->second;
            for (size_t at = o.find("connect_timeout"); at != std::string::npos;
                 at = o.find("connect_timeout", at + 1)) {
                size_t v = o.find_first_not_of(" =", at + 15);
                if (v == std::string::npos || o.find('=', at + 15) > v) continue;
                if (seconds(o.substr(v, o.find_first_of(" }", v) - v))) return 0;
            }
        }
        return kDefault;
    }
    if (const Param* timeout = findKey(dataSource, "LoginTimeout"))
        if (const auto n = seconds(timeout->second)) return *n;
    return kDefault;
}

unsigned sqliteBusyBoundMsOf(const std::vector<Param>& dataSource) {
    if (const Param* timeout = findKey(dataSource, "Timeout")) {
        unsigned v = 0;
        const std::string& t = timeout->second;
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec == std::errc() && p != t.data()) return v;
    }
    return kSqliteBusyBoundMs;
}

bool driverLogsRequested() {
    const char* value = std::getenv("AX1_ODBC_DRIVER_LOGS");
    return value != nullptr && std::string(value) == "1";
}

bool nativeReadWanted() {
    const char* value = std::getenv("AX1_NATIVE_READ");
    return !(value != nullptr && std::string(value) == "0") && !driverLogsRequested();
}

std::string dsnConnectionString(const std::string& dsn, const std::vector<Param>& dataSource,
                                const std::vector<std::string>& paramsLines, DriverDialect dialect,
                                bool driverLogs, bool maskSecrets) {
    if (dsn.empty() || dsn.find_first_of(";{}") != std::string::npos || dsn.front() == ' ' ||
        dsn.back() == ' ')
        throw EDatabaseError(
            format("The data source name \"%s\" cannot be written in a connection string", {dsn}));
    const std::vector<Param> params = connectParams(dataSource, paramsLines);
    // The switches of the drivers' logs are the program's own unless the logs are asked for
    // (sqliteodbc takes the first pair of a name, so no other may come before its switch).
    auto logSwitch = [&](const std::string& key) {
        return !driverLogs &&
               (sameText(key, "Tracefile") || sameText(key, "CommLog") || sameText(key, "Debug"));
    };
    std::vector<std::string> pairs;
    // Replaced and added values. The driver stays the data source's.
    for (const auto& [key, value] : params) {
        if (sameText(key, "Driver") || value.empty() || logSwitch(key)) continue;
        const Param* stored = findKey(dataSource, key);
        if (stored == nullptr || stored->second != value)
            pairs.push_back(pair(dialect, key, value, maskSecrets));
    }
    // Removed values: an empty pair, where the driver takes one as "empty".
    if (dialect != DriverDialect::SQLite) {
        for (const auto& [key, value] : dataSource) {
            if (sameText(key, "Driver") || value.empty() || findKey(params, key) != nullptr ||
                logSwitch(key))
                continue;
            pairs.push_back(pair(dialect, key, std::string(), maskSecrets));
        }
    }
    if (dialect == DriverDialect::SQLite) {
        // First: sqliteodbc takes the first pair of a name.
        std::erase_if(pairs, [](const std::string& p) { return startsWithText(p, "Timeout="); });
        pairs.insert(pairs.begin(), std::string("Timeout=") + kSqliteBusySliceMs);
    }
    if (dialect == DriverDialect::PostgreSQL) {
        // psqlODBC takes the connection's client encoding from the process locale when the
        // program connects with the narrow calls (BIG5 under zh_TW.BIG5), and converts even wide
        // texts through it: ask for UTF-8, after the data source's own settings.
        const Param* settings = findKey(params, "ConnSettings");
        std::string value = settings ? settings->second : std::string();
        while (!value.empty() && (value.back() == ' ' || value.back() == ';'))
            value.pop_back();
        if (!value.empty()) value += ';';
        value += "SET client_encoding TO 'UTF8'";
        pairs.push_back(pair(dialect, "ConnSettings", value, maskSecrets));
        // psqlODBC reads a whole result into its own memory before the first row is fetched
        // (some 600 bytes a row of G_DATA1): through a cursor, a block at a time, the first
        // rows are there at once and the driver holds one block. Unless the data source says
        // otherwise.
        if (findKey(params, "UseDeclareFetch") == nullptr) {
            pairs.emplace_back("UseDeclareFetch=1");
            if (findKey(params, "Fetch") == nullptr)
                pairs.emplace_back(std::string("Fetch=") + kPsqlFetchRows);
        }
        // A failed statement rolls the whole transaction back (the save is all or nothing
        // anyway) in place of a savepoint around every statement, unless the data source says
        // otherwise.
        if (findKey(params, "Protocol") == nullptr) pairs.emplace_back("Protocol=7.4-1");
    }
    if (!driverLogs) {
        // Last, so they win over the data source's values and any pair above.
        if (dialect == DriverDialect::PostgreSQL) {
            pairs.emplace_back("CommLog=0");
            pairs.emplace_back("Debug=0");
        } else if (dialect == DriverDialect::SQLite) {
            // Only over a trace the data source asks for (an empty Tracefile would mean "not
            // given", and the data source's would apply): a trace into /dev/null still formats
            // and writes every statement, a fifth of a save's time.
            const Param* trace = findKey(dataSource, "Tracefile");
            if (trace != nullptr && !trace->second.empty())
                pairs.emplace_back("Tracefile=/dev/null");
        }
    }
    // The driver first: the driver manager then loads it without looking the data source up
    // itself (its look-ups are cached for a while, so a data source fixed after a failed connect
    // would stay "not found"); the driver still reads the data source named after it. Unbraced
    // where possible: psqlODBC keeps braces in the driver's name and then misses the driver's
    // own settings in odbcinst.ini.
    std::string out;
    if (const Param* driver = findKey(dataSource, "Driver"); driver && !driver->second.empty())
        out = pair(DriverDialect::Standard, "DRIVER", driver->second, false) + ';';
    out += "DSN=" + dsn;
    for (const std::string& p : pairs)
        out += ';' + p;
    return out;
}

EDBEngineError withoutSecrets(const EDBEngineError& error, const std::vector<Param>& params) {
    std::vector<DiagRecord> records = error.records();
    bool changed = false;
    for (const auto& [key, value] : params) {
        if (!isPasswordKey(key) || value.empty()) continue;
        for (DiagRecord& r : records) {
            for (size_t at = r.text.find(value); at != std::string::npos;
                 at = r.text.find(value, at + 3)) {
                r.text.replace(at, value.size(), "***");
                changed = true;
            }
        }
    }
    return changed ? odbc::engineError(static_cast<SQLRETURN>(error.returnCode()), records) : error;
}

EDBEngineError withMissingTableAdvice(const EDBEngineError& error) {
    const bool missing =
        std::any_of(error.records().begin(), error.records().end(), [](const DiagRecord& r) {
            return r.sqlState == "42P01" || r.text.find("no such table:") != std::string::npos;
        });
    if (!missing) return error;
    return EDBEngineError(
        error.message() +
            "\nThe table is missing from the data source's database. The embedded database is "
            "made whole again by the set-up: start the program from its menu entry or with "
            "scripts/run (rows already there are kept). For a database of your own, create the "
            "table with schema/sqlite.sql or schema/postgresql.sql.",
        error.records(), error.returnCode());
}

} // namespace ax1
