// The engine connection under a TDatabase, for the data layer's own sources (the row set and the
// statement queries run their statements on it). Private to the data layer.
#pragma once

#include "database.h"
#include "odbc.h"

namespace ax1 {

odbc::Connection& engineConnection(TDatabase& database);

} // namespace ax1
