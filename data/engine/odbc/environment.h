// The ODBC environment of the process. Private to the data layer.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace ax1::odbc {

// Made once per process on first use (ODBC 3 behaviour, no pooling). A failure to make it throws
// EDBEngineError naming the engine and the code; the next use tries again.
class Environment {
public:
    static Environment& instance();
    SQLHENV handle() const { return env_; }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    Environment();
    ~Environment();
    SQLHENV env_ = SQL_NULL_HENV;
};

} // namespace ax1::odbc
