// What the environment of the process switches in the data layer. Private to the data layer.
#pragma once

namespace ax1 {

// True when the environment asks for the drivers' own logs: AX1_ODBC_DRIVER_LOGS=1. Otherwise
// the program's connections switch them off (see dsnConnectionString).
bool driverLogsRequested();

// True unless the environment turns the read through the databases' own libraries off
// (AX1_NATIVE_READ=0), or asks for the drivers' logs (which then show every read too).
bool nativeReadWanted();

} // namespace ax1
