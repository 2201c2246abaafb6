// The benchmarks of the record editor's data layer. Each scenario runs our code and its baseline
// in this one process, alternately, and prints the ratio of their medians: these machines are
// noisy, so only a ratio taken side by side means anything. Figures are printed, never asserted.
//
//   ax1_bench --data DIR --pg-host HOST --pg-port PORT [--quick] [--qt-bench FILE]
//             [--only open|memory|save|ops|find]...
//
// DIR holds the SQLite files g_0.db, g_1e3.db, g_1e4.db, g_1e5.db, g_1e6.db; the PostgreSQL
// server the schemas b_1e3 ... b_1e6 (bench/make-data makes both).
#include "bench_env.h"
#include "raw_odbc.h"

#include "data/database.h"
#include "data/fields.h"
#include "data/gdata1.h"
#include "data/query.h"
#include "data/updatesql.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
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

// Database1, Query1 and UpdateSQL1 as the window makes them.
struct Editor {
    TDatabase database;
    TQuery query;
    TUpdateSQL update;
    TDataSource source;

    Editor() {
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

struct RawChoice {
    FetchWay way;
    SQLULEN arraySize;
};

// The fastest raw way that returns every value whole on this target, tried on the 1e5 table.
RawChoice fastestRaw(OdbcSetup& odbc, const Options& o, Driver d, Table& report) {
    RawConnection c(odbc.connectionString(target(o, d, 100000)));
    std::vector<RawChoice> ways = {{FetchWay::RowGetData, 1},     {FetchWay::BlockBound, 256},
                                   {FetchWay::BlockBound, 1000},  {FetchWay::BlockAsText, 256},
                                   {FetchWay::BlockAsText, 1000}, {FetchWay::StepOnly, 1000}};
    RawChoice best = ways[0];
    double bestTime = 1e30;
    for (const RawChoice& w : ways) {
        std::vector<double> times;
        bool whole = true;
        for (int i = 0; i < 3; ++i) {
            FetchResult r;
            times.push_back(timed([&] { r = rawFetch(c, w.way, w.arraySize); }));
            whole = whole && !r.truncated && r.rows == 100000;
        }
        const double t = median(times);
        report.add({driverName(d),
                    std::string(fetchWayName(w.way)) +
                        (w.way == FetchWay::RowGetData
                             ? ""
                             : ", " + std::to_string(w.arraySize) + " rows a call"),
                    fixed(t * 1e3, 1) + " ms",
                    w.way == FetchWay::StepOnly ? "none read"
                    : whole                     ? "whole"
                                                : "TRUNCATED"});
        if (whole && t < bestTime) {
            bestTime = t;
            best = w;
        }
    }
    return best;
}

double openOnce(OdbcSetup& odbc, const Target& t, long expectRows) {
    odbc.useTarget(t);
    Editor e;
    e.database.open();
    const double s = timed([&] { e.query.open(); });
    if (e.query.recordCount() != expectRows)
        throw std::runtime_error("open read " + std::to_string(e.query.recordCount()) + " rows");
    return s;
}

struct QtFigures {
    double seconds = 0;
    double peakBytesPerRow = 0, heldBytesPerRow = 0;
    long rows = 0;
};

std::optional<QtFigures> runQtBench(const Options& o, Driver d) {
    if (o.qtBench.empty()) return std::nullopt;
    // PostgreSQL folds the unquoted table name to lower case; Qt quotes the name it is given.
    const char* table = d == Driver::SQLite ? "G_DATA1" : "g_data1";
    FILE* p = popen(("'" + o.qtBench + "' " + table + " 2>/dev/null").c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    if (pclose(p) != 0) {
        std::cout << "  (QSqlTableModel run failed: " << out << ")\n";
        return std::nullopt;
    }
    QtFigures f;
    std::istringstream in(out);
    std::string key;
    while (in >> key) {
        if (key == "seconds")
            in >> f.seconds;
        else if (key == "rows")
            in >> f.rows;
        else if (key == "peak_per_row")
            in >> f.peakBytesPerRow;
        else if (key == "held_per_row")
            in >> f.heldBytesPerRow;
    }
    return f;
}

std::map<std::pair<Driver, long>, double> bestOpen, bestRaw;

void benchOpen(OdbcSetup& odbc, const Options& o) {
    std::cout
        << "== open: Query1 open of \"SELECT * FROM G_DATA1\" vs the fastest raw ODBC fetch ==\n";
    Table ways({"driver", "raw way (1e5 rows)", "median", "values"});
    Table t({"driver", "rows", "Query1 open", "raw fetch", "ratio (<= 1.2)", "pairs: median",
             "raw way"});
    std::vector<std::vector<std::string>> qtRows;
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        const RawChoice raw = fastestRaw(odbc, o, d, ways);
        for (long rows : {100000L, 1000000L}) {
            if (o.quick && rows > 100000) continue;
            const Target tg = target(o, d, rows);
            const int rounds = rows >= 1000000 ? 5 : 9;
            std::vector<double> ours, base, pairs;
            RawConnection c(odbc.connectionString(tg));
            for (int i = 0; i < rounds; ++i) {
                ours.push_back(openOnce(odbc, tg, rows));
                FetchResult r;
                base.push_back(timed([&] { r = rawFetch(c, raw.way, raw.arraySize); }));
                if (r.rows != rows || r.truncated) throw std::runtime_error("raw fetch incomplete");
                pairs.push_back(ours.back() / base.back());
            }
            const double best = *std::min_element(ours.begin(), ours.end());
            const double bestBase = *std::min_element(base.begin(), base.end());
            bestOpen[{d, rows}] = best;
            bestRaw[{d, rows}] = bestBase;
            t.add(
                {driverName(d), sizeName(rows), fixed(best, 3) + " s", fixed(bestBase, 3) + " s",
                 verdict(best / bestBase, 1.2), fixed(median(pairs), 2),
                 std::string(fetchWayName(raw.way)) +
                     (raw.way == FetchWay::RowGetData ? "" : " " + std::to_string(raw.arraySize))});
            if (rows == (o.quick ? 100000 : 1000000) && !o.qtBench.empty()) {
                odbc.useTarget(tg);
                std::vector<double> qtTimes;
                std::optional<QtFigures> qt;
                for (int i = 0; i < 3; ++i) {
                    if (auto f = runQtBench(o, d)) {
                        qtTimes.push_back(f->seconds);
                        if (!qt || f->seconds < qt->seconds) qt = f;
                    }
                }
                if (qt) {
                    qtRows.push_back(
                        {driverName(d), sizeName(rows), fixed(best, 3) + " s",
                         fixed(qt->seconds, 3) + " s", fixed(qt->seconds / bestBase, 2),
                         verdict(best / qt->seconds, 1.0), fixed(qt->heldBytesPerRow, 0),
                         fixed(qt->peakBytesPerRow, 0), std::to_string(qt->rows)});
                }
            }
        }
    }
    ways.print();
    t.print();

    // Ten odd values (long notes, other date forms) among the rows cost those values only.
    const long big = o.quick ? 100000 : 1000000;
    Table odd({"driver", "rows", "plain table", "with 10 odd values", "ratio (<= 1.2)"});
    for (Driver d : {Driver::SQLite, Driver::PostgreSQL}) {
        const Target plain = target(o, d, big);
        Target withOdd = plain;
        withOdd.location = d == Driver::SQLite ? o.dataDir + "/g_" + sizeName(big) + "_odd.db"
                                               : std::string("b_") + sizeName(big) + "_odd";
        std::vector<double> a, b;
        for (int i = 0; i < 5; ++i) {
            a.push_back(openOnce(odbc, plain, big));
            b.push_back(openOnce(odbc, withOdd, big));
        }
        const double pa = *std::min_element(a.begin(), a.end());
        const double pb = *std::min_element(b.begin(), b.end());
        odd.add({driverName(d), sizeName(big), fixed(pa, 3) + " s", fixed(pb, 3) + " s",
                 verdict(pb / pa, 1.2)});
    }
    odd.print();

    if (!qtRows.empty()) {
        std::cout << "QSqlTableModel + QDataWidgetMapper over QODBC, complete open (exact row "
                     "count), same DSN:\n";
        Table q({"driver", "rows", "Query1 open", "Qt open", "Qt / raw", "Query1 / Qt (<= 1)",
                 "Qt held B/row", "Qt peak B/row", "Qt rows"});
        for (auto& r : qtRows)
            q.add(r);
        q.print();
    }
}

// --- memory -----------------------------------------------------------------------------------

// In a child process of its own (a clean heap): open an empty row set, then the full one.
int memoryChild(OdbcSetup& odbc, const Target& t) {
    odbc.useTarget(t);
    Editor e;
    e.database.open();
    e.setSql("SELECT * FROM G_DATA1 WHERE REC_NO < 0");
    e.query.open();
    trimHeap();
    const size_t empty = residentBytes();
    e.setSql("SELECT * FROM G_DATA1"); // closes the empty row set
    trimHeap();
    const size_t before = residentBytes();
    resetPeak();
    e.query.open();
    const size_t peak = peakResidentBytes();
    trimHeap();
    const size_t held = residentBytes();
    std::cout << "rows " << e.query.recordCount() << " empty " << empty << " before " << before
              << " peak " << peak << " held " << held << "\n";
    return 0;
}

double rawPayloadPerRow(OdbcSetup& odbc, const Target& t) {
    RawConnection c(odbc.connectionString(t));
    const std::string len =
        t.driver == Driver::SQLite ? "length(CAST(%s AS BLOB))" : "octet_length(%s)";
    auto l = [&](const char* col) {
        char buf[128];
        std::snprintf(buf, sizeof buf, len.c_str(), col);
        return std::string(buf);
    };
    // Integer 4 bytes, timestamps 8, the flag 1, texts their bytes.
    const std::string sql = "SELECT CAST(SUM(4 + 32 + 1 + " + l("ORDER_NO") + " + " + l("GRADE") +
                            " + " + l("BATCH") + " + " + l("VOLUME") + " + " + l("SCRIP") +
                            ") * 1000 / COUNT(*) AS INTEGER) FROM G_DATA1";
    return static_cast<double>(c.scalar(sql)) / 1000.0;
}

void benchMemory(OdbcSetup& odbc, const Options& o, const char* self) {
    std::cout << "== memory: resident growth of the open row set over an empty one, per row, vs "
                 "the raw payload ==\n";
    Table t({"driver", "DSN options", "rows", "payload B/row", "held B/row", "ratio (<= 1.5)",
             "peak during open B/row"});
    const long rows = o.quick ? 100000 : 1000000;
    struct Case {
        Driver d;
        std::string options;
    };
    const std::vector<Case> cases = {{Driver::SQLite, kSqliteDsn},
                                     {Driver::SQLite, "JournalMode=WAL"},
                                     {Driver::PostgreSQL, ""},
                                     {Driver::PostgreSQL, "UseDeclareFetch=1;Fetch=1000"}};
    for (const Case& c : cases) {
        const Target tg = target(o, c.d, rows, c.options);
        const double payload = rawPayloadPerRow(odbc, tg);
        std::string cmd = std::string("'") + self + "' --memory-child " +
                          (c.d == Driver::SQLite ? "sqlite" : "postgresql") + " '" + tg.location +
                          "' '" + (c.options.empty() ? "-" : c.options) + "' --pg-host " +
                          o.pgHost + " --pg-port " + o.pgPort;
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        if (pclose(p) != 0) throw std::runtime_error("memory child failed: " + out);
        std::istringstream in(out);
        std::map<std::string, double> v;
        std::string k;
        double x;
        while (in >> k >> x)
            v[k] = x;
        const double n = v["rows"];
        const double held = (v["held"] - v["empty"]) / n;
        const double peak = (v["peak"] - v["before"]) / n;
        t.add({driverName(c.d), c.options.empty() ? "(default)" : c.options,
               sizeName(static_cast<long>(n)), fixed(payload, 1), fixed(held, 1),
               verdict(held / payload, 1.5), fixed(peak, 0)});
    }
    t.print();
}

// --- save -------------------------------------------------------------------------------------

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
        RawConnection raw(odbc.connectionString(tg));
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
        RawConnection bigRaw(odbc.connectionString(bt));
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
    std::optional<std::pair<std::string, Target>> child;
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
            else if (a == "--memory-child") {
                Target t;
                t.driver = value() == "sqlite" ? Driver::SQLite : Driver::PostgreSQL;
                t.location = value();
                t.options = value();
                if (t.options == "-") t.options.clear();
                child = {{"memory", t}};
            } else
                throw std::runtime_error("unknown argument " + a);
        }
        OdbcSetup odbc(o.pgHost, o.pgPort);
        if (child) return memoryChild(odbc, child->second);
        if (o.dataDir.empty() || o.pgPort.empty())
            throw std::runtime_error("usage: ax1_bench --data DIR --pg-host HOST --pg-port PORT");
        if (o.wants("open")) benchOpen(odbc, o);
        if (o.wants("memory")) benchMemory(odbc, o, argv[0]);
        if (o.wants("save")) benchSave(odbc, o);
        if (o.wants("ops")) benchOps(odbc, o);
        if (o.wants("find")) benchFind(odbc, o);
    } catch (const std::exception& e) {
        std::cerr << "ax1_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
