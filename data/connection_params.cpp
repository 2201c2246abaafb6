#include "connection_params.h"

#include "text.h"

#include <odbcinst.h>

#include <algorithm>

namespace ax1 {

namespace {

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The spellings under which an ODBC data source stores its user name.
bool isUserKey(const std::string& key) {
    return sameText(key, "UID") || sameText(key, "Username") || sameText(key, "User") ||
           sameText(key, "UserName");
}

bool isPasswordKey(const std::string& key) {
    return sameText(key, "PWD") || sameText(key, "Password");
}

bool needsBraces(const std::string& value) {
    return value.find_first_of(";{} \t") != std::string::npos;
}

std::string braced(const std::string& value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}'; // a closing brace inside a braced value is doubled
    }
    return out + "}";
}

} // namespace

std::vector<Param> overlayParams(const std::vector<Param>& dataSource,
                                 const std::vector<std::string>& paramsLines) {
    std::vector<Param> result = dataSource;
    for (const std::string& line : paramsLines) {
        const size_t eq = line.find('=');
        const std::string name = trimmed(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (name.empty() || sameText(name, "PASSWORD")) continue;
        // The data source's own key of that name; "USER NAME" is what a data source calls its
        // user key (whatever spelling it uses). Any other name the data source does not hold is
        // ignored: in particular "DATABASE NAME" never touches the DSN's Database.
        auto matches = [&](const Param& p) {
            return sameText(p.first, name) || (sameText(name, "USER NAME") && isUserKey(p.first));
        };
        if (value.empty()) {
            result.erase(std::remove_if(result.begin(), result.end(), matches), result.end());
        } else {
            for (Param& p : result)
                if (matches(p)) p.second = value;
        }
    }
    return result;
}

bool holdsUserName(const std::vector<Param>& dataSource) {
    return std::any_of(dataSource.begin(), dataSource.end(),
                       [](const Param& p) { return isUserKey(p.first); });
}

std::vector<Param> connectParams(const std::vector<Param>& dataSource,
                                 const std::vector<std::string>& paramsLines) {
    std::vector<Param> result = overlayParams(dataSource, paramsLines);
    if (!holdsUserName(dataSource)) return result;
    std::string password;
    for (const std::string& line : paramsLines) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && sameText(trimmed(line.substr(0, eq)), "PASSWORD"))
            password = line.substr(eq + 1);
    }
    if (password.empty()) return result;
    bool placed = false;
    for (Param& p : result) {
        if (isPasswordKey(p.first)) {
            p.second = password;
            placed = true;
        }
    }
    if (!placed) result.emplace_back("PWD", password);
    return result;
}

std::vector<Param> dataSourceParams(const std::string& dsn) {
    std::vector<Param> params;
    if (dsn.empty()) return params;
    // User data sources shadow system ones, as the driver manager itself sees them.
    SQLSetConfigMode(ODBC_BOTH_DSN);
    static unsigned long lookups = 0;
    std::vector<char> keys(8192);
    int length = SQLGetPrivateProfileString(dsn.c_str(), nullptr, "", keys.data(),
                                            static_cast<int>(keys.size()), "odbc.ini");
    if (length <= 0) return params;
    size_t at = 0;
    while (at < static_cast<size_t>(length) && at < keys.size() && keys[at] != '\0') {
        const std::string key(keys.data() + at);
        at += key.size() + 1;
        // unixODBC caches entry look-ups for about 20 seconds, keyed by section, entry and
        // default value but not by the file in force, so a configuration changed meanwhile (or
        // another ODBCINI) would read stale values. A default of its own for each call never
        // matches a cached entry.
        const std::string unique = "\x01ax1-" + std::to_string(++lookups);
        std::vector<char> value(4096);
        const int n =
            SQLGetPrivateProfileString(dsn.c_str(), key.c_str(), unique.c_str(), value.data(),
                                       static_cast<int>(value.size()), "odbc.ini");
        std::string text = n > 0 ? std::string(value.data()) : std::string();
        if (text == unique) text.clear();
        params.emplace_back(key, std::move(text));
    }
    return params;
}

std::string connectionString(const std::vector<Param>& params, bool maskSecrets) {
    std::string out;
    for (const auto& [key, value] : params) {
        if (value.empty()) continue; // lines with an empty value are not sent
        if (!out.empty()) out += ';';
        if (sameText(key, "Driver")) {
            out += "DRIVER=" + braced(value);
            continue;
        }
        out += key + '=';
        if (maskSecrets && isPasswordKey(key))
            out += "***";
        else
            out += needsBraces(value) ? braced(value) : value;
    }
    return out;
}

} // namespace ax1
