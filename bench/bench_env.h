// What every benchmark needs around the code it measures: a private ODBC configuration with the
// data source "AX1", clocks, resident memory figures, and the table of results.
#pragma once

#include "process_memory.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ax1::bench {

// The two drivers, and one DSN option set of a driver.
enum class Driver { SQLite, PostgreSQL };
const char* driverName(Driver d);

struct Target {
    Driver driver = Driver::SQLite;
    std::string location; // SQLite: the database file; PostgreSQL: the schema
    std::string options;  // extra DSN keys, "Key=Value;Key=Value"
};

// A private ODBC configuration for this process: ODBCSYSINI names a temporary folder holding the
// drivers "SQLite3" and "PostgreSQL Unicode", ODBCINI an odbc.ini in it. Made before the first
// ODBC call (the driver manager reads ODBCSYSINI once).
class OdbcSetup {
public:
    OdbcSetup(std::string pgHost, std::string pgPort);
    ~OdbcSetup();
    // Points the data source "AX1" at a target (the file is read again by every connect), and
    // gives the target a data source of its own that never changes, whose name dataSource()
    // returns: unixODBC caches the entries it reads for some 20 seconds, keyed by the data
    // source's name, so a driver connecting to "AX1" right after it changed would still see the
    // former target (the editor reads its entries past that cache).
    void useTarget(const Target& t);
    const std::string& dataSource() const { return current_; }
    // A DSN-less connection string for the same target.
    std::string connectionString(const Target& t) const;

private:
    std::vector<std::pair<std::string, std::string>> entries(const Target& t) const;
    std::filesystem::path dir_;
    std::string pgHost_, pgPort_;
    std::vector<std::pair<std::string, std::string>> sections_; // name, its entries as written
    std::string current_ = "AX1";
};

using Clock = std::chrono::steady_clock;
inline double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}
template <typename F> double timed(F&& f) {
    const auto t0 = Clock::now();
    f();
    return secondsSince(t0);
}
double median(std::vector<double> v);
// "median unit [lowest–highest]" of figures in seconds, shown times `scale` (1e3: ms).
std::string figure(const std::vector<double>& v, double scale, int decimals, const char* unit);

// One cell of the README's table for scripts/bench to gather (the file AX1_BENCH_SUMMARY names;
// nothing when it is unset): the row's key, the driver, the cell, the target, and whether the
// target does not hold.
void summary(const std::string& key, const std::string& driver, const std::string& cell,
             const std::string& target, bool over = false);

// Prints aligned rows: a header, then rows of cells.
class Table {
public:
    explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print() const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

std::string fixed(double v, int decimals);
// "0.93 ok" or "1.41 OVER" against a limit (a ratio at or under the limit holds).
std::string verdict(double ratio, double limit);

} // namespace ax1::bench
