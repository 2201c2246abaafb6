// The profile of sqliteodbc, the SQLite ODBC driver (the SQLite3 driver libsqlite3odbc.so is the
// one shipped; its SQLite 2 and 4 drivers share its rules). Private to the data layer.
//
// Its connection string: a value runs to the next ";" and is taken as written, blanks and braces
// included; there is no quoting, so a value cannot hold ";". An empty value counts as not given
// (the driver then reads the data source's own), so nothing can be removed; of two pairs of a
// name the first counts.
//
// Its locks: SQLite's driver resets its busy flag in SQLCancel, and so cannot be stopped while it
// waits for another connection's lock. It is given a short busy wait (its Timeout, in
// milliseconds; it waits about twice that), and a step that meets a lock is tried again after
// each (runPastLocks) until the bound: the data source's own Timeout, or 10 s when it sets none.
// So a wait can be cancelled between two tries, and never runs past the bound.
#pragma once

#include "data/drivers/driver_profile.h"

namespace ax1::drivers::sqliteodbc {

inline constexpr const char* kBusySliceMs = "200";
inline constexpr unsigned kBusyBoundMs = 10000;

const DriverProfile& profile();

} // namespace ax1::drivers::sqliteodbc
