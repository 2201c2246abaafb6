// The in-process benchmarks of the record editor's data layer (the figures an operator sees, whole
// processes and the save through the shell, are bench/open-bench's, bench/save-bench's and
// bench/start-bench's). Each scenario runs our code and its baseline in this one process, taking
// turns, and prints medians with their spread: these machines are noisy, so only a ratio taken
// side by side means anything. Figures are printed, never asserted.
//
//   ax1_bench --data DIR --pg-host HOST --pg-port PORT [--quick] [--qt-bench FILE]
//             [--only open|ops|find]...
//
// DIR holds the SQLite files g_0.db, g_1e3.db, g_1e4.db, g_1e5.db, g_1e6.db; the PostgreSQL
// server the schemas b_1e3 ... b_1e6 (bench/make-data makes both).
#include "bench_env.h"
#include "library_read.h"
#include "raw_odbc.h"

#include "data/connect/database.h"
#include "data/fields/fields.h"
#include "data/gdata1/gdata1.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/query.h"
#include "data/save/updatesql.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ax1;
using namespace ax1::bench;

namespace {

struct Options {
    std::string dataDir, pgHost = "127.0.0.1", pgPort, qtBench;
    bool quick = false;
    std::set<std::string> only;
    bool wants(const std::string& s) const { return only.empty() || only.count(s); }
};

const char* sizeName(long rows) {
    switch (rows) {
    case 0:
        return "0";
    case 1000:
        return "1e3";
    case 10000:
        return "1e4";
    case 100000:
        return "1e5";
    case 1000000:
        return "1e6";
    }
    return "?";
}

// The DSN options of the installed data sources (scripts/setup-ax1, docs/postgresql.md).
const char* kSqliteDsn = "StepAPI=1;JournalMode=WAL";
const char* kPgDsn = "";

Target target(const Options& o, Driver d, long rows, std::string options = "\x01") {
    Target t;
    t.driver = d;
    if (d == Driver::SQLite)
        t.location = o.dataDir + "/g_" + sizeName(rows) + ".db";
    else
        t.location = std::string("b_") + sizeName(rows);
    t.options = options == "\x01" ? (d == Driver::SQLite ? kSqliteDsn : kPgDsn) : options;
    return t;
}

// Database1, Query1 and UpdateSQL1 as the window makes them, on the target last used.
const OdbcSetup* odbcSetup = nullptr;

struct Editor {
    TDatabase database;
    TQuery query;
    TUpdateSQL update;
    TDataSource source;

    Editor() {
        if (odbcSetup != nullptr) database.setAliasName(odbcSetup->dataSource());
        assembleGData1(query, update);
        source.setDataSet(&query);
    }
    ~Editor() {
        query.close();
        database.close();
    }
    void setSql(const std::string& sql) {
        query.sql().clear();
        query.sql().add(sql);
    }
    TField& field(const char* name) { return *query.findField(name); }
};

// What the bound controls do on every notification: read the current row's values.
class ReadingLink : public TDataLink {
public:
    explicit ReadingLink(TQuery& q) : q_(q) {}
    void dataSetChanged() override { read(); }
    void scrolled() override { read(); }
    void recordChanged() override { read(); }
    size_t sink = 0;

private:
    void read() {
        for (int i = 0; i < static_cast<int>(q_.fields().size()); ++i)
            if (const Value* v = q_.currentValue(i)) sink += v->index();
    }
    TQuery& q_;
};

// --- open -------------------------------------------------------------------------------------

struct OpenTimes {
    double firstRows = 0; // open() back: the first rows are there to be shown
    double complete = 0;  // every row read (the record count exact)
};

// Database1's connect, Query1's open and the wait for its last row, all timed (the window's open
// connects on demand too).
OpenTimes openOnce(OdbcSetup& odbc, const Target& t, long expectRows) {
    odbc.useTarget(t);
    Editor e;
    OpenTimes r;
    const auto t0 = Clock::now();
    e.database.open();
    e.query.open();
    r.firstRows = secondsSince(t0);
    const long read = e.query.recordCount(); // waits for the rest of the read
    r.complete = secondsSince(t0);
    if (read != expectRows) throw std::runtime_error("open read " + std::to_string(read) + " rows");
    return r;
}

// The same through the driver: the native read turned off as AX1_NATIVE_READ=0 turns it off.
OpenTimes openThroughDriver(OdbcSetup& odbc, const Target& t, long expectRows) {
    setenv("AX1_NATIVE_READ", "0", 1);
    try {
        const OpenTimes r = openOnce(odbc, t, expectRows);
        unsetenv("AX1_NATIVE_READ");
        return r;
    } catch (...) {
        unsetenv("AX1_NATIVE_READ");
        throw;
    }
}

struct QtFigures {
    double firstRow = 0, fetched = 0, seconds = 0;
    double peakBytesPerRow = 0, heldBytesPerRow = 0;
    long rows = 0;
};

QtFigures runQtBench(const Options& o, Driver d, long expectRows) {
    // PostgreSQL folds the unquoted table name to lower case; Qt quotes the name it is given.
    const char* table = d == Driver::SQLite ? "G_DATA1" : "g_data1";
    FILE* p = popen(("'" + o.qtBench + "' " + table + " 2>&1").c_str(), "r");
    if (!p) throw std::runtime_error("cannot start " + o.qtBench);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    if (pclose(p) != 0) throw std::runtime_error("the QSqlTableModel run failed: " + out);
    QtFigures f;
    std::istringstream in(out);
    std::string key;
    while (in >> key) {
        if (key == "first_row")
            in >> f.firstRow;
        else if (key == "fetched")
            in >> f.fetched;
        else if (key == "seconds")
            in >> f.seconds;
        else if (key == "rows")
            in >> f.rows;
        else if (key == "peak_per_row")
            in >> f.peakBytesPerRow;
        else if (key == "held_per_row")
            in >> f.heldBytesPerRow;
    }
    if (f.rows != expectRows)
        throw std::runtime_error("the QSqlTableModel run read " + std::to_string(f.rows) + " rows");
    return f;
}

// The floors of the two read paths in this process, each from its connect to its last row: the
// library loop (the faster of its ways) and the raw ODBC block read (the faster of two ways).
struct Floors {
    std::map<std::string, std::vector<double>> times;
    void round(OdbcSetup& odbc, const Options& o, const Target& t, long rows) {
        uint64_t sum = 0;
        auto check = [&](long got, const char* what) {
            if (got != rows) throw std::runtime_error(std::string(what) + " read too few rows");
        };
        if (t.driver == Driver::SQLite) {
            times["library loop"].push_back(
                timed([&] { check(sqliteReadAll(t.location, sum), "the library loop"); }));
        } else {
            const std::string conninfo =
                "host=" + o.pgHost + " port=" + o.pgPort +
                " dbname=postgres user=postgres options='-c search_path=" + t.location + "'";
            times["library loop, one result"].push_back(
                timed([&] { check(libpqReadAll(conninfo, false, sum), "the library loop"); }));
            times["library loop, a result a row"].push_back(
                timed([&] { check(libpqReadAll(conninfo, true, sum), "the library loop"); }));
        }
        const std::vector<std::pair<std::string, std::string>> ways =
            t.driver == Driver::SQLite
                ? std::vector<std::pair<std::string, std::string>>{{"raw block read, bound", ""}}
                : std::vector<std::pair<std::string, std::string>>{
                      {"raw block read, bound", ""},
                      {"raw block read, bound, driver's cursor", "UseDeclareFetch=1;Fetch=1000"}};
        for (const auto& [name, extra] : ways) {
            Target wt = t;
            if (!extra.empty()) wt.options += (wt.options.empty() ? "" : ";") + extra;
            times[name].push_back(timed([&] {
                RawConnection c(odbc.connectionString(wt));
                const FetchResult f = rawFetch(c, FetchWay::BlockBound, 1000);
                if (f.truncated) throw std::runtime_error("the raw read cut a value");
                check(f.rows, "the raw read");
            }));
        }
        if (sum == 42) std::cout << ""; // the sums keep the loops honest
    }
    // The fastest median among the ways whose name starts with `kind`, and its name.
    std::pair<double, std::string> fastest(const std::string& kind) const {
        std::pair<double, std::string> best{0, ""};
        for (const auto& [name, v] : times)
            if (name.rfind(kind, 0) == 0 && (best.second.empty() || median(v) < best.first))
                best = {median(v), name};
        return best;
    }
};

// In this one process, the data layer alone (no shell): the whole-process figures of the open
// are bench/open-bench's. Query1's native read and its read through the driver, each against its
// own floor, and the peer, taking turns in every round.
void benchOpen(OdbcSetup& odbc, const Options& o) {
    const long rows = o.quick ? 100000 : 1000000;
    const int rounds = 5;
    std::cout << "== open, in-process (the data layer alone, no shell), warm caches, each from its "
                 "connect to its last row: Query1's open of \"SELECT * FROM G_DATA1\" at "
              << sizeName(rows) << " rows, its native read against the library loop and its read "
              << "through the driver (AX1_NATIVE_READ=0) against the raw block read; median "
                 "[lowest–highest] of "
              << rounds << " interleaved rounds ==\n";
    Table t({"driver", "Query1 first rows", "Query1 complete", "library loop", "ratio (<= 1.1)",
             "complete through ODBC", "raw block read", "ratio (<= 1.2)"});
    Table peer({"driver", "Query1 complete", "peer first row", "peer complete, every value read",
                "Query1 / peer", "peer held B/row", "peer peak B/row", "peer rows alone"});
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        const Target tg = target(o, d, rows);
        std::vector<double> first, complete, odbcComplete, qtFirst, qtComplete, qtFetched;
        Floors floors;
        QtFigures qtLast;
        for (int r = 0; r < rounds; ++r) {
            const OpenTimes ours = openOnce(odbc, tg, rows);
            first.push_back(ours.firstRows);
            complete.push_back(ours.complete);
            floors.round(odbc, o, tg, rows);
            odbcComplete.push_back(openThroughDriver(odbc, tg, rows).complete);
            if (!o.qtBench.empty()) {
                odbc.useTarget(tg);
                qtLast = runQtBench(o, d, rows);
                qtFirst.push_back(qtLast.firstRow);
                qtComplete.push_back(qtLast.seconds);
                qtFetched.push_back(qtLast.fetched);
            }
        }
        const auto [lib, libName] = floors.fastest("library loop");
        const auto [raw, rawName] = floors.fastest("raw block read");
        t.add({driverName(d), figure(first, 1e3, 1, "ms"), figure(complete, 1, 3, "s"),
               figure(floors.times[libName], 1, 3, "s"), verdict(median(complete) / lib, 1.1),
               figure(odbcComplete, 1, 3, "s"), figure(floors.times[rawName], 1, 3, "s"),
               verdict(median(odbcComplete) / raw, 1.2)});
        std::cout << driverName(d) << " floors: " << libName << ", " << rawName << "\n";
        if (!qtComplete.empty()) {
            peer.add({driverName(d), figure(complete, 1, 3, "s"), figure(qtFirst, 1e3, 1, "ms"),
                      figure(qtComplete, 1, 3, "s"),
                      fixed(median(complete) / median(qtComplete), 2),
                      fixed(qtLast.heldBytesPerRow, 0), fixed(qtLast.peakBytesPerRow, 0),
                      figure(qtFetched, 1, 3, "s")});
            summary("peer", driverName(d),
                    fixed(median(complete) / median(qtComplete), 2) + " (" +
                        fixed(median(complete), 2) + " vs " + fixed(median(qtComplete), 2) +
                        " s; the peer holds " + fixed(qtLast.heldBytesPerRow, 0) + " B a row)",
                    "—");
        }
    }
    t.print();
    if (!o.qtBench.empty()) {
        std::cout << "The peer: QSqlTableModel + QDataWidgetMapper over QODBC on the same data "
                     "source, a process of its own each round (timed inside it, from its select); "
                     "its complete open fetches every row, then reads every value of every row "
                     "through the model (QSqlTableModel::data), as its mapper reads them when each "
                     "row is shown (\"peer rows alone\": the rows fetched, no value read):\n";
        peer.print();
    }

    // Ten odd values (long notes, other date forms) among the rows cost those values only.
    Table odd({"driver", "rows", "plain table", "with 10 odd values", "ratio (<= 1.2)"});
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        const Target plain = target(o, d, rows);
        Target withOdd = plain;
        withOdd.location = d == Driver::SQLite ? o.dataDir + "/g_" + sizeName(rows) + "_odd.db"
                                               : std::string("b_") + sizeName(rows) + "_odd";
        std::vector<double> a, b;
        for (int i = 0; i < rounds; ++i) {
            a.push_back(openOnce(odbc, plain, rows).complete);
            b.push_back(openOnce(odbc, withOdd, rows).complete);
        }
        odd.add({driverName(d), sizeName(rows), figure(a, 1, 3, "s"), figure(b, 1, 3, "s"),
                 verdict(median(b) / median(a), 1.2)});
    }
    odd.print();
}

// --- operations -------------------------------------------------------------------------------

// One round of every operation on an open row set, each over `sweep` rows from its middle; the
// cost per operation in nanoseconds.
std::map<std::string, double> opsRound(TQuery& q, long sweep) {
    TField& grade = *q.findField("GRADE");
    std::map<std::string, double> ns;
    auto perOp = [](double total, long count) { return total / static_cast<double>(count) * 1e9; };
    // Append + cancel first: cancelling a new row makes the last row current; then back by two
    // sweeps, so that the other operations run over rows that exist on both sides.
    ns["append + cancel"] = perOp(timed([&] {
                                      for (long i = 0; i < sweep; ++i) {
                                          q.append();
                                          q.cancel();
                                      }
                                  }),
                                  sweep);
    for (long i = 0; i < 2 * sweep; ++i)
        q.prior();
    double next = 0, prior = 0;
    for (int r = 0; r < 20; ++r) {
        next += timed([&] {
            for (long i = 0; i < sweep; ++i)
                q.next();
        });
        prior += timed([&] {
            for (long i = 0; i < sweep; ++i)
                q.prior();
        });
    }
    ns["next"] = perOp(next, 20 * sweep);
    ns["prior"] = perOp(prior, 20 * sweep);

    // Edit + post over distinct rows (the moves between them not counted), then cancel of an
    // edit (the edit not counted); the cache is dropped afterwards.
    double editPost = 0, cancel = 0;
    for (long i = 0; i < sweep; ++i) {
        const auto t0 = Clock::now();
        q.edit();
        grade.setValue(std::string(i % 2 ? "冷軋鋼板鍍鋅品" : "不銹鋼板熱軋捲"));
        q.post();
        editPost += secondsSince(t0);
        q.next();
    }
    for (long i = 0; i < sweep; ++i) {
        q.prior();
        q.edit();
        grade.setValue(std::string("熱軋鋼板 SS400"));
        const auto t0 = Clock::now();
        q.cancel();
        cancel += secondsSince(t0);
    }
    ns["edit + post"] = perOp(editPost, sweep);
    ns["cancel (of an edit)"] = perOp(cancel, sweep);
    q.cancelUpdates(); // the current row stays where the edits began

    volatile long sink = 0;
    const long calls = 200000;
    ns["record count"] = perOp(timed([&] {
                                   for (long i = 0; i < calls; ++i)
                                       sink = sink + q.recordCount();
                               }),
                               calls);
    return ns;
}

void benchOps(OdbcSetup& odbc, const Options& o) {
    const long big = o.quick ? 100000 : 1000000;
    std::cout << "== operations, in-process: cost per operation at " << sizeName(big)
              << " rows vs at 1e3 rows (both open in one process, rounds alternating, median "
                 "[lowest–highest] of 7) ==\n";
    Table t({"driver", "operation", "1e3 rows", std::string(sizeName(big)) + " rows",
             "ratio (<= 1.5)"});
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        odbc.useTarget(target(o, d, big));
        // One connection, two row sets: the first 1e3 rows, and all of them.
        Editor e;
        TQuery small;
        for (auto& field : makeGData1Fields("Query1"))
            small.addField(std::move(field));
        small.sql().add("SELECT * FROM G_DATA1 WHERE REC_NO <= 1000");
        TDataSource smallSource;
        smallSource.setDataSet(&small);
        ReadingLink smallLink(small), bigLink(e.query);
        smallSource.addLink(&smallLink);
        e.source.addLink(&bigLink);
        small.open();
        e.query.open();
        if (small.recordCount() != 1000 || e.query.recordCount() != big)
            throw std::runtime_error("operations: unexpected row counts");
        const long sweep = 500;
        std::map<std::string, std::vector<double>> atSmall, atBig;
        for (int r = 0; r < 7; ++r) {
            for (auto& [name, ns] : opsRound(small, sweep))
                atSmall[name].push_back(ns);
            for (auto& [name, ns] : opsRound(e.query, sweep))
                atBig[name].push_back(ns);
        }
        small.close();
        double lo = 1e30, hi = 0;
        for (auto& [name, s] : atSmall) {
            const std::vector<double>& l = atBig[name];
            const double r = median(l) / median(s);
            lo = std::min(lo, r);
            hi = std::max(hi, r);
            t.add({driverName(d), name, figure(s, 1, 1, "ns"), figure(l, 1, 1, "ns"),
                   verdict(r, 1.5)});
        }
        summary("ops", driverName(d), fixed(lo, 2) + "–" + fixed(hi, 2), "≤ 1.5", hi > 1.5);
    }
    t.print();
}

// --- find -------------------------------------------------------------------------------------

// The find of an order number as Ctrl+F and F3 run it, on the largest table: the median time of
// one find, against the 50 ms an operator may wait for it.
void benchFind(OdbcSetup& odbc, const Options& o) {
    std::cout << "== find: one find of an order number, median of 21 (limit 50 ms) ==\n";
    Table t({"driver", "rows", "find", "median [lowest–highest]", "of 50 ms"});
    const long big = o.quick ? 100000 : 1000000;
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        odbc.useTarget(target(o, d, big));
        Editor e;
        ReadingLink link(e.query);
        e.source.addLink(&link);
        e.query.open();
        if (e.query.recordCount() != big) throw std::runtime_error("find: unexpected row count");
        TField& orderNo = e.field("ORDER_NO");
        double lo = 1e30, hi = 0;
        const auto measure = [&](const char* name, auto&& prepare, std::string_view text,
                                 bool afterCurrent, bool equalFirst, bool expectFound) {
            std::vector<double> ms;
            for (int r = 0; r < 21; ++r) {
                prepare();
                bool found = false;
                ms.push_back(1e3 * timed([&] {
                                 found =
                                     findOrderNo(e.query, orderNo, text, afterCurrent, equalFirst);
                             }));
                if (found != expectFound) throw std::runtime_error(std::string("find: ") + name);
            }
            const double m = median(ms);
            lo = std::min(lo, m);
            hi = std::max(hi, m);
            t.add(
                {driverName(d), sizeName(big), name, figure(ms, 1, 1, "ms"), verdict(m / 50, 1.0)});
        };
        const auto toMiddle = [&] {
            e.query.first();
            for (long i = 0; i < 10; ++i)
                e.query.next();
        };
        // Order numbers run A000000001 upwards: one just before the current row is found after
        // wrapping over all the others; a text no row has is looked for in every row.
        measure("no match", toMiddle, "Z", false, true, false);
        measure("equal, after wrapping", toMiddle, "A000000005", false, true, true);
        measure("starts with (F3)", toMiddle, "a0000000", true, false, true);
        // With changes in the cache: 100 rows edited, one of them given the text looked for.
        for (long i = 0; i < 100; ++i) {
            e.query.edit();
            e.field("GRADE").setValue(std::string("changed"));
            e.query.next();
        }
        e.query.edit();
        orderNo.setValue(std::string("X1"));
        e.query.post();
        measure("equal, 100 cached changes", toMiddle, "x1", false, true, true);
        e.query.cancelUpdates();
        const int decimals = hi < 10 ? 1 : 0;
        summary("find", driverName(d), fixed(lo, decimals) + "–" + fixed(hi, decimals) + " ms",
                "≤ 50 ms", hi > 50);
    }
    if (o.quick) std::cout << "(quick: 1e5 rows)\n";
    t.print();
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
                return argv[++i];
            };
            if (a == "--data")
                o.dataDir = value();
            else if (a == "--pg-host")
                o.pgHost = value();
            else if (a == "--pg-port")
                o.pgPort = value();
            else if (a == "--qt-bench")
                o.qtBench = value();
            else if (a == "--quick")
                o.quick = true;
            else if (a == "--only")
                o.only.insert(value());
            else
                throw std::runtime_error("unknown argument " + a);
        }
        OdbcSetup odbc(o.pgHost, o.pgPort);
        odbcSetup = &odbc;
        // A failed save reports its error and ends with a silent abort: print the report.
        setApplicationErrorReport(
            [](const std::exception& e) { std::cerr << "ax1_bench: " << e.what() << "\n"; });
        if (o.dataDir.empty() || o.pgPort.empty())
            throw std::runtime_error("usage: ax1_bench --data DIR --pg-host HOST --pg-port PORT");
        if (o.wants("open")) benchOpen(odbc, o);
        if (o.wants("ops")) benchOps(odbc, o);
        if (o.wants("find")) benchFind(odbc, o);
    } catch (const std::exception& e) {
        std::cerr << "ax1_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
