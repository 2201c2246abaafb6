// The native read of "SELECT * FROM G_DATA1" (data/native_read.h) against the ODBC read it stands
// in for (ResultReader through the driver) and against the library alone (SQLite: step and
// column_text of every value; libpq: every value of PQexec's rows, and of single-row mode, which
// the native read uses). Each round runs all of them in turn; the medians and the ratios are
// printed, never asserted.
//
//   native_bench --data DIR --pg-host HOST --pg-port PORT [--size 1e6] [--rounds 3]
//
// DIR holds g_<size>.db, the server the schema b_<size> (bench/make-data makes both).
#include "bench_env.h"
#include "library_read.h"

#include "data/connect/native_path.h"
#include "data/engine/native/native_read.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/installer.h"
#include "data/engine/odbc/result_reader.h"
#include "data/engine/odbc/value_types_odbc.h"

#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ax1;
using namespace ax1::bench;

namespace {

const char* const kQuery = "SELECT * FROM G_DATA1";

// The kind a field takes a column of this type with (the row set's own table).
std::optional<FieldKind> kindFor(SQLSMALLINT type) {
    for (const FieldKind k : {FieldKind::Integer, FieldKind::String, FieldKind::DateTime,
                              FieldKind::Boolean, FieldKind::Memo})
        if (accepts(k, type)) return k;
    return std::nullopt;
}

// Through the driver, as the row set reads. Returns the rows read.
size_t odbcRead(const std::string& dataSource) {
    TDatabase database;
    database.setAliasName(dataSource);
    database.open();
    odbc::Statement stmt(engineConnection(database));
    (void)stmt.execDirect(kQuery);
    std::vector<ResultReader::ReadColumn> columns;
    std::vector<FieldKind> kinds;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(stmt.columnCount()); ++c) {
        const auto d = stmt.describe(c);
        if (const auto kind = kindFor(d.type)) {
            columns.push_back({c, d.type, d.size, *kind});
            kinds.push_back(*kind);
        }
    }
    RowStore rows;
    rows.reset(kinds);
    const EngineTexts texts = engineTexts(database);
    ResultReader(stmt, columns, texts.forms, texts.wide).readAll(rows);
    return rows.size();
}

// The native read, its own connection included, in blocks of 4096 rows.
size_t nativeRead(const native::Settings& settings) {
    const auto reader = native::NativeReader::create(settings);
    if (!reader->open(kQuery)) throw std::runtime_error("no native open");
    std::vector<native::ReadColumn> read;
    std::vector<FieldKind> kinds;
    for (size_t i = 0; i < reader->columns().size(); ++i)
        if (const auto kind = kindFor(reader->columns()[i].type)) {
            read.push_back({i, *kind});
            kinds.push_back(*kind);
        }
    RowStore rows;
    rows.reset(kinds);
    while (reader->readBlock(read, rows, 4096)) {
    }
    return rows.size();
}

} // namespace

int main(int argc, char** argv) {
    std::string data, pgHost = "127.0.0.1", pgPort, size = "1e6";
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--data") data = argv[i + 1];
        if (a == "--pg-host") pgHost = argv[i + 1];
        if (a == "--pg-port") pgPort = argv[i + 1];
        if (a == "--size") size = argv[i + 1];
        if (a == "--rounds") rounds = std::stoi(argv[i + 1]);
    }
    if (data.empty() || pgPort.empty()) {
        std::cerr << "usage: native_bench --data DIR --pg-host HOST --pg-port PORT [--size 1e6] "
                     "[--rounds 3]\n";
        return 2;
    }
    OdbcSetup setup(pgHost, pgPort);
    std::cout << "== native read of \"SELECT * FROM G_DATA1\" at " << size
              << " rows: vs ResultReader through the driver, vs the library alone (median of "
              << rounds << ") ==\n";
    Table t({"driver", "rows", "native", "ODBC read", "library", "library 1-row", "ODBC / native",
             "native / library (<= 1.3)"});
    for (const Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        Target target;
        target.driver = d;
        target.location = d == Driver::SQLite ? data + "/g_" + size + ".db" : "b_" + size;
        target.options = d == Driver::SQLite ? "StepAPI=1;JournalMode=WAL" : "";
        setup.useTarget(target);
        const auto settings = nativeSettingsFor(
            setup.dataSource(), odbc::dataSourceParams(setup.dataSource()), TDatabase().params());
        if (!settings) throw std::runtime_error("no native path for the benchmark's data source");
        const std::string conninfo =
            "host=" + pgHost + " port=" + pgPort +
            " dbname=postgres user=postgres options='-c search_path=" + target.location + "'";
        std::vector<double> nat, odbc, lib, lib1;
        size_t rows = 0;
        uint64_t sum = 0;
        for (int r = 0; r < rounds; ++r) {
            nat.push_back(timed([&] { rows = nativeRead(*settings); }));
            odbc.push_back(timed([&] {
                if (odbcRead(setup.dataSource()) != rows)
                    throw std::runtime_error("the reads differ in rows");
            }));
            if (d == Driver::SQLite) {
                lib.push_back(timed([&] { (void)sqliteReadAll(target.location, sum); }));
            } else {
                lib.push_back(timed([&] { (void)libpqReadAll(conninfo, false, sum); }));
                lib1.push_back(timed([&] { (void)libpqReadAll(conninfo, true, sum); }));
            }
        }
        const double n = median(nat), o = median(odbc), l = median(lib);
        t.add({driverName(d), std::to_string(rows), fixed(n, 2) + " s", fixed(o, 2) + " s",
               fixed(l, 2) + " s", lib1.empty() ? "-" : fixed(median(lib1), 2) + " s",
               fixed(o / n, 2), verdict(n / l, 1.3)});
        if (sum == 42) std::cout << ""; // the sums keep the library loops honest
    }
    t.print();
    return 0;
}
