/*
 * Rewrites an engine error before it is shown: one function masks text inside the error's records,
 * the other extends the message and passes the records on as they are.
 */
#include "data/connect/engine_errors.h"

#include "data/drivers/driver_profile.h"
#include "data/engine/odbc/connection_string_syntax.h"
#include "data/engine/odbc/odbc.h"

#include <algorithm>

namespace ax1 {

EDBEngineError withoutSecrets(const EDBEngineError& error, const std::vector<Param>& params) {
    std::vector<DiagRecord> records = error.records();
    bool changed = false;
    for (const auto& [key, value] : params) {
        // An empty value is found at every position, so the loop below would insert masks without
        // end.
        if (!odbc::isPasswordKey(key) || value.empty()) continue;
        for (DiagRecord& r : records) {
            // The search resumes behind the three characters of the mask: a password "*" turns
            // "a*b" into "a***b" and is not found again in its own mask.
            for (size_t at = r.text.find(value); at != std::string::npos;
                 at = r.text.find(value, at + 3)) {
                r.text.replace(at, value.size(), "***");
                changed = true;
            }
        }
    }
    return changed ? odbc::engineError(static_cast<SQLRETURN>(error.returnCode()), records) : error;
}

EDBEngineError withMissingTableAdvice(const EDBEngineError& error) {
    const bool missing =
        std::any_of(error.records().begin(), error.records().end(),
                    [](const DiagRecord& r) { return drivers::namesMissingTable(r); });
    // One matching record among several is enough for the advice.
    if (!missing) return error;
    return EDBEngineError(
        error.message() +
            "\nThe table is missing from the data source's database. The embedded database is "
            "made whole again by the set-up: start the program from its menu entry or with "
            "scripts/run (rows already there are kept). For a database of your own, create the "
            "table with schema/sqlite.sql or schema/postgresql.sql.",
        error.records(), error.returnCode());
}

} // namespace ax1
