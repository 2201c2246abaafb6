// The baselines: plain unixODBC calls, no layer of ours, each doing the least that returns every
// value of G_DATA1 whole (or runs the save's statement) on a driver.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ax1::bench {

// One plain connection (autocommit on).
class RawConnection {
public:
    explicit RawConnection(const std::string& connectionString);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    SQLHDBC handle() const { return dbc_; }
    void exec(const std::string& sql);
    long scalar(const std::string& sql); // first column of the first row as an integer

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
};

// Throws std::runtime_error with the diagnostic text unless rc passes.
SQLRETURN rawCheck(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, bool noDataOk = false);

// What a fetch saw: rows, and a checksum over every value so no work can be skipped.
struct FetchResult {
    long rows = 0;
    uint64_t checksum = 0;
    bool truncated = false; // a bound buffer was too small: the pass did not return every value
};

enum class FetchWay {
    RowGetData,  // SQLFetch, then SQLGetData for every column (texts read in pieces)
    BlockBound,  // SQL_ATTR_ROW_ARRAY_SIZE rows a call, column-wise bound buffers, native C types
    BlockAsText, // the same, every column bound as SQL_C_CHAR
    StepOnly,    // the rows stepped through in blocks with nothing bound: no value is read (a
                 // floor for any reading, and what a model that converts values only when they
                 // are shown spends on a complete open)
};
const char* fetchWayName(FetchWay w);

// Runs "SELECT * FROM G_DATA1" and reads it to the end.
FetchResult rawFetch(RawConnection& c, FetchWay way, SQLULEN arraySize = 1000);

// The save's baseline: the modify (or insert) statement of the program, prepared once, run once per
// row with its parameters bound like the program binds them, each checked for one changed row, all
// in one transaction. Rows: ORDER_NO "A%09d" for first, first + stride, ... (count of them).
void rawModifyLoop(RawConnection& c, long first, long count, const std::string& tag,
                   long stride = 1);
void rawInsertLoop(RawConnection& c, long first, long count, const std::string& tag);

} // namespace ax1::bench
