/*
 * Allocates the one ODBC environment handle and sets it to ODBC 3 behaviour before instance()
 * hands it out, turning a failure of either step into an EDBEngineError.
 */
#include "data/engine/odbc/environment.h"

#include "data/engine/odbc/diagnostics.h"

#include <string>
#include <utility>
#include <vector>

namespace ax1::odbc {

namespace {

const char* const kCannotInitialize =
    "Cannot initialize the database engine (unixODBC driver manager): Engine error ";

} // namespace

Environment::Environment() {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    if (!succeeded(rc)) {
        env_ = SQL_NULL_HENV;
        // Without a handle there is nothing to read diagnostics from, so the error carries an
        // empty record list.
        throw EDBEngineError(kCannotInitialize + returnCodeText(rc), {}, rc);
    }
    rc = SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!succeeded(rc)) {
        // Read before the free, as the records belong to the handle. A throwing constructor runs
        // no destructor, so the handle must be freed here.
        std::vector<DiagRecord> records = diagnostics(SQL_HANDLE_ENV, env_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        env_ = SQL_NULL_HENV;
        std::string message = kCannotInitialize + returnCodeText(rc);
        for (const DiagRecord& r : records)
            message += "\n" + r.text;
        throw EDBEngineError(std::move(message), std::move(records), rc);
    }
}

Environment::~Environment() {
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

Environment& Environment::instance() {
    // Made on first use; a failed attempt is retried by the next call.
    static Environment environment;
    return environment;
}

} // namespace ax1::odbc
