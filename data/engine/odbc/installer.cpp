/*
 * Reads unixODBC's configuration by listing a section's keys and then looking up each value
 * through profileString, which tells a missing entry from an empty one.
 */
#include "data/engine/odbc/installer.h"

#include <odbcinst.h>

#include <atomic>

namespace ax1::odbc {

std::optional<std::string> profileString(const std::string& section, const char* key,
                                         const char* file) {
    static std::atomic<unsigned long> lookups{0};
    const std::string none = "\x01ax1-" + std::to_string(++lookups);
    std::vector<char> value(4096);
    const int n = SQLGetPrivateProfileString(section.c_str(), key, none.c_str(), value.data(),
                                             static_cast<int>(value.size()), file);
    if (n < 0) return std::nullopt;
    std::string text(value.data());
    // Getting the default back, "\x01ax1-1" on the first call, means the entry is absent; an entry
    // stored empty returns "" instead.
    if (text == none) return std::nullopt;
    return text;
}

std::vector<Param> dataSourceParams(const std::string& dsn) {
    std::vector<Param> params;
    if (dsn.empty()) return params;
    SQLSetConfigMode(ODBC_BOTH_DSN);
    std::vector<char> keys(8192);
    const int length = SQLGetPrivateProfileString(dsn.c_str(), nullptr, "", keys.data(),
                                                  static_cast<int>(keys.size()), "odbc.ini");
    if (length <= 0) return params;
    size_t at = 0;
    // A null key returns the names, each ended by a NUL: for "Driver\0Port\0\0", at goes 0, 7, 12
    // and stops at the empty name.
    while (at < static_cast<size_t>(length) && at < keys.size() && keys[at] != '\0') {
        const std::string key(keys.data() + at);
        at += key.size() + 1;
        // An entry gone since the listing keeps its place with an empty value.
        params.emplace_back(key, profileString(dsn, key.c_str(), "odbc.ini").value_or(""));
    }
    return params;
}

std::string driverLibrary(const std::string& driverEntry) {
    if (driverEntry.empty() || driverEntry.find('/') != std::string::npos) return driverEntry;
    return profileString(driverEntry, "Driver", "odbcinst.ini").value_or("");
}

} // namespace ax1::odbc
