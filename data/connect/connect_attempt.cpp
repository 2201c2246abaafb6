#include "data/connect/connect_attempt.h"

#include "data/connect/engine_errors.h"
#include "data/core/text.h"
#include "data/drivers/driver_profile.h"
#include "data/engine/odbc/odbc.h"

#include <langinfo.h>

namespace ax1 {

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

void chooseTextExchange(ConnectAttempt& a, const ConnectRequest& r) {
    if (r.driver->narrowTexts()) {
        a.wide = false;
        return;
    }
    a.wide = driverTakesWideText(a.connection);
    const std::string codeSet = processCodeSet();
    if (!a.wide && !sameText(codeSet, "UTF-8"))
        throw EDatabaseError(componentMessage(
            r.component, format("The ODBC driver of %s exchanges texts only in the code set of "
                                "the current locale (%s), which cannot hold every character; use "
                                "the driver's Unicode version, or start the program under a "
                                "UTF-8 locale",
                                {r.dsn, codeSet})));
}

void connect(ConnectAttempt& a, const ConnectRequest& r) {
    a.connection.setIsolation(r.isolation);
    try {
        a.connection.connect(r.connectionString, r.loginTimeout);
    } catch (const EDBEngineError& e) {
        // The string holds no stored password any more, but a driver may still quote one.
        throw withoutSecrets(e, r.params);
    }
    // The database type: every ODBC data source is SQL-based; keep the DBMS name.
    SQLCHAR dbms[256] = {};
    SQLSMALLINT length = 0;
    a.connection.check(
        SQLGetInfo(a.connection.handle(), SQL_DBMS_NAME, dbms, sizeof dbms, &length));
    a.databaseType = reinterpret_cast<const char*>(dbms);
    chooseTextExchange(a, r);
    // A statement let go of on the window's thread must not wait for a server there.
    a.connection.setServer(r.driver->hasServer());
    a.lockBoundMs = r.driver->prepareSession(a.connection);
}

} // namespace

void makeConnection(ConnectAttempt& attempt, const ConnectRequest& request,
                    WorkProgress& progress) {
    request.driver->runPastLocks(request.busyBoundMs, &progress, [&] {
        attempt.connection.disconnect();
        connect(attempt, request);
    });
    if (!request.identityQuery.empty())
        attempt.identity = firstTextOf(attempt.connection, request.identityQuery);
}

} // namespace ax1
