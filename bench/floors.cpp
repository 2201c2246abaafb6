// The floors the program's figures are held against, each the least a plain program does for
// the same result, on its own and with no layer of ours. The reads are meant to be launched and
// timed as whole processes (bench/launch_timer), as the program is; the save's loop times itself,
// from its first statement to its commit, as the program's save is timed from the click.
//
//   floors sqlite-read FILE                      sqlite3_step, and sqlite3_column_text of every
//                                                column of every row
//   floors libpq-read CONNINFO whole|single      every column of every row as libpq's text: the
//                                                result at once (PQexec's way) or a result a row
//   floors odbc-read CONNSTR bound|text ROWS     the raw block read through the driver: ROWS rows
//                                                a fetch into bound buffers of the columns' own
//                                                C types, or all of them as text
//   floors odbc-modify CONNSTR FIRST COUNT STRIDE TAG
//   floors odbc-insert CONNSTR FIRST COUNT TAG   the save's statement prepared once and run for
//                                                each row, each checked for one changed row, in
//                                                one transaction; prints loop_ms N
//
// Every read prints "rows N sum N" (the sum over the values keeps the loop from being cut short).
#include "raw_odbc.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace ax1::bench;

namespace {

const char* const kQuery = "SELECT * FROM G_DATA1";

long sqliteRead(const char* file, uint64_t& sum) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error(std::string("cannot open ") + file);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kQuery, -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    const int n = sqlite3_column_count(stmt);
    long rows = 0;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            const unsigned char* t = sqlite3_column_text(stmt, i);
            if (t != nullptr) sum += t[0] + static_cast<uint64_t>(sqlite3_column_bytes(stmt, i));
        }
        ++rows;
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return rows;
}

long libpqRead(const char* conninfo, bool singleRow, uint64_t& sum) {
    PGconn* conn = PQconnectdb(conninfo);
    if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
    long rows = 0;
    if (!PQsendQuery(conn, kQuery)) throw std::runtime_error(PQerrorMessage(conn));
    if (singleRow && !PQsetSingleRowMode(conn)) throw std::runtime_error("no single-row mode");
    while (PGresult* r = PQgetResult(conn)) {
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE)
            throw std::runtime_error(PQresultErrorMessage(r));
        const int nr = PQntuples(r), nf = PQnfields(r);
        for (int row = 0; row < nr; ++row, ++rows)
            for (int f = 0; f < nf; ++f)
                if (!PQgetisnull(r, row, f))
                    sum += static_cast<unsigned char>(PQgetvalue(r, row, f)[0]) +
                           static_cast<uint64_t>(PQgetlength(r, row, f));
        PQclear(r);
    }
    PQfinish(conn);
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        uint64_t sum = 0;
        long rows = -1;
        if (mode == "sqlite-read" && argc == 3) {
            rows = sqliteRead(argv[2], sum);
        } else if (mode == "libpq-read" && argc == 4) {
            rows = libpqRead(argv[2], std::strcmp(argv[3], "single") == 0, sum);
        } else if (mode == "odbc-read" && argc == 5) {
            RawConnection c(argv[2]);
            const FetchResult r = rawFetch(
                c, std::strcmp(argv[3], "text") == 0 ? FetchWay::BlockAsText : FetchWay::BlockBound,
                static_cast<SQLULEN>(std::atol(argv[4])));
            if (r.truncated) throw std::runtime_error("a value did not fit its buffer");
            rows = r.rows;
            sum = r.checksum;
        } else if ((mode == "odbc-modify" && argc == 7) || (mode == "odbc-insert" && argc == 6)) {
            RawConnection c(argv[2]);
            const long first = std::atol(argv[3]), count = std::atol(argv[4]);
            const auto t0 = std::chrono::steady_clock::now();
            if (mode == "odbc-modify")
                rawModifyLoop(c, first, count, argv[6], std::atol(argv[5]));
            else
                rawInsertLoop(c, first, count, argv[5]);
            std::printf("loop_ms %.3f\n", std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - t0)
                                              .count());
            return 0;
        } else {
            std::fprintf(stderr, "usage: floors sqlite-read FILE | libpq-read CONNINFO whole|single"
                                 " | odbc-read CONNSTR bound|text ROWS"
                                 " | odbc-modify CONNSTR FIRST COUNT STRIDE TAG"
                                 " | odbc-insert CONNSTR FIRST COUNT TAG\n");
            return 2;
        }
        std::printf("rows %ld sum %llu\n", rows, static_cast<unsigned long long>(sum));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floors: %s\n", e.what());
        return 1;
    }
    return 0;
}
