/*
 * Builds connection string pairs, with braces only where a value needs them, and takes the login
 * wait from the data source before the base profile's.
 */
#include "data/drivers/standard.h"

#include "data/connect/param_list.h"
#include "data/engine/odbc/connection_string_syntax.h"

namespace ax1::drivers::standard {

namespace {

class Standard final : public DriverProfile {
public:
    std::string pair(const std::string& key, const std::string& value,
                     const std::string& shown) const override {
        // Blanks inside a value need no braces; at its ends a parser may drop them.
        const bool outerBlank = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                                   value.back() == ' ' || value.back() == '\t');
        const bool needsBraces = value.find_first_of(";{}") != std::string::npos || outerBlank;
        // The test reads `value` but the braces go round `shown`, so a `shown` that differs is
        // still braced when the real value, say a;b, needs it.
        return key + '=' + (needsBraces ? odbc::braced(shown) : shown);
    }

    unsigned loginTimeout(const std::vector<Param>& dataSource) const override {
        // An entry that yields no number counts as a missing one: both fall through to the base's
        // wait.
        if (const Param* timeout = findParam(dataSource, "LoginTimeout"))
            if (const auto n = leadingNumber(timeout->second)) return *n;
        return DriverProfile::loginTimeout(dataSource);
    }
};

} // namespace

const DriverProfile& profile() {
    static const Standard standard;
    return standard;
}

} // namespace ax1::drivers::standard
