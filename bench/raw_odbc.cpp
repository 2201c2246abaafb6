/*
 * Reads and writes the table G_DATA1 through bare ODBC calls, giving baselines for the row set's
 * fetch and save. A fetch executes one SELECT, asks the driver for the column types, then pulls
 * the rows in the chosen way and folds the values read into a checksum, so that reading them has a
 * visible result. A write loop prepares one statement, binds a single row of buffers to it and
 * refills those buffers before each execution, with the whole loop in one transaction. ODBC
 * failures that are checked become exceptions carrying the driver's diagnostics, and statement
 * handles are freed by scope, so an exception leaves none open.
 */
#include "raw_odbc.h"

#include "data/gdata1/gdata1.h"
#include "data/save/updatesql.h"

#include <cstring>
#include <stdexcept>

namespace ax1::bench {

// Passes a good return code through so that callers can still tell SQL_NO_DATA from success. Type
// and h must name the handle the failed call worked on, since its diagnostics hang there, and they
// must be read before another ODBC call on that handle replaces them.
SQLRETURN rawCheck(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, bool noDataOk) {
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || (noDataOk && rc == SQL_NO_DATA))
        return rc;
    std::string message = "ODBC call failed (" + std::to_string(rc) + ")";
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT len = 0;
    // Diagnostic records count from 1; the loop ends at the first number without one. Each record
    // adds a line with its five-character state and its text.
    for (SQLSMALLINT i = 1;
         SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len) == SQL_SUCCESS; ++i)
        message += std::string("\n") + reinterpret_cast<char*>(state) + " " +
                   reinterpret_cast<char*>(text);
    throw std::runtime_error(message);
}

namespace {

// A statement handle that goes with its scope.
struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    // A failed allocation is reported through the connection, because there is no statement handle
    // yet to hold the diagnostics.
    explicit Stmt(SQLHDBC dbc) {
        rawCheck(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc);
    }
    ~Stmt() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    // A copy would free the same handle twice.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    SQLRETURN check(SQLRETURN rc, bool noDataOk = false) const {
        return rawCheck(rc, SQL_HANDLE_STMT, h, noDataOk);
    }
};

// Depends on order: the same values mixed in another sequence give another sum. The product wraps
// modulo 2^64, which is well defined for unsigned numbers.
uint64_t mix(uint64_t sum, uint64_t v) {
    return (sum ^ v) * 1099511628211ull;
}

uint64_t mixBytes(uint64_t sum, const char* p, size_t n) {
    // Touches the text's length and its first and last byte: every value is there to be read,
    // without turning the baseline into a hashing benchmark.
    sum = mix(sum, n);
    // An empty text has no first or last byte, so only its length counts. For "A000000042" the
    // second value mixed is 65 * 31 + 50 = 2065; a change in the middle of a text does not alter
    // the sum.
    if (n)
        sum =
            mix(sum, static_cast<unsigned char>(p[0]) * 31u + static_cast<unsigned char>(p[n - 1]));
    return sum;
}

// Folds the parts into one number, each factor larger than the highest value of the part added
// after it: 13 for months up to 12, 32 for days up to 31. The fraction is in nanoseconds.
uint64_t mixTimestamp(uint64_t sum, const SQL_TIMESTAMP_STRUCT& t) {
    return mix(sum,
               ((((static_cast<uint64_t>(t.year) * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 60 +
                t.minute) *
                       60 +
                   t.second + t.fraction);
}

enum class Kind { Integer, Text, Timestamp, Bit };

// The size is the one the driver reports, in characters for a text column; only the block fetch
// uses it, to choose a buffer width.
struct ColumnInfo {
    Kind kind;
    SQLULEN size;
};

// Needs a statement that already has a result set. The order of the returned list is the column
// order, and the fetch functions rely on it: entry i is ODBC column i + 1.
std::vector<ColumnInfo> describe(const Stmt& s) {
    SQLSMALLINT n = 0;
    s.check(SQLNumResultCols(s.h, &n));
    std::vector<ColumnInfo> out;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(n); ++c) {
        SQLCHAR name[128];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        s.check(
            SQLDescribeCol(s.h, c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
        // A type not named below, such as a decimal or a big integer, is read as text, which ODBC
        // can convert it to.
        Kind k = Kind::Text;
        if (type == SQL_INTEGER || type == SQL_SMALLINT)
            k = Kind::Integer;
        else if (type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP)
            k = Kind::Timestamp;
        else if (type == SQL_BIT)
            k = Kind::Bit;
        out.push_back({k, size});
    }
    return out;
}

// Fetches one row at a time and asks for each value with its own SQLGetData call, in ascending
// column order, which drivers may insist on. NULL is mixed in as zero or as an empty text, whereas
// the block fetch skips it, so the two checksums need not agree.
FetchResult fetchRowGetData(const Stmt& s, const std::vector<ColumnInfo>& cols) {
    FetchResult r;
    std::vector<char> buf(4096);
    std::string text;
    while (s.check(SQLFetch(s.h), true) != SQL_NO_DATA) {
        ++r.rows;
        for (size_t i = 0; i < cols.size(); ++i) {
            const SQLUSMALLINT c = static_cast<SQLUSMALLINT>(i + 1);
            SQLLEN ind = 0;
            switch (cols[i].kind) {
            case Kind::Integer: {
                SQLINTEGER v = 0;
                s.check(SQLGetData(s.h, c, SQL_C_SLONG, &v, 0, &ind));
                r.checksum = mix(r.checksum, ind == SQL_NULL_DATA ? 0 : static_cast<uint64_t>(v));
                break;
            }
            case Kind::Timestamp: {
                SQL_TIMESTAMP_STRUCT t{};
                s.check(SQLGetData(s.h, c, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &ind));
                r.checksum = mixTimestamp(r.checksum, t);
                break;
            }
            case Kind::Bit: {
                unsigned char v = 0;
                s.check(SQLGetData(s.h, c, SQL_C_BIT, &v, 1, &ind));
                r.checksum = mix(r.checksum, v);
                break;
            }
            case Kind::Text: {
                text.clear();
                for (;;) {
                    const SQLRETURN rc = s.check(SQLGetData(s.h, c, SQL_C_CHAR, buf.data(),
                                                            static_cast<SQLLEN>(buf.size()), &ind),
                                                 true);
                    if (rc == SQL_NO_DATA || ind == SQL_NULL_DATA) break;
                    // The value did not fit: the buffer holds 4095 bytes and a terminator, and the
                    // next call continues where this one stopped. A text of 5000 bytes reports
                    // 5000 and yields 4095, then reports the remaining 905 and ends the loop.
                    if (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(buf.size())) {
                        text.append(buf.data(), buf.size() - 1);
                        continue;
                    }
                    text.append(buf.data(), static_cast<size_t>(ind));
                    break;
                }
                r.checksum = mixBytes(r.checksum, text.data(), text.size());
                break;
            }
            }
        }
    }
    return r;
}

// Binds one array per column and lets each SQLFetch fill up to arraySize rows. Values are mixed
// column by column within a block, so the checksum also depends on arraySize. With asText the
// driver converts every column to characters.
FetchResult fetchBlock(const Stmt& s, const std::vector<ColumnInfo>& cols, SQLULEN arraySize,
                       bool asText) {
    FetchResult r;
    struct Buffer {
        Kind kind = Kind::Text;
        SQLLEN width = 0;
        std::vector<char> data;
        // One entry per row: the value's length in bytes, or SQL_NULL_DATA.
        std::vector<SQLLEN> ind;
    };
    std::vector<Buffer> buffers;
    for (size_t i = 0; i < cols.size(); ++i) {
        Buffer b;
        b.kind = asText ? Kind::Text : cols[i].kind;
        switch (b.kind) {
        case Kind::Integer:
            b.width = sizeof(SQLINTEGER);
            break;
        case Kind::Timestamp:
            b.width = sizeof(SQL_TIMESTAMP_STRUCT);
            break;
        case Kind::Bit:
            b.width = 1;
            break;
        case Kind::Text:
            // Characters can take 4 bytes each in UTF-8; a long text gets a moderate buffer and is
            // checked for truncation.
            b.width = static_cast<SQLLEN>(
                cols[i].size > 0 && cols[i].size <= 255 ? 4 * cols[i].size + 1 : 1024);
            // Numbers, bits and timestamps are short as text: a timestamp with milliseconds takes
            // 23 characters and a terminator.
            if (asText && cols[i].kind != Kind::Text) b.width = 32;
            break;
        }
        b.data.resize(static_cast<size_t>(b.width) * arraySize);
        b.ind.resize(arraySize);
        buffers.push_back(std::move(b));
    }
    SQLULEN fetched = 0;
    s.check(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_BIND_TYPE,
                           reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0));
    s.check(
        SQLSetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(arraySize), 0));
    // The statement keeps the addresses of this local and of the buffers bound below, and SQLFetch
    // writes through them. Nothing may be fetched on this statement after the function returns.
    s.check(SQLSetStmtAttr(s.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    for (size_t i = 0; i < buffers.size(); ++i) {
        Buffer& b = buffers[i];
        const SQLSMALLINT cType = b.kind == Kind::Integer     ? SQL_C_SLONG
                                  : b.kind == Kind::Timestamp ? SQL_C_TYPE_TIMESTAMP
                                  : b.kind == Kind::Bit       ? SQL_C_BIT
                                                              : SQL_C_CHAR;
        s.check(SQLBindCol(s.h, static_cast<SQLUSMALLINT>(i + 1), cType, b.data.data(), b.width,
                           b.ind.data()));
    }
    while (s.check(SQLFetch(s.h), true) != SQL_NO_DATA) {
        r.rows += static_cast<long>(fetched);
        for (const Buffer& b : buffers) {
            // The last block is usually shorter, so the count comes from the driver: 2500 rows at
            // an array size of 1000 arrive as 1000, 1000 and 500. Entries beyond that count are
            // not part of the block.
            for (SQLULEN row = 0; row < fetched; ++row) {
                const SQLLEN ind = b.ind[row];
                if (ind == SQL_NULL_DATA) continue;
                const char* p = b.data.data() + row * static_cast<SQLULEN>(b.width);
                switch (b.kind) {
                case Kind::Integer: {
                    // Copied out because the bytes lie in a char array, which may not be read
                    // through a pointer to another type.
                    SQLINTEGER v;
                    std::memcpy(&v, p, sizeof v);
                    r.checksum = mix(r.checksum, static_cast<uint64_t>(v));
                    break;
                }
                case Kind::Timestamp: {
                    SQL_TIMESTAMP_STRUCT t;
                    std::memcpy(&t, p, sizeof t);
                    r.checksum = mixTimestamp(r.checksum, t);
                    break;
                }
                case Kind::Bit:
                    r.checksum = mix(r.checksum, static_cast<unsigned char>(*p));
                    break;
                case Kind::Text:
                    // The terminator needs a byte too, so a length equal to the width is already
                    // cut. Such a value is left out of the checksum and marks the result as
                    // truncated.
                    if (ind == SQL_NO_TOTAL || ind >= b.width)
                        r.truncated = true;
                    else
                        r.checksum = mixBytes(r.checksum, p, static_cast<size_t>(ind));
                    break;
                }
            }
        }
    }
    return r;
}

} // namespace

const char* fetchWayName(FetchWay w) {
    switch (w) {
    case FetchWay::RowGetData:
        return "row by row, SQLGetData";
    case FetchWay::BlockBound:
        return "block fetch, bound native types";
    case FetchWay::BlockAsText:
        return "block fetch, bound as text";
    case FetchWay::StepOnly:
        return "execute and step only, no value read";
    }
    return "?";
}

RawConnection::RawConnection(const std::string& connectionString) {
    rawCheck(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_HANDLE_ENV, env_);
    // The version must be set before a connection handle can be allocated from the environment.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    rawCheck(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_HANDLE_ENV, env_);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    rawCheck(
        SQLDriverConnect(dbc_, nullptr,
                         reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                         SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc_);
}

// The order is fixed by ODBC: disconnect, then free the connection, then the environment it came
// from.
RawConnection::~RawConnection() {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// SQL_NO_DATA is accepted because an UPDATE or DELETE that matches no row returns it.
void RawConnection::exec(const std::string& sql) {
    Stmt s(dbc_);
    s.check(SQLExecDirect(s.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
            true);
}

// Returns the first column of the first row. A result without rows throws, since SQL_NO_DATA is
// not accepted here; a NULL comes back as 0.
long RawConnection::scalar(const std::string& sql) {
    Stmt s(dbc_);
    s.check(
        SQLExecDirect(s.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
    s.check(SQLFetch(s.h));
    SQLBIGINT v = 0;
    SQLLEN ind = 0;
    s.check(SQLGetData(s.h, 1, SQL_C_SBIGINT, &v, 0, &ind));
    return static_cast<long>(v);
}

// The array size has no effect on the row-by-row way, which leaves the statement at its default of
// one row per fetch.
FetchResult rawFetch(RawConnection& c, FetchWay way, SQLULEN arraySize) {
    Stmt s(c.handle());
    const char* sql = "SELECT * FROM G_DATA1";
    s.check(SQLExecDirect(s.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS));
    const std::vector<ColumnInfo> cols = describe(s);
    FetchResult r;
    if (way == FetchWay::RowGetData) {
        r = fetchRowGetData(s, cols);
    } else if (way == FetchWay::StepOnly) {
        // No column is bound, so the driver moves through the rows in blocks without delivering a
        // value; only the row count is gathered.
        SQLULEN fetched = 0;
        s.check(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE,
                               reinterpret_cast<SQLPOINTER>(arraySize), 0));
        s.check(SQLSetStmtAttr(s.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        while (s.check(SQLFetch(s.h), true) != SQL_NO_DATA)
            r.rows += static_cast<long>(fetched);
        r.truncated = true; // returns no value: never a baseline
    } else {
        r = fetchBlock(s, cols, arraySize, way == FetchWay::BlockAsText);
    }
    SQLFreeStmt(s.h, SQL_CLOSE);
    return r;
}

namespace {

// Joins the lines with CR LF and keeps the text that parseParams returns. The parameter markers in
// it must stand in the order in which runLoop binds.
template <size_t N> std::string statementText(const std::array<std::string_view, N>& lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return parseParams(text).text;
}

// The parameter buffers of one G_DATA1 row, bound once.
struct RowParams {
    // Four bytes per character and a terminator, as in the block fetch: 10 characters need 41
    // bytes, 14 need 57, 7 need 29 and 6 need 25.
    char orderNo[41], grade[57], batch[29], volume[25], scrip[256], oldOrderNo[41];
    SQL_TIMESTAMP_STRUCT dates[4];
    unsigned char isChange = 0;
    SQLLEN orderNoInd, gradeInd, batchInd, volumeInd, scripInd, oldOrderNoInd, dateInd[4],
        isChangeInd;

    // Derives the row from its number alone, apart from the tag: 42 gives the order number
    // A000000042. The old number equals the new one, so a modify finds its row by that key and
    // leaves the key as it was. The lengths snprintf returns serve as ODBC length indicators,
    // which requires the texts to fit their buffers.
    void fill(long i, const std::string& tag) {
        orderNoInd = std::snprintf(orderNo, sizeof orderNo, "A%09ld", i);
        oldOrderNoInd = std::snprintf(oldOrderNo, sizeof oldOrderNo, "A%09ld", i);
        gradeInd =
            std::snprintf(grade, sizeof grade, "%s", i % 2 ? "不銹鋼板熱軋捲" : "熱軋鋼板 SS400");
        // The declared size is 7 characters and the number takes four, which leaves three for the
        // tag.
        batchInd = std::snprintf(batch, sizeof batch, "%s%04ld", tag.c_str(), i % 10000);
        volumeInd = std::snprintf(volume, sizeof volume, "%06ld", i % 1000000);
        scripInd = std::snprintf(scrip, sizeof scrip, "Order %09ld saved by %-17s", i, tag.c_str());
        for (int d = 0; d < 4; ++d) {
            dates[d] = SQL_TIMESTAMP_STRUCT{2024, 5,        static_cast<SQLUSMALLINT>(1 + d), 8, 30,
                                            15,   250000000};
            dateInd[d] = 0;
        }
        isChange = 0;
        isChangeInd = 0;
    }
};

void bindText(const Stmt& s, SQLUSMALLINT n, char* p, SQLLEN cap, SQLULEN size, SQLSMALLINT sqlType,
              SQLLEN* ind) {
    s.check(SQLBindParameter(s.h, n, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, size, 0, p, cap, ind));
}
// 23 is the length of a timestamp written with three decimals, the precision the parameter is
// declared with.
void bindDate(const Stmt& s, SQLUSMALLINT n, SQL_TIMESTAMP_STRUCT* t, SQLLEN* ind) {
    s.check(SQLBindParameter(s.h, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23,
                             3, t, sizeof *t, ind));
}

// Runs the statement for count rows numbered first, first + stride and so on: 1, 3 and 10 give
// rows 1, 11 and 21. Either the whole loop is committed or none of it.
void runLoop(RawConnection& c, const std::string& sql, bool modify, long first, long count,
             long stride, const std::string& tag) {
    Stmt s(c.handle());
    // Must stay in place while the statement is in use: binding stores addresses, and each
    // execution reads whatever the buffers hold then.
    RowParams p{};
    s.check(SQLPrepare(s.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
    SQLUSMALLINT n = 1;
    bindText(s, n++, p.orderNo, sizeof p.orderNo, 10, SQL_VARCHAR, &p.orderNoInd);
    bindText(s, n++, p.grade, sizeof p.grade, 14, SQL_VARCHAR, &p.gradeInd);
    bindText(s, n++, p.batch, sizeof p.batch, 7, SQL_VARCHAR, &p.batchInd);
    bindText(s, n++, p.volume, sizeof p.volume, 6, SQL_VARCHAR, &p.volumeInd);
    for (int d = 0; d < 4; ++d)
        bindDate(s, n++, &p.dates[d], &p.dateInd[d]);
    // Both statements take ten parameters but differ in two: an insert has the bit before the long
    // text, a modify has the old order number after it.
    if (!modify)
        s.check(SQLBindParameter(s.h, n++, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &p.isChange,
                                 1, &p.isChangeInd));
    bindText(s, n++, p.scrip, sizeof p.scrip, 40, SQL_LONGVARCHAR, &p.scripInd);
    if (modify)
        bindText(s, n++, p.oldOrderNo, sizeof p.oldOrderNo, 10, SQL_VARCHAR, &p.oldOrderNoInd);

    // Stands before the try block: if it fails, no row has been written and there is nothing to
    // roll back.
    rawCheck(SQLSetConnectAttr(c.handle(), SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
             SQL_HANDLE_DBC, c.handle());
    try {
        for (long i = first; i < first + count * stride; i += stride) {
            p.fill(i, tag);
            const SQLRETURN rc = s.check(SQLExecute(s.h), true);
            SQLLEN rows = 0;
            // SQL_NO_DATA means that no row matched; rows then stays 0 and the check below throws,
            // which undoes the rows written before it.
            if (rc != SQL_NO_DATA) s.check(SQLRowCount(s.h, &rows));
            if (rows != 1)
                throw std::runtime_error("raw loop: " + std::to_string(rows) + " rows changed");
        }
        rawCheck(SQLEndTran(SQL_HANDLE_DBC, c.handle(), SQL_COMMIT), SQL_HANDLE_DBC, c.handle());
    } catch (...) {
        // These calls go unchecked so that the first error is the one passed on. The rollback
        // comes before autocommit is switched on again, because switching it on commits an open
        // transaction.
        SQLEndTran(SQL_HANDLE_DBC, c.handle(), SQL_ROLLBACK);
        SQLSetConnectAttr(c.handle(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        throw;
    }
    SQLSetConnectAttr(c.handle(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

} // namespace

// The rows must already exist, since an update that does not change exactly one row aborts the
// loop.
void rawModifyLoop(RawConnection& c, long first, long count, const std::string& tag, long stride) {
    runLoop(c, statementText(gdata1::kModifySQL), true, first, count, stride, tag);
}

// Row numbers run without gaps from first.
void rawInsertLoop(RawConnection& c, long first, long count, const std::string& tag) {
    runLoop(c, statementText(gdata1::kInsertSQL), false, first, count, 1, tag);
}

} // namespace ax1::bench
