// The one rule for the success of an ODBC call, and the engine errors built from the diagnostic
// records read right after a call that failed. Private to the data layer.
#pragma once

#include "data/core/errors.h"

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace ax1::odbc {

// SQL_SUCCESS and SQL_SUCCESS_WITH_INFO pass; SQL_NO_DATA passes when `noDataOk`.
bool succeeded(SQLRETURN rc, bool noDataOk = false);

// Checks the result of an ODBC call made on `handle` (of kind SQL_HANDLE_ENV, _DBC or _STMT):
// a result that does not pass (succeeded()) throws EDBEngineError built from every diagnostic
// record of the handle (read at once, each line once, joined by "\n"); with no record "Engine
// error $XXXX" (the code as 16 bits, upper-case hex). Every call of the layer goes through here,
// which is also where the fault injection of the test builds fires (fault_injection.h). Returns
// rc so callers can tell SQL_NO_DATA apart.
SQLRETURN check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, bool noDataOk = false);

// Reads every diagnostic record of a handle until SQL_NO_DATA.
std::vector<DiagRecord> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// Builds the engine error of a refused call from its records (see check()).
EDBEngineError engineError(SQLRETURN rc, std::vector<DiagRecord> records);

// "$XXXX": a return code as 16 bits in upper-case hex, as the messages without a record name it.
std::string returnCodeText(SQLRETURN rc);

// True when a record says the server connection is gone (SQLSTATE class 08, or PostgreSQL's
// 57P01, the server shutting down, which psqlODBC passes on), or when one of the records does.
bool isConnectionLostRecord(const DiagRecord& record);
bool isConnectionLost(const std::vector<DiagRecord>& records);

} // namespace ax1::odbc
