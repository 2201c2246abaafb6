// The profile of psqlODBC, PostgreSQL's ODBC driver (the PostgreSQL Unicode driver psqlodbcw.so is
// the one shipped; the ANSI psqlodbca.so shares its rules). Private to the data layer.
//
// Its connection string: a value runs to the next ";" unless it starts with "{": then it runs to
// a "}" followed by ";" or the end, "}}" standing for "}". Only the password, ConnSettings and
// pqopt lose the braces again; every other value keeps them as part of the value. An unbraced
// password is also percent-decoded ("+" a blank, "%XX" a byte). Later pairs win over earlier
// ones and over the data source's; an empty value empties the setting.
//
// What the program adds: ConnSettings that end in "SET client_encoding TO 'UTF8'" (with the
// narrow calls the driver takes the connection's client encoding from the process locale, BIG5
// under zh_TW.BIG5, and converts even wide texts through it); a read through a cursor
// (UseDeclareFetch=1, Fetch=kFetchRows) unless the data source sets UseDeclareFetch; a failed
// statement's whole transaction rolled back (Protocol=7.4-1) unless it sets Protocol; its logs
// off (CommLog=0, Debug=0: the communication log holds the password in plain text) unless the
// environment asks for them. A row another transaction holds is waited for at most lock_timeout:
// the data source's own setting when its ConnSettings make one, else 10 s; inside a save that
// bound is shared by all its waits (statement_timeout and lock_timeout of what is left, set for
// the transaction alone). What became of a transaction whose COMMIT lost its connection the
// server tells after a reconnect (txid_current() before the COMMIT, txid_status() after).
#pragma once

#include "data/drivers/driver_profile.h"

namespace ax1::drivers::psqlodbc {

// The rows a fetch of the cursor reads.
inline constexpr const char* kFetchRows = "1000";

const DriverProfile& profile();

} // namespace ax1::drivers::psqlodbc
