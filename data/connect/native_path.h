// The settings of the read through the database's own library for a connection the program
// makes. Private to the data layer.
#pragma once

#include "data/connect/param.h"
#include "data/engine/native/native_settings.h"

#include <optional>
#include <string>
#include <vector>

namespace ax1 {

// The native settings of the connection the program makes to the data source `dsn` with the
// Params lines `paramsLines` (its stored parameters `dataSource`, as dataSourceParams reads
// them): what its driver's profile makes of the connection string the program connects with;
// std::nullopt when the driver has no native read, a setting has an effect the native read does
// not reproduce, or the connection string cannot be made (the connect through ODBC reports
// that).
std::optional<native::Settings> nativeSettingsFor(const std::string& dsn,
                                                  const std::vector<Param>& dataSource,
                                                  const std::vector<std::string>& paramsLines);

} // namespace ax1
