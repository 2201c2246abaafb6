/*
 * Lays a connection's Params lines over a copy of the data source's parameters, then places the
 * password in a second pass. connectParams starts from overlayParams, which skips PASSWORD lines,
 * and then reads the same lines again for the password. Lines apply in order, each to what the
 * earlier ones left.
 */
#include "data/connect/params_overlay.h"

#include "data/connect/param_list.h"
#include "data/core/text.h"
#include "data/engine/odbc/connection_string_syntax.h"

#include <algorithm>

namespace ax1 {

namespace {

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

} // namespace

std::vector<Param> overlayParams(const std::vector<Param>& dataSource,
                                 const std::vector<std::string>& paramsLines) {
    std::vector<Param> result = dataSource;
    for (const std::string& line : paramsLines) {
        const size_t eq = line.find('=');
        // Only the name is trimmed: " UID = sa" gives the name "UID" and the value " sa". A line
        // without '=' is all name with an empty value, so it removes the parameter.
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
    // Asks the stored parameters, not the overlaid ones: a "USER NAME=" line that removed the user
    // key does not hold the password back.
    if (!holdsUserName(dataSource)) return result;
    std::string password;
    for (const std::string& line : paramsLines) {
        const size_t eq = line.find('=');
        // The last PASSWORD line wins, even when it is empty.
        if (eq != std::string::npos && sameText(trimmed(line.substr(0, eq)), "PASSWORD"))
            password = line.substr(eq + 1);
    }
    if (password.empty()) return result;
    bool placed = false;
    for (Param& p : result) {
        if (odbc::isPasswordKey(p.first)) {
            p.second = password;
            placed = true;
        }
    }
    // Without a stored password key to overwrite, the password goes last, as PWD.
    if (!placed) result.emplace_back("PWD", password);
    return result;
}

} // namespace ax1
