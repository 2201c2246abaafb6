// The parameters a connection to a data source is made from: the data source's stored
// parameters, the Params lines of the connection laid over them, the password, and the connection
// string handed to the driver.
#pragma once

#include "data/connect/param.h"
#include "data/core/errors.h"
#include "data/engine/odbc/installer.h"

#include <string>
#include <utility>
#include <vector>

namespace ax1 {

// Lays the Params lines over the data source's stored parameters: a line whose name the data
// source holds replaces its value, a line with an empty value removes it, a name it does not hold
// is ignored, "PASSWORD" is never copied. "USER NAME" stands for the data source's user key
// (UID, Username, User or UserName, whichever it has). Names compare without regard to case.
std::vector<Param> overlayParams(const std::vector<Param>& dataSource,
                                 const std::vector<std::string>& paramsLines);

// The parameters a connection is made from: the overlay above, plus the password. The password is
// the value of the "PASSWORD" line, taken only when the data source holds a user name; an empty
// one is not sent (a password the data source stores itself then still applies).
std::vector<Param> connectParams(const std::vector<Param>& dataSource,
                                 const std::vector<std::string>& paramsLines);

// True when the data source's parameters hold a user name (UID, Username, User or UserName).
bool holdsUserName(const std::vector<Param>& dataSource);

using odbc::dataSourceParams;

// The connection string made from an overlaid set (DSN-less: DRIVER={...};KEY=VALUE...), values
// braced where needed. maskSecrets replaces the password's value with "***".
std::string connectionString(const std::vector<Param>& params, bool maskSecrets = false);

// How the driver a data source names reads the pairs of a connection string.
//   SQLite (sqliteodbc): a value runs to the next ";" and is taken as written, blanks and braces
//     included; there is no quoting, so a value cannot hold ";". An empty value counts as not
//     given: the driver then reads the data source's own.
//   PostgreSQL (psqlODBC): a value runs to the next ";" unless it starts with "{": then it runs
//     to a "}" followed by ";" or the end, "}}" standing for "}". Only the password, ConnSettings
//     and pqopt lose the braces again; every other value keeps them as part of the value. An
//     unbraced password is also percent-decoded ("+" a blank, "%XX" a byte). Later pairs win
//     over earlier ones and over the data source's; an empty value empties the setting.
//   Standard: the ODBC rule, braces around a value with ";", braces or outer blanks.
enum class DriverDialect { SQLite, PostgreSQL, Standard };

// The dialect of the driver named by the data source's Driver entry (a driver registered in
// odbcinst.ini, or a library path).
DriverDialect driverDialect(const std::vector<Param>& dataSource);

// The seconds the program lets a connect wait for the server (SQL_ATTR_LOGIN_TIMEOUT): 15,
// unless the data source has a setting of its own: psqlODBC's connect_timeout in its pqopt,
// which the driver applies itself (0 is returned: it refuses both at once), another driver's
// LoginTimeout (returned). 0 for SQLite, which has no server to wait for.
unsigned loginTimeoutOf(const std::vector<Param>& dataSource);

// Waiting for SQLite's locks: the driver is given a short busy wait (its Timeout, in
// milliseconds; it waits about twice that), and the program tries again after each until the
// bound: the data source's own Timeout, or 10 s when it sets none. So a wait can be cancelled
// between two tries (the driver's cancel does not stop its own wait), and never runs past the
// bound.
inline constexpr const char* kSqliteBusySliceMs = "200";
inline constexpr unsigned kSqliteBusyBoundMs = 10000;
unsigned sqliteBusyBoundMsOf(const std::vector<Param>& dataSource);

// psqlODBC reads results through a cursor, this many rows a fetch, unless the data source sets
// UseDeclareFetch itself (see dsnConnectionString).
inline constexpr const char* kPsqlFetchRows = "1000";

// True when the environment asks for the drivers' own logs: AX1_ODBC_DRIVER_LOGS=1. Otherwise
// the program's connections switch them off (see dsnConnectionString).
bool driverLogsRequested();

// True unless the environment turns the read through the databases' own libraries off
// (AX1_NATIVE_READ=0), or asks for the drivers' logs (which then show every read too).
bool nativeReadWanted();

// The connection string the program connects with: the data source's driver and "DSN=<dsn>", so
// that the driver reads the data source's stored values itself (a value with blanks, ";" or
// braces reaches it whole), then
// only what connectParams changed: a value replaced or added (the password) and, where the
// driver can be told, a value removed (an empty pair; the SQLite driver cannot, and reads none of
// the keys the overlay removes). psqlODBC's ConnSettings end in "SET client_encoding TO 'UTF8'",
// so that no text goes through the process locale's code set, and psqlODBC reads through a
// cursor (UseDeclareFetch=1, Fetch=kPsqlFetchRows) unless the data source sets UseDeclareFetch,
// and rolls back a failed statement's whole transaction (Protocol=7.4-1) unless it sets Protocol;
// SQLite's driver gets its short busy wait (Timeout=kSqliteBusySliceMs) in place of the data
// source's. Unless driverLogs, the drivers' logs are switched off last: psqlODBC CommLog=0 and
// Debug=0 (its communication log holds the password in plain text), sqliteodbc's statement trace
// (where the data source has one) sent to /dev/null. A value the driver's parser cannot take
// throws EDatabaseError naming the key. maskSecrets shows a password as "***".
std::string dsnConnectionString(const std::string& dsn, const std::vector<Param>& dataSource,
                                const std::vector<std::string>& paramsLines, DriverDialect dialect,
                                bool driverLogs, bool maskSecrets = false);

// The error of a refused connect with every password of `params` masked as "***" in its lines.
EDBEngineError withoutSecrets(const EDBEngineError& error, const std::vector<Param>& params);

// The error of a statement that names a missing table (SQLite "no such table", PostgreSQL
// 42P01) with a line added under the engine's own text that says how to make the table again;
// any other error as it is.
EDBEngineError withMissingTableAdvice(const EDBEngineError& error);

} // namespace ax1
