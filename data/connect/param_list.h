// Looking a key up in a list of parameters, and the spellings of a data source's user name.
// Private to the data layer.
#pragma once

#include "data/connect/param.h"

#include <string_view>
#include <vector>

namespace ax1 {

// The first parameter named `key` (without regard to case), or nullptr.
const Param* findParam(const std::vector<Param>& params, std::string_view key);

// The spellings under which an ODBC data source stores its user name: UID, Username, User or
// UserName.
bool isUserKey(std::string_view key);

} // namespace ax1
