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
#include "library_read.h"
#include "raw_odbc.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace ax1::bench;

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        uint64_t sum = 0;
        long rows = -1;
        if (mode == "sqlite-read" && argc == 3) {
            rows = sqliteReadAll(argv[2], sum);
        } else if (mode == "libpq-read" && argc == 4) {
            rows = libpqReadAll(argv[2], std::strcmp(argv[3], "single") == 0, sum);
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
