// A data source's libraries loaded ahead of its connect, on a thread of its own: the library of
// its ODBC driver, with all that library needs (psqlODBC's libpq and libpq's Kerberos, TLS and LDAP
// chain; the SQLite driver's libsqlite3), and the database's client library the native read calls.
// Loading them takes a few milliseconds (libpq's chain the most), which the window's first row
// would otherwise wait for after the window shows; made while the window is being made, the
// connect finds them loaded. Nothing connects here and nothing is reported: whatever fails (no
// such data source, a driver that is not installed) the open meets and reports as it would have.
// Private to the data layer.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace ax1 {

class DriverPreload {
public:
    // Starts loading for the data source `dsn` with the Params lines `paramsLines` (which may
    // turn the native read off).
    DriverPreload(std::string dsn, std::vector<std::string> paramsLines);
    ~DriverPreload(); // waits for the loading
    DriverPreload(const DriverPreload&) = delete;
    DriverPreload& operator=(const DriverPreload&) = delete;

    // Until the loading is over.
    void wait();

private:
    std::thread thread_;
};

} // namespace ax1
