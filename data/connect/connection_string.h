// The connection strings handed to the driver manager. Private to the data layer.
#pragma once

#include "data/connect/param.h"

#include <string>
#include <vector>

namespace ax1 {

namespace drivers {
class DriverProfile;
}

// The connection string made from an overlaid set (DSN-less: DRIVER={...};KEY=VALUE...), values
// braced where needed. maskSecrets replaces the password's value with "***".
std::string connectionString(const std::vector<Param>& params, bool maskSecrets = false);

// The connection string the program connects with: the data source's driver and "DSN=<dsn>", so
// that the driver reads the data source's stored values itself (a value with blanks, ";" or
// braces reaches it whole), then only what connectParams changed: a value replaced or added (the
// password) and, where the driver can be told, a value removed (an empty pair), each written the
// way the driver's parser reads it; then the driver's own pairs (its profile's addOwnPairs). The
// pairs of the drivers' log switches are left out unless `driverLogs` (AX1_ODBC_DRIVER_LOGS=1).
// A key or value the driver's parser cannot take throws EDatabaseError naming the key.
// maskSecrets shows a password as "***".
std::string dsnConnectionString(const std::string& dsn, const std::vector<Param>& dataSource,
                                const std::vector<std::string>& paramsLines,
                                const drivers::DriverProfile& driver, bool driverLogs,
                                bool maskSecrets = false);

} // namespace ax1
