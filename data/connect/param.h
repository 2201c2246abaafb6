// One named parameter of a connection.
#pragma once

#include <string>
#include <utility>

namespace ax1 {

// One line of Params or of a data source's stored parameters: a name and its value.
using Param = std::pair<std::string, std::string>;

} // namespace ax1
