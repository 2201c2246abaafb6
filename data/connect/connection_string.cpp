#include "data/connect/connection_string.h"

#include "data/connect/param_list.h"
#include "data/connect/params_overlay.h"
#include "data/core/text.h"
#include "data/drivers/standard.h"
#include "data/engine/odbc/connection_string_syntax.h"

namespace ax1 {

namespace {

bool needsBraces(const std::string& value) {
    return value.find_first_of(";{} \t") != std::string::npos;
}

// One pair as the driver's parser reads it; an empty value is a removal.
std::string pair(const drivers::DriverProfile& driver, const std::string& key,
                 const std::string& value, bool maskSecrets) {
    if (key.empty() || key.find_first_of(";={}") != std::string::npos)
        throw EDatabaseError(format("The data source key \"%s\" cannot be written in a connection "
                                    "string",
                                    {key}));
    const bool secret = odbc::isPasswordKey(key);
    return driver.pair(key, value, maskSecrets && secret && !value.empty() ? "***" : value);
}

} // namespace

std::string connectionString(const std::vector<Param>& params, bool maskSecrets) {
    std::string out;
    for (const auto& [key, value] : params) {
        if (value.empty()) continue; // lines with an empty value are not sent
        if (!out.empty()) out += ';';
        if (sameText(key, "Driver")) {
            out += "DRIVER=" + odbc::braced(value);
            continue;
        }
        out += key + '=';
        if (maskSecrets && odbc::isPasswordKey(key))
            out += "***";
        else
            out += needsBraces(value) ? odbc::braced(value) : value;
    }
    return out;
}

std::string dsnConnectionString(const std::string& dsn, const std::vector<Param>& dataSource,
                                const std::vector<std::string>& paramsLines,
                                const drivers::DriverProfile& driver, bool driverLogs,
                                bool maskSecrets) {
    if (dsn.empty() || dsn.find_first_of(";{}") != std::string::npos || dsn.front() == ' ' ||
        dsn.back() == ' ')
        throw EDatabaseError(
            format("The data source name \"%s\" cannot be written in a connection string", {dsn}));
    const std::vector<Param> params = connectParams(dataSource, paramsLines);
    // The switches of the drivers' logs are the program's own unless the logs are asked for
    // (sqliteodbc takes the first pair of a name, so no other may come before its switch).
    auto logSwitch = [&](const std::string& key) { return !driverLogs && driver.isLogSwitch(key); };
    std::vector<std::string> pairs;
    // Replaced and added values. The driver stays the data source's.
    for (const auto& [key, value] : params) {
        if (sameText(key, "Driver") || value.empty() || logSwitch(key)) continue;
        const Param* stored = findParam(dataSource, key);
        if (stored == nullptr || stored->second != value)
            pairs.push_back(pair(driver, key, value, maskSecrets));
    }
    // Removed values: an empty pair, where the driver takes one as "empty".
    if (driver.readsRemovals()) {
        for (const auto& [key, value] : dataSource) {
            if (sameText(key, "Driver") || value.empty() || findParam(params, key) != nullptr ||
                logSwitch(key))
                continue;
            pairs.push_back(pair(driver, key, std::string(), maskSecrets));
        }
    }
    driver.addOwnPairs(pairs, dataSource, params, driverLogs);
    // The driver first: the driver manager then loads it without looking the data source up
    // itself (its look-ups are cached for a while, so a data source fixed after a failed connect
    // would stay "not found"); the driver still reads the data source named after it. Unbraced
    // where possible: psqlODBC keeps braces in the driver's name and then misses the driver's
    // own settings in odbcinst.ini.
    std::string out;
    if (const Param* entry = findParam(dataSource, "Driver"); entry && !entry->second.empty())
        out = pair(drivers::standard::profile(), "DRIVER", entry->second, false) + ';';
    out += "DSN=" + dsn;
    for (const std::string& p : pairs)
        out += ';' + p;
    return out;
}

} // namespace ax1
