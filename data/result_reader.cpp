#include "result_reader.h"

#include "value_types_odbc.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ax1 {

ResultReader::ResultReader(RowStore& rows) : rows_(rows) {}

bool ResultReader::getText(odbc::Statement& stmt, SQLUSMALLINT col, SQLSMALLINT cType,
                           std::string& out) {
    out.clear();
    const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = stmt.check(SQLGetData(stmt.handle(), col, cType, buf_.data(),
                                                   static_cast<SQLLEN>(buf_.size()), &ind),
                                        true);
        if (rc == SQL_NO_DATA) return true; // every piece has been read
        if (ind == SQL_NULL_DATA) return false;
        const SQLLEN room = static_cast<SQLLEN>(buf_.size()) - terminator;
        if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > room)) {
            out.append(buf_.data(), static_cast<size_t>(room)); // one piece; more follows
            if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind) > buf_.size() * 2)
                buf_.resize(std::min<size_t>(static_cast<size_t>(ind) + 1, size_t{1} << 20));
            continue;
        }
        out.append(buf_.data(), static_cast<size_t>(ind));
        return true;
    }
}

namespace {

// Rows a block fetch asks for: large enough to spend few driver-manager calls per row, small
// enough that the buffers stay in the caches (about 0.8 MiB for G_DATA1).
constexpr SQLULEN kBlockRows = 512;
// Bytes bound for a memo in a block fetch. A longer value sends the whole read row by row.
constexpr SQLLEN kMemoBuffer = 1024;

bool isText(FieldKind kind) {
    return kind == FieldKind::String || kind == FieldKind::Memo;
}

// Bytes of a value of a fixed-size C type, and that value at `p` into the row.
SQLLEN fixedWidth(SQLSMALLINT cType) {
    return cType == SQL_C_SLONG            ? sizeof(SQLINTEGER)
           : cType == SQL_C_TYPE_TIMESTAMP ? sizeof(SQL_TIMESTAMP_STRUCT)
                                           : 1;
}

void writeFixed(RowCodec::Writer& w, size_t i, SQLSMALLINT cType, const char* p) {
    if (cType == SQL_C_SLONG) {
        SQLINTEGER v;
        std::memcpy(&v, p, sizeof v);
        w.integer(i, v);
    } else if (cType == SQL_C_TYPE_TIMESTAMP) {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, p, sizeof ts);
        w.dateTime(i, fromTimestamp(ts));
    } else {
        w.boolean(i, *p != 0);
    }
}

// Readers of the texts the SQLite driver holds. Each takes only the plain form in which the
// driver's own conversion gives the same value; anything else answers false and the result is
// read again with the driver converting (which has rules of its own for the rest: a stored
// "12.7" reads as 12, "true" as a set flag, an impossible date as null).

// Exactly n decimal digits at p.
bool digits(const char*& p, const char* end, int n, int& out) {
    if (end - p < n) return false;
    int v = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    out = v;
    return true;
}

bool parseInteger(const char* p, size_t n, int32_t& out) {
    const char* end = p + n;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    if (p == end || end - p > 10) return false;
    int64_t v = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseFlag(const char* p, size_t n, bool& out) {
    if (n != 1 || (*p != '0' && *p != '1')) return false;
    out = *p == '1';
    return true;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" or that with "." and 1 to 9 digits of
// fraction, a real date and time of day.
bool parseTimestamp(const char* p, size_t n, TDateTime& out) {
    const char* end = p + n;
    CivilDateTime c;
    c.hour = c.minute = c.second = 0;
    auto sep = [&](char ch) { return p < end && *p++ == ch; };
    if (!digits(p, end, 4, c.year) || !sep('-') || !digits(p, end, 2, c.month) || !sep('-') ||
        !digits(p, end, 2, c.day))
        return false;
    if (p < end) {
        if (!sep(' ') || !digits(p, end, 2, c.hour) || !sep(':') || !digits(p, end, 2, c.minute))
            return false;
        if (p < end && (!sep(':') || !digits(p, end, 2, c.second))) return false;
        if (p < end) {
            if (!sep('.') || p == end || end - p > 9) return false;
            int nanos = 0, scale = 100000000;
            for (; p < end; ++p, scale /= 10) {
                if (*p < '0' || *p > '9') return false;
                nanos += (*p - '0') * scale;
            }
            c.microsecond = nanos / 1000;
        }
    }
    if (!isValidCivil(c)) return false;
    out = toDateTime(c);
    return true;
}

} // namespace

void ResultReader::readAll(odbc::Statement& stmt, const std::string& sql,
                           const std::vector<ReadColumn>& columns, bool valuesAsText) {
    // PostgreSQL reports the row count of a result (SQLite reports 0): room for every slot at once.
    const SQLLEN expected = stmt.rowCount();
    if (expected > 0) rows_.reserve(static_cast<size_t>(expected));
    if (!readBlocks(stmt, columns, valuesAsText)) {
        // Start over and read the result anew row by row, so the rows held are all of one run
        // of the query and every value is whole. On a statement of its own: the SQLite driver
        // (StepAPI=1) runs a statement whose cursor was closed part way on from where that
        // cursor stood.
        rows_.clear();
        stmt.closeCursor();
        odbc::Statement again(stmt.connection());
        (void)again.execDirect(sql);
        readRows(again, columns);
        again.closeCursor();
    }
}

bool ResultReader::readBlocks(odbc::Statement& stmt, const std::vector<ReadColumn>& columns,
                              bool valuesAsText) {
    struct Buffer {
        SQLSMALLINT cType = SQL_C_CHAR;
        SQLLEN width = 0; // bytes of one row's value
        SQLLEN room = 0;  // bytes of text that fit (the terminator of SQL_C_CHAR excluded)
        std::vector<char> data;
        std::vector<SQLLEN> indicator;
    };
    std::vector<Buffer> buffers(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        Buffer& b = buffers[i];
        b.cType = readCType(columns[i].kind, columns[i].type);
        if (!isText(columns[i].kind)) {
            if (valuesAsText) {
                b.cType = SQL_C_CHAR;
                b.width = 32; // every plain form fits; a longer text is not one
                b.room = b.width - 1;
            } else {
                b.width = fixedWidth(b.cType);
            }
        } else {
            // Column sizes count characters, and a character takes up to 4 bytes of UTF-8.
            const SQLULEN size = columns[i].size;
            b.width = columns[i].kind == FieldKind::String && size > 0 && size <= 4096
                          ? static_cast<SQLLEN>(4 * size + 1)
                          : kMemoBuffer;
            b.room = b.cType == SQL_C_CHAR ? b.width - 1 : b.width;
        }
        b.data.resize(static_cast<size_t>(b.width) * kBlockRows);
        b.indicator.resize(kBlockRows);
    }
    blockStatus_.assign(kBlockRows, SQL_ROW_NOROW);
    blockFetched_ = 0;

    const SQLHSTMT h = stmt.handle();
    stmt.check(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE,
                              reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0));
    stmt.check(
        SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlockRows), 0));
    stmt.check(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, blockStatus_.data(), 0));
    stmt.check(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &blockFetched_, 0));
    for (size_t i = 0; i < columns.size(); ++i) {
        Buffer& b = buffers[i];
        stmt.check(
            SQLBindCol(h, columns[i].number, b.cType, b.data.data(), b.width, b.indicator.data()));
    }
    // The buffers go with this call: no fetch after it may write into them.
    struct Unbind {
        odbc::Statement& s;
        ~Unbind() { s.unbind(); }
    } unbind{stmt};

    for (;;) {
        const SQLRETURN rc = stmt.check(SQLFetch(h), true);
        if (rc == SQL_NO_DATA) return true;
        // A driver may deliver fewer rows than asked for; never more than there is room for.
        const SQLULEN rows = std::min(blockFetched_, kBlockRows);
        for (SQLULEN r = 0; r < rows; ++r) {
            const SQLUSMALLINT status = blockStatus_[r];
            if (status == SQL_ROW_NOROW) continue;
            if (status == SQL_ROW_ERROR) return false; // read again row by row: its error shows
            RowCodec::Writer w(rows_.codec(), scratch_);
            for (size_t i = 0; i < buffers.size(); ++i) {
                const Buffer& b = buffers[i];
                const SQLLEN ind = b.indicator[r];
                if (ind == SQL_NULL_DATA) {
                    w.null(i);
                    continue;
                }
                const char* p = b.data.data() + static_cast<size_t>(b.width) * r;
                if (isText(columns[i].kind)) {
                    // Cut: the rest cannot be read inside a block (the SQLite driver offers no
                    // SQLGetData there).
                    if (ind == SQL_NO_TOTAL || ind > b.room || ind < 0) return false;
                    w.text(i, p, static_cast<size_t>(ind));
                } else if (b.cType == SQL_C_CHAR) {
                    if (ind < 0 || ind > b.room) return false;
                    const size_t n = static_cast<size_t>(ind);
                    int32_t integer = 0;
                    bool flag = false;
                    TDateTime time{};
                    if (columns[i].kind == FieldKind::Integer && parseInteger(p, n, integer))
                        w.integer(i, integer);
                    else if (columns[i].kind == FieldKind::Boolean && parseFlag(p, n, flag))
                        w.boolean(i, flag);
                    else if (columns[i].kind == FieldKind::DateTime && parseTimestamp(p, n, time))
                        w.dateTime(i, time);
                    else
                        return false;
                } else {
                    writeFixed(w, i, b.cType, p);
                }
            }
            rows_.appendEncoded(scratch_);
        }
    }
}

void ResultReader::readRows(odbc::Statement& stmt, const std::vector<ReadColumn>& columns) {
    std::string text;
    for (;;) {
        const SQLRETURN rc = stmt.check(SQLFetch(stmt.handle()), true);
        if (rc == SQL_NO_DATA) break;
        RowCodec::Writer w(rows_.codec(), scratch_);
        for (size_t i = 0; i < columns.size(); ++i) {
            const SQLUSMALLINT col = columns[i].number;
            SQLLEN ind = 0;
            const SQLSMALLINT cType = readCType(columns[i].kind, columns[i].type);
            if (isText(columns[i].kind)) {
                if (getText(stmt, col, cType, text))
                    w.text(i, text.data(), text.size());
                else
                    w.null(i);
                continue;
            }
            alignas(SQL_TIMESTAMP_STRUCT) char v[sizeof(SQL_TIMESTAMP_STRUCT)] = {};
            stmt.check(SQLGetData(stmt.handle(), col, cType, v, sizeof v, &ind));
            if (ind == SQL_NULL_DATA)
                w.null(i);
            else
                writeFixed(w, i, cType, v);
        }
        rows_.appendEncoded(scratch_);
    }
}

} // namespace ax1
