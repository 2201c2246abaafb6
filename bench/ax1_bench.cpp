// The benchmarks of the record editor's data layer. Each scenario runs our code and its baseline
// in this one process, alternately, and prints the ratio of their medians: these machines are
// noisy, so only a ratio taken side by side means anything. Figures are printed, never asserted.
//
//   ax1_bench --data DIR --pg-host HOST --pg-port PORT [--quick] [--qt-bench FILE]
//             [--only open|save|ops|find]...
//
// DIR holds the SQLite files g_0.db, g_1e3.db, g_1e4.db, g_1e5.db, g_1e6.db; the PostgreSQL
// server the schemas b_1e3 ... b_1e6 (bench/make-data makes both).
#include "bench_env.h"
#include "raw_odbc.h"

#include "data/connect/database.h"
#include "data/fields/fields.h"
#include "data/gdata1/gdata1.h"
#include "data/rowset/query.h"
#include "data/hooks/shell_hooks.h"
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

    // The save command's steps.
    void save() {
        database.reconnectIfLost();
        database.startTransaction();
        try {
            query.applyUpdates();
            database.commit();
        } catch (...) {
            database.rollback();
            query.cancelUpdates();
            throw;
        }
        query.commitUpdates();
    }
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

// One raw way of reading the whole result: how it fetches, and over which connection options.
struct RawWay {
    FetchWay way;
    SQLULEN arraySize;
    std::string options; // extra DSN options of its connection ("" for the data source's own)
    std::string name() const {
        std::string n = fetchWayName(way);
        if (way != FetchWay::RowGetData) n += " " + std::to_string(arraySize);
        if (!options.empty()) n += " (" + options + ")";
        return n;
    }
};

// Every raw way that could be the fastest on a driver. psqlODBC reads the whole result into its own
// memory by default; with declare/fetch it reads a cursor in blocks (what the row set's
// connection asks for): both are tried, and the faster counts.
std::vector<RawWay> rawWays(Driver d) {
    std::vector<std::string> optionSets = {""};
    if (d == Driver::PostgreSQL) optionSets.push_back("UseDeclareFetch=1;Fetch=1000");
    std::vector<RawWay> ways;
    for (const std::string& opts : optionSets) {
        ways.push_back({FetchWay::RowGetData, 1, opts});
        ways.push_back({FetchWay::BlockBound, 256, opts});
        ways.push_back({FetchWay::BlockBound, 1000, opts});
        ways.push_back({FetchWay::BlockAsText, 1000, opts});
    }
    ways.push_back({FetchWay::StepOnly, 1000, ""}); // the floor: no value read
    return ways;
}

struct OpenTimes {
    double firstRows = 0; // open() back: the first rows are there to be shown
    double complete = 0;  // every row read (the record count exact)
};

OpenTimes openOnce(OdbcSetup& odbc, const Target& t, long expectRows) {
    odbc.useTarget(t);
    Editor e;
    e.database.open();
    OpenTimes r;
    const auto t0 = Clock::now();
    e.query.open();
    r.firstRows = secondsSince(t0);
    const long read = e.query.recordCount(); // waits for the rest of the read
    r.complete = secondsSince(t0);
    if (read != expectRows) throw std::runtime_error("open read " + std::to_string(read) + " rows");
    return r;
}

struct QtFigures {
    double firstRow = 0, seconds = 0;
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

double least(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void benchOpen(OdbcSetup& odbc, const Options& o) {
    std::cout
        << "== open: Query1 open of \"SELECT * FROM G_DATA1\" vs every raw ODBC fetch and "
           "the QSqlTableModel peer, all taking turns in each round (best of the rounds) ==\n";
    Table ways({"driver", "rows", "raw way", "best", "values"});
    Table t({"driver", "rows", "Query1 first rows", "Query1 complete", "fastest raw (whole)",
             "ratio (<= 1.2)", "pairs: median", "no value read"});
    Table peer({"driver", "rows", "Query1 first rows", "Qt first row", "Query1 complete",
                "Qt complete", "Query1 / Qt", "Qt held B/row", "Qt peak B/row"});
    const long largest = o.quick ? 100000 : 1000000;
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        for (long rows : {100000L, 1000000L}) {
            if (rows > largest) continue;
            const Target tg = target(o, d, rows);
            const std::vector<RawWay> candidates = rawWays(d);
            std::vector<std::unique_ptr<RawConnection>> connections;
            for (const RawWay& w : candidates) {
                Target wt = tg;
                if (!w.options.empty()) wt.options += (wt.options.empty() ? "" : ";") + w.options;
                connections.push_back(std::make_unique<RawConnection>(odbc.connectionString(wt)));
            }
            const bool withPeer = rows == largest && !o.qtBench.empty();
            const int rounds = rows >= 1000000 ? 3 : 5;
            std::vector<double> first, complete, qtFirst, qtComplete;
            std::vector<std::vector<double>> raw(candidates.size());
            std::vector<bool> whole(candidates.size(), true);
            std::vector<double> pairs;
            QtFigures qtBest;
            for (int r = 0; r < rounds; ++r) {
                const OpenTimes ours = openOnce(odbc, tg, rows);
                first.push_back(ours.firstRows);
                complete.push_back(ours.complete);
                double roundBest = 1e30;
                for (size_t w = 0; w < candidates.size(); ++w) {
                    FetchResult f;
                    raw[w].push_back(timed([&] {
                        f = rawFetch(*connections[w], candidates[w].way, candidates[w].arraySize);
                    }));
                    if (f.rows != rows) throw std::runtime_error("raw fetch incomplete");
                    const bool got = !f.truncated && candidates[w].way != FetchWay::StepOnly;
                    whole[w] = whole[w] && got;
                    if (got) roundBest = std::min(roundBest, raw[w].back());
                }
                pairs.push_back(ours.complete / roundBest);
                if (withPeer) {
                    odbc.useTarget(tg);
                    const QtFigures q = runQtBench(o, d, rows);
                    qtFirst.push_back(q.firstRow);
                    qtComplete.push_back(q.seconds);
                    if (r == 0 || q.seconds < qtBest.seconds) qtBest = q;
                }
            }
            double bestRaw = 1e30, floor = 0;
            std::string bestName;
            for (size_t w = 0; w < candidates.size(); ++w) {
                const double b = least(raw[w]);
                const bool stepOnly = candidates[w].way == FetchWay::StepOnly;
                ways.add({driverName(d), sizeName(rows), candidates[w].name(), fixed(b, 3) + " s",
                          stepOnly   ? "none read"
                          : whole[w] ? "whole"
                                     : "TRUNCATED"});
                if (stepOnly)
                    floor = b;
                else if (whole[w] && b < bestRaw) {
                    bestRaw = b;
                    bestName = candidates[w].name();
                }
            }
            t.add({driverName(d), sizeName(rows), fixed(least(first) * 1e3, 1) + " ms",
                   fixed(least(complete), 3) + " s", fixed(bestRaw, 3) + " s: " + bestName,
                   verdict(least(complete) / bestRaw, 1.2), fixed(median(pairs), 2),
                   fixed(floor, 3) + " s"});
            if (withPeer)
                peer.add({driverName(d), sizeName(rows), fixed(least(first) * 1e3, 1) + " ms",
                          fixed(least(qtFirst) * 1e3, 1) + " ms", fixed(least(complete), 3) + " s",
                          fixed(least(qtComplete), 3) + " s",
                          fixed(least(complete) / least(qtComplete), 2),
                          fixed(qtBest.heldBytesPerRow, 0), fixed(qtBest.peakBytesPerRow, 0)});
        }
    }
    ways.print();
    t.print();

    // Ten odd values (long notes, other date forms) among the rows cost those values only.
    Table odd({"driver", "rows", "plain table", "with 10 odd values", "ratio (<= 1.2)"});
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        const Target plain = target(o, d, largest);
        Target withOdd = plain;
        withOdd.location = d == Driver::SQLite ? o.dataDir + "/g_" + sizeName(largest) + "_odd.db"
                                               : std::string("b_") + sizeName(largest) + "_odd";
        std::vector<double> a, b;
        for (int i = 0; i < 5; ++i) {
            a.push_back(openOnce(odbc, plain, largest).complete);
            b.push_back(openOnce(odbc, withOdd, largest).complete);
        }
        odd.add({driverName(d), sizeName(largest), fixed(least(a), 3) + " s",
                 fixed(least(b), 3) + " s", verdict(least(b) / least(a), 1.2)});
    }
    odd.print();

    if (!o.qtBench.empty()) {
        std::cout << "QSqlTableModel + QDataWidgetMapper over QODBC, same DSN, in the same rounds "
                     "(its complete open fetches every row, converting no value):\n";
        peer.print();
    }
}

// --- save -------------------------------------------------------------------------------------

// The raw loop's connection with the driver options the editor's connection adds for a save:
// psqlODBC rolls a failed statement's whole transaction back instead of wrapping every statement
// in a savepoint (a round trip each), so both sides run the same statements on the server.
Target withSaveOptions(Target t) {
    if (t.driver == Driver::PostgreSQL)
        t.options += std::string(t.options.empty() ? "" : ";") + "Protocol=7.4-1";
    return t;
}

void benchSave(OdbcSetup& odbc, const Options& o) {
    std::cout << "== save: 1e4 cached changes saved by the save command's steps vs a raw prepared "
                 "loop (best of alternating runs) ==\n";
    Table t({"driver", "changes", "save", "raw loop", "ratio (<= 1.3)", "per row (ours / raw)"});
    const long n = 10000;
    const int rounds = o.quick ? 3 : 7;
    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        const Target tg = target(o, d, n);
        odbc.useTarget(tg);
        RawConnection raw(odbc.connectionString(withSaveOptions(tg)));
        // Modifications: every row read gets new GRADE, BATCH, VOLUME and SCRIP.
        std::vector<double> ours, base;
        int tagNo = 0;
        for (int r = 0; r < rounds; ++r) {
            {
                Editor e;
                e.query.open();
                const std::string tag = "M" + std::to_string(++tagNo);
                for (long i = 0; i < n; ++i) {
                    e.query.edit();
                    e.field("GRADE").setValue(
                        std::string(i % 2 ? "冷軋鋼板鍍鋅品" : "不銹鋼圓管304L"));
                    e.field("BATCH").setValue(tag + std::to_string(i % 1000));
                    e.field("VOLUME").setValue(std::to_string(100000 + i));
                    e.field("SCRIP").setValue("Order " + std::to_string(i) + " saved by the save " +
                                              tag);
                    e.query.post();
                    e.query.next();
                }
                if (e.query.cachedChangeCount() != n)
                    throw std::runtime_error("changes not cached");
                ours.push_back(timed([&] { e.save(); }));
                const long saved =
                    raw.scalar("SELECT COUNT(*) FROM G_DATA1 WHERE BATCH LIKE '" + tag + "%'");
                if (saved != n)
                    throw std::runtime_error("save wrote " + std::to_string(saved) + " rows");
            }
            base.push_back(timed([&] { rawModifyLoop(raw, 1, n, "R" + std::to_string(++tagNo)); }));
        }
        t.add({driverName(d), "1e4 modifications", fixed(best(ours), 3) + " s",
               fixed(best(base), 3) + " s", verdict(best(ours) / best(base), 1.3),
               fixed(best(ours) / n * 1e6, 1) + " / " + fixed(best(base) / n * 1e6, 1) + " us"});

        ours.clear();
        base.clear();
        for (int r = 0; r < rounds; ++r) {
            {
                Editor e;
                e.query.open();
                for (long i = 0; i < n; ++i) {
                    e.query.append();
                    e.field("ORDER_NO").setValue("N" + std::to_string(100000000 + i));
                    e.field("GRADE").setValue(std::string("熱軋鋼板 SS400"));
                    e.field("BATCH").setValue("I" + std::to_string(100000 + i % 1000));
                    e.field("VOLUME").setValue(std::to_string(100000 + i));
                    for (const char* date : {"DATE_1", "DATE_2", "DATE_3", "DATE_4"})
                        e.field(date).setValue(TDateTime{(45000LL * 86400 + i) * 1000000});
                    e.field("ISCHANGE").setValue(false);
                    e.field("SCRIP").setValue("New order " + std::to_string(i) +
                                              " entered by the bench");
                    e.query.post();
                }
                ours.push_back(timed([&] { e.save(); }));
            }
            if (raw.scalar("SELECT COUNT(*) FROM G_DATA1") != 2 * n)
                throw std::runtime_error("insert count");
            raw.exec("DELETE FROM G_DATA1 WHERE REC_NO > " + std::to_string(n));
            base.push_back(timed([&] { rawInsertLoop(raw, 200000001, n, "I"); }));
            if (raw.scalar("SELECT COUNT(*) FROM G_DATA1") != 2 * n)
                throw std::runtime_error("insert count");
            raw.exec("DELETE FROM G_DATA1 WHERE REC_NO > " + std::to_string(n));
        }
        t.add({driverName(d), "1e4 insertions", fixed(best(ours), 3) + " s",
               fixed(best(base), 3) + " s", verdict(best(ours) / best(base), 1.3),
               fixed(best(ours) / n * 1e6, 1) + " / " + fixed(best(base) / n * 1e6, 1) + " us"});

        // 100 changed rows of the largest table: the checks and the statements find their rows
        // by the index on ORDER_NO.
        const long big = o.quick ? 100000 : 1000000;
        const Target bt = target(o, d, big);
        odbc.useTarget(bt);
        RawConnection bigRaw(odbc.connectionString(withSaveOptions(bt)));
        ours.clear();
        base.clear();
        Editor e;
        e.query.open();
        for (int r = 0; r < 3; ++r) {
            const std::string tag = "H" + std::to_string(r);
            for (int i = 0; i < 100; ++i) {
                e.query.edit();
                e.field("VOLUME").setValue(tag + std::to_string(i));
                e.query.post();
                for (int k = 0; k < big / 200; ++k)
                    e.query.next();
            }
            ours.push_back(timed([&] { e.save(); }));
            for (int k = 0; k < big; ++k)
                e.query.prior();
            base.push_back(timed([&] { rawModifyLoop(bigRaw, big / 2, 100, "B" + tag); }));
        }
        t.add(
            {driverName(d), "100 modifications, " + std::string(sizeName(big)) + " rows",
             fixed(best(ours), 3) + " s", fixed(best(base), 3) + " s",
             verdict(best(ours) / best(base), 1.3),
             fixed(best(ours) / 100 * 1e6, 1) + " / " + fixed(best(base) / 100 * 1e6, 1) + " us"});
    }
    t.print();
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
    std::cout << "== operations: cost per operation at 1e6 rows vs at 1e3 rows (both open in one "
                 "process, rounds alternating, best round) ==\n";
    Table t({"driver", "operation", "1e3 rows", "1e6 rows", "ratio (<= 1.5)"});
    const long big = o.quick ? 100000 : 1000000;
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
        std::map<std::string, double> bestSmall, bestBig;
        for (int r = 0; r < 7; ++r) {
            for (auto& [name, ns] : opsRound(small, sweep))
                bestSmall[name] = bestSmall.count(name) ? std::min(bestSmall[name], ns) : ns;
            for (auto& [name, ns] : opsRound(e.query, sweep))
                bestBig[name] = bestBig.count(name) ? std::min(bestBig[name], ns) : ns;
        }
        small.close();
        for (auto& [name, s] : bestSmall) {
            const double l = bestBig[name];
            t.add({driverName(d), name, fixed(s, 1) + " ns", fixed(l, 1) + " ns",
                   verdict(l / s, 1.5)});
        }
    }
    if (o.quick) std::cout << "(quick: the large row set has 1e5 rows)\n";
    t.print();
}

// --- find -------------------------------------------------------------------------------------

// The find of an order number as Ctrl+F and F3 run it, on the largest table: the median time of
// one find, against the 50 ms an operator may wait for it.
void benchFind(OdbcSetup& odbc, const Options& o) {
    std::cout << "== find: one find of an order number, median of 21 (limit 50 ms) ==\n";
    Table t({"driver", "rows", "find", "median", "of 50 ms"});
    const long big = o.quick ? 100000 : 1000000;
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        odbc.useTarget(target(o, d, big));
        Editor e;
        ReadingLink link(e.query);
        e.source.addLink(&link);
        e.query.open();
        if (e.query.recordCount() != big) throw std::runtime_error("find: unexpected row count");
        TField& orderNo = e.field("ORDER_NO");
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
            t.add({driverName(d), sizeName(big), name, fixed(m, 1) + " ms", verdict(m / 50, 1.0)});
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
        if (o.wants("save")) benchSave(odbc, o);
        if (o.wants("ops")) benchOps(odbc, o);
        if (o.wants("find")) benchFind(odbc, o);
    } catch (const std::exception& e) {
        std::cerr << "ax1_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
