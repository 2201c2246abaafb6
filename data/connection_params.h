// The parameters a connection to a data source is made from: the data source's stored
// parameters, the Params lines of the connection laid over them, the password, and the connection
// string handed to the driver.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ax1 {

// One line of Params or of a data source's stored parameters: a name and its value.
using Param = std::pair<std::string, std::string>;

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

// The stored parameters of an ODBC data source, read through the unixODBC installer API, in
// their order, "Driver" included; empty when the data source does not exist.
std::vector<Param> dataSourceParams(const std::string& dsn);

// The connection string made from an overlaid set (DSN-less: DRIVER={...};KEY=VALUE...), values
// braced where needed. maskSecrets replaces the password's value with "***".
std::string connectionString(const std::vector<Param>& params, bool maskSecrets = false);

} // namespace ax1
