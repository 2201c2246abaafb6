// The parameters a connection to a data source is made from: the data source's stored
// parameters, the Params lines of the connection laid over them, and the password. Private to the
// data layer.
#pragma once

#include "data/connect/param.h"

#include <string>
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

} // namespace ax1
