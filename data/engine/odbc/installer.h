// unixODBC's configuration, read through its installer API: a data source's stored entries, a
// driver's entries in odbcinst.ini. Private to the data layer.
#pragma once

#include "data/connect/param.h"

#include <optional>
#include <string>
#include <vector>

namespace ax1::odbc {

// A value of unixODBC's configuration (`file` "odbc.ini" or "odbcinst.ini", as the driver manager
// finds them), or std::nullopt when the section has no such entry. Read past the driver manager's
// cache: unixODBC keeps the entries it looked up for about 20 seconds, keyed by section, entry and
// default value but not by the file in force, so a configuration changed meanwhile (or another
// ODBCINI) would read stale values; a default of its own for each look-up never matches a cached
// entry.
std::optional<std::string> profileString(const std::string& section, const char* key,
                                         const char* file);

// The stored parameters of an ODBC data source, in their order, "Driver" included; empty when the
// data source does not exist. User data sources shadow system ones, as the driver manager itself
// sees them.
std::vector<Param> dataSourceParams(const std::string& dsn);

// The library a data source's Driver entry names: the entry itself when it is a path, else the
// Driver line of the entry's section in odbcinst.ini; empty when there is none.
std::string driverLibrary(const std::string& driverEntry);

} // namespace ax1::odbc
