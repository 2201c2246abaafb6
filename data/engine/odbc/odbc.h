// A thin layer of our own over the unixODBC C API: one RAII owner per handle kind
// (environment.h, connection.h, statement.h), one rule for success and the engine errors of a
// call that failed (diagnostics.h), and the fault injection of the test builds
// (fault_injection.h). Statements, connection strings and names go through the narrow (ANSI)
// calls, as the program's UTF-8 texts; diagnostics are read wide and made UTF-8; values go as
// wide characters or as UTF-8 bytes, as the connected driver takes them (EngineTexts,
// database_odbc.h). Private to the data layer: nothing above it sees the ODBC headers.
#pragma once

#include "data/engine/odbc/connection.h"
#include "data/engine/odbc/diagnostics.h"
#include "data/engine/odbc/environment.h"
#include "data/engine/odbc/fault_injection.h"
#include "data/engine/odbc/statement.h"
