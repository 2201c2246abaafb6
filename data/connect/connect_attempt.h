// A connect in the making, off the window's thread. Private to the data layer.
#pragma once

#include "data/connect/param.h"
#include "data/engine/odbc/connection.h"

#include <string>
#include <vector>

namespace ax1 {

class WorkProgress;
namespace drivers {
class DriverProfile;
}

// What a connect is made with; copied into the work that makes it.
struct ConnectRequest {
    const drivers::DriverProfile* driver = nullptr; // the data source's driver's profile
    std::string connectionString;
    unsigned loginTimeout = 0;  // seconds, 0: the driver's own wait
    SQLUINTEGER isolation = 0;  // asked for every transaction
    std::vector<Param> params;  // those the string was made from (their passwords masked)
    std::string component, dsn; // named by a refusal of the driver's text exchange
    unsigned busyBoundMs = 0;   // how long another connection's lock is waited for
    std::string identityQuery;  // the native read's question to the connection, if any
};

// A connect owned by the work that makes it (which an operator may abandon: then nothing of it
// reaches the TDatabase).
struct ConnectAttempt {
    odbc::Connection connection;
    std::string databaseType; // the DBMS name the driver reports
    bool wide = true;         // texts go as wide characters
    std::string identity;     // the answer to the identity question, if asked
    unsigned lockBoundMs = 0; // the session's bound on a lock wait (0: none known)
};

// Connects and prepares the session: the driver's text exchange (see below), the driver's own
// set-up (its profile's prepareSession), and the identity question of the native read. The
// driver may meet another connection's lock while it sets up its connection: the whole connect is
// then tried again, up to the request's bound or a cancel of `progress`.
//
// Texts go to and come from the driver in a form that no driver converts through the process
// locale: as the UTF-8 bytes it stores where its profile says so; else wide characters, where it
// has them. A driver with neither would convert narrow texts to the locale's code set, storing
// other characters than those typed: then it is used only under a UTF-8 locale, and refused
// otherwise (EDatabaseError). A refused connect throws EDBEngineError without the passwords.
void makeConnection(ConnectAttempt& attempt, const ConnectRequest& request, WorkProgress& progress);

} // namespace ax1
