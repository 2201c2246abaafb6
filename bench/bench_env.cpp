/*
 * Gives the benchmarks a private ODBC configuration and the text formatting of their results. An
 * OdbcSetup makes a temporary folder, writes the driver list there and points the process's
 * environment at it, so it has to exist before the first ODBC connection. From then on a Target is
 * turned into key and value pairs, which become either a section of odbc.ini (useTarget) or a
 * connection string that needs no data source. The remaining functions reduce timing samples to
 * medians and ranges and lay them out as aligned tables, with an optional summary file beside
 * them.
 */
#include "bench_env.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace ax1::bench {

const char* driverName(Driver d) {
    return d == Driver::SQLite ? "SQLite" : "PostgreSQL";
}

namespace {

// Takes the first folder that has the file. Otherwise the bare name goes into odbcinst.ini, which
// leaves the search to the dynamic loader.
std::string driverLibrary(const char* file) {
    std::error_code ec;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc",
                            "/usr/lib/odbc", "/usr/lib64/odbc", "/usr/local/lib/odbc"}) {
        const fs::path p = fs::path(dir) / file;
        if (fs::exists(p, ec)) return p.string();
    }
    return file;
}

// Splits each item at its first '=', so a value may itself contain one; an item without '=' is
// dropped. "StepAPI=1;JournalMode=WAL" gives two pairs.
std::vector<std::pair<std::string, std::string>> splitOptions(const std::string& options) {
    std::vector<std::pair<std::string, std::string>> out;
    std::stringstream in(options);
    std::string item;
    while (std::getline(in, item, ';')) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos) out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    return out;
}

} // namespace

OdbcSetup::OdbcSetup(std::string pgHost, std::string pgPort)
    : pgHost_(std::move(pgHost)), pgPort_(std::move(pgPort)) {
    std::string templ = (fs::temp_directory_path() / "ax1-bench-odbc-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    dir_ = templ;
    std::ofstream(dir_ / "odbcinst.ini")
        << "[SQLite3]\nDriver=" << driverLibrary("libsqlite3odbc.so")
        << "\n\n[PostgreSQL Unicode]\nDriver=" << driverLibrary("psqlodbcw.so") << "\n";
    std::ofstream(dir_ / "odbc.ini").flush();
    // Both variables hold for the whole process and are inherited by child processes started
    // later, which therefore see the same data sources.
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ / "odbc.ini").c_str(), 1);
}

OdbcSetup::~OdbcSetup() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Both ways of connecting are built from this list, so a data source and a raw connection to the
// same target get the same settings.
std::vector<std::pair<std::string, std::string>> OdbcSetup::entries(const Target& t) const {
    std::vector<std::pair<std::string, std::string>> e;
    if (t.driver == Driver::SQLite) {
        e = {{"Driver", "SQLite3"}, {"Database", t.location}, {"Timeout", "2000"}};
    } else {
        e = {{"Driver", "PostgreSQL Unicode"},
             {"Servername", pgHost_},
             {"Port", pgPort_},
             {"Username", "postgres"},
             {"Database", "postgres"},
             {"BoolsAsChar", "0"},
             {"ConnSettings", "SET search_path TO " + t.location}};
    }
    for (auto& kv : splitOptions(t.options))
        e.push_back(std::move(kv));
    return e;
}

void OdbcSetup::useTarget(const Target& t) {
    std::string body;
    for (const auto& [k, v] : entries(t))
        body += k + "=" + v + "\n";
    // Equal settings reuse their section, so a numbered name never changes its meaning: targets A,
    // B, A give AX1_1, AX1_2, AX1_1. Only [AX1] is rewritten to follow the latest target.
    auto own = std::find_if(sections_.begin(), sections_.end(),
                            [&](const auto& s) { return s.second == body; });
    if (own == sections_.end())
        own = sections_.insert(sections_.end(),
                               {"AX1_" + std::to_string(sections_.size() + 1), body});
    current_ = own->first;
    std::ofstream out(dir_ / "odbc.ini", std::ios::trunc);
    out << "[AX1]\n" << body;
    for (const auto& [name, entries] : sections_)
        out << "\n[" << name << "]\n" << entries;
}

std::string OdbcSetup::connectionString(const Target& t) const {
    std::string s;
    for (const auto& [k, v] : entries(t)) {
        const std::string key = k == "Driver" ? "DRIVER" : k;
        // Braces keep a semicolon inside a value from ending it, as in several ConnSettings
        // statements.
        s += key + "=" + (k == "Driver" || v.find(';') != std::string::npos ? "{" + v + "}" : v) +
             ";";
    }
    return s;
}

// Takes a copy because it sorts. An even count averages the middle two: 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Samples stay in their own unit until here: 0.010, 0.011 and 0.012 s with scale 1e3 and one
// decimal print as "11.0 ms [10.0–12.0]".
std::string figure(const std::vector<double>& v, double scale, int decimals, const char* unit) {
    if (v.empty()) return "-";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return fixed(median(v) * scale, decimals) + " " + unit + " [" + fixed(*lo * scale, decimals) +
           "–" + fixed(*hi * scale, decimals) + "]";
}

void summary(const std::string& key, const std::string& driver, const std::string& cell,
             const std::string& target, bool over) {
    const char* file = std::getenv("AX1_BENCH_SUMMARY");
    if (file == nullptr || *file == '\0') return;
    // Appending lets successive calls and runs collect in one file, one tab-separated line each.
    std::ofstream(file, std::ios::app) << key << '\t' << driver << '\t' << cell << '\t' << target
                                       << '\t' << (over ? "OVER" : "") << '\n';
}

void Table::print() const {
    std::vector<size_t> width(header_.size(), 0);
    auto measure = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size() && i < width.size(); ++i) {
            // Display width: count code points, not bytes.
            size_t w = 0;
            // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the three-byte
            // "–" counts as one.
            for (unsigned char c : row[i])
                w += (c & 0xC0) != 0x80;
            width[i] = std::max(width[i], w);
        }
    };
    measure(header_);
    for (const auto& r : rows_)
        measure(r);
    auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            size_t w = 0;
            for (unsigned char c : row[i])
                w += (c & 0xC0) != 0x80;
            line += row[i];
            // The last cell gets no padding, which avoids trailing blanks. The widths were
            // measured over these same rows, so the unsigned subtraction does not wrap.
            if (i + 1 < row.size()) line += std::string(width[i] - w + 2, ' ');
        }
        std::cout << line << "\n";
    };
    print(header_);
    std::string rule;
    for (size_t i = 0; i < width.size(); ++i)
        rule += std::string(width[i], '-') + (i + 1 < width.size() ? "  " : "");
    std::cout << rule << "\n";
    for (const auto& r : rows_)
        print(r);
    std::cout << std::endl;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Compares the unrounded ratio, so 1.104 against 1.1 prints "1.10 OVER".
std::string verdict(double ratio, double limit) {
    return fixed(ratio, 2) + (ratio <= limit ? " ok" : " OVER");
}

} // namespace ax1::bench
