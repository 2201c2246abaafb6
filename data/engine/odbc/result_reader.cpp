#include "data/engine/odbc/result_reader.h"
#include "data/core/messages.h"

#include "data/core/utf16.h"
#include "data/engine/odbc/value_types_odbc.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace ax1 {

namespace {

// Characters bound for a value whose column size says nothing useful (a memo, a number, a date
// and time): enough for every plain value; a longer one is read whole on its own.
constexpr SQLULEN kDefaultChars = 1024;
// Column sizes above this are not trusted to size a buffer.
constexpr SQLULEN kLargestBoundChars = 4096;
// Rows between two reports of the count read.
constexpr size_t kProgressRows = 4096;

// Whether a column is read in its C type rather than as text: on psqlODBC, an int4 or int2 an
// integer field reads (the driver's text of it is always the plain decimal the number gives
// back) and a timestamp a date field reads (its text is printed from the very fields it fills
// the structure with: timestampText gives it back), which spares the driver its printing and
// the UTF-16 of both.
SQLSMALLINT typedCType(TextForms forms, const ResultReader::ReadColumn& c) {
    if (forms != TextForms::PostgreSQL) return 0;
    if (c.kind == FieldKind::Integer && (c.type == SQL_INTEGER || c.type == SQL_SMALLINT))
        return SQL_C_SLONG;
    if (c.kind == FieldKind::DateTime && c.type == SQL_TYPE_TIMESTAMP) return SQL_C_TYPE_TIMESTAMP;
    return 0;
}

// Whether psqlODBC may have filled `t` with today's date for a text its scan could not read (a
// year past 9999, which leaves every field 0): midnight of a day within one of today's. Such a
// value is read again as text.
bool maybeToday(const SQL_TIMESTAMP_STRUCT& t) {
    if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.fraction != 0) return false;
    const std::time_t now = std::time(nullptr);
    for (const std::time_t at : {now - 86400, now, now + 86400}) {
        std::tm local{};
        if (localtime_r(&at, &local) == nullptr) return true;
        if (t.year == local.tm_year + 1900 && t.month == local.tm_mon + 1 && t.day == local.tm_mday)
            return true;
    }
    return false;
}

// Appends `v` in at least `width` digits, zeros in front (printf's "%.Nd").
void appendDigits(std::string& out, long long v, int width) {
    if (v < 0) {
        out += '-';
        v = -v;
    }
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int k = n; k < width; ++k)
        out += '0';
    while (n > 0)
        out += digits[--n];
}

// The text psqlODBC gives for the timestamp it fills `t` with: "YYYY-MM-DD HH:MM:SS", the
// fraction to nine digits with trailing zeros dropped, " BC" for a year before 1.
void timestampText(std::string& out, const SQL_TIMESTAMP_STRUCT& t) {
    out.clear();
    appendDigits(out, t.year < 0 ? -static_cast<long long>(t.year) : t.year, 4);
    out += '-';
    appendDigits(out, t.month, 2);
    out += '-';
    appendDigits(out, t.day, 2);
    out += ' ';
    appendDigits(out, t.hour, 2);
    out += ':';
    appendDigits(out, t.minute, 2);
    out += ':';
    appendDigits(out, t.second, 2);
    if (t.fraction != 0) {
        const size_t at = out.size();
        out += '.';
        appendDigits(out, t.fraction, 9);
        while (out.back() == '0')
            out.pop_back();
        if (out.size() == at + 1) out.pop_back();
    }
    if (t.year < 0) out += " BC";
}

} // namespace

// One column's bound buffer for one row.
struct ResultReader::Buffer {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLLEN room = 0; // bytes of data that fit (the terminator excluded)
    std::vector<char> data;
    SQLLEN indicator = 0;
};

bool ResultReader::getWhole(SQLUSMALLINT col, SQLSMALLINT cType) {
    odbc::Statement& stmt = stmt_;
    text_.clear();
    const SQLLEN terminator = cType == SQL_C_CHAR    ? 1
                              : cType == SQL_C_WCHAR ? static_cast<SQLLEN>(sizeof(SQLWCHAR))
                                                     : 0;
    std::string wide; // the UTF-16 bytes, converted once at the end (a piece may end mid-pair)
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = stmt.check(SQLGetData(stmt.handle(), col, cType, piece_.data(),
                                                   static_cast<SQLLEN>(piece_.size()), &ind),
                                        true);
        if (rc == SQL_NO_DATA) break; // every piece has been read
        if (ind == SQL_NULL_DATA) return false;
        SQLLEN room = static_cast<SQLLEN>(piece_.size()) - terminator;
        if (cType == SQL_C_WCHAR) room -= room % static_cast<SQLLEN>(sizeof(SQLWCHAR));
        const bool more = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > room);
        const size_t n = static_cast<size_t>(more ? room : ind);
        (cType == SQL_C_WCHAR ? wide : text_).append(piece_.data(), n);
        if (!more) break;
        if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind) > piece_.size() * 2)
            piece_.resize(std::min<size_t>(static_cast<size_t>(ind) + 16, size_t{1} << 20));
    }
    if (cType == SQL_C_WCHAR)
        appendUtf8(text_, reinterpret_cast<const SQLWCHAR*>(wide.data()),
                   wide.size() / sizeof(SQLWCHAR));
    return true;
}

ResultReader::ResultReader(odbc::Statement& stmt, std::vector<ReadColumn> columns, TextForms forms,
                           bool wideText)
    : stmt_(stmt), columns_(std::move(columns)), forms_(forms), wideText_(wideText),
      buffers_(columns_.size()) {
    // One row a fetch: with the columns bound it costs what a block fetch does on both drivers,
    // and a value that did not fit can then be read whole with SQLGetData, which the SQLite
    // driver does not offer inside a block.
    const SQLSMALLINT textType = wideText_ ? SQL_C_WCHAR : SQL_C_CHAR;
    const SQLLEN unit = wideText_ ? static_cast<SQLLEN>(sizeof(SQLWCHAR)) : 1;
    for (size_t i = 0; i < columns_.size(); ++i) {
        Buffer& b = buffers_[i];
        const ReadColumn& c = columns_[i];
        const bool binary = readCType(c.kind, c.type) == SQL_C_BINARY;
        b.cType = binary ? SQLSMALLINT{SQL_C_BINARY} : textType;
        if (const SQLSMALLINT typed = typedCType(forms_, c)) {
            b.cType = typed;
            b.room = typed == SQL_C_SLONG ? static_cast<SQLLEN>(sizeof(SQLINTEGER))
                                          : static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT));
            b.data.resize(static_cast<size_t>(b.room));
            continue;
        }
        // Column sizes count characters: a character takes up to 4 bytes of UTF-8, or two
        // UTF-16 units.
        SQLULEN chars = kDefaultChars;
        if (c.kind == FieldKind::String && c.size > 0 && c.size <= kLargestBoundChars)
            chars = c.size;
        b.room = static_cast<SQLLEN>(chars) * (binary ? 1 : wideText_ ? 2 * unit : 4);
        b.data.resize(static_cast<size_t>(b.room + unit));
    }
    try {
        for (size_t i = 0; i < columns_.size(); ++i)
            stmt_.check(SQLBindCol(
                stmt_.handle(), columns_[i].number, buffers_[i].cType, buffers_[i].data.data(),
                static_cast<SQLLEN>(buffers_[i].data.size()), &buffers_[i].indicator));
    } catch (...) {
        stmt_.unbind();
        throw;
    }
}

// The buffers go with the reader: no fetch after it may write into them.
ResultReader::~ResultReader() {
    stmt_.unbind();
}

bool ResultReader::read(RowStore& rows, size_t maxRows, WorkProgress* progress) {
    for (size_t n = 0; n < maxRows; ++n) {
        const SQLRETURN rc = stmt_.check(SQLFetch(stmt_.handle()), true);
        if (rc == SQL_NO_DATA) return false;
        RowCodec::Writer w(rows.codec(), scratch_);
        for (size_t i = 0; i < buffers_.size(); ++i) {
            Buffer& b = buffers_[i];
            const ReadColumn& c = columns_[i];
            const SQLLEN ind = b.indicator;
            if (ind == SQL_NULL_DATA) {
                w.null(i);
                continue;
            }
            if (b.cType == SQL_C_SLONG) {
                SQLINTEGER v = 0;
                std::memcpy(&v, b.data.data(), sizeof v);
                w.integer(i, v);
                continue;
            }
            std::string_view text;
            if (b.cType == SQL_C_TYPE_TIMESTAMP) {
                SQL_TIMESTAMP_STRUCT t{};
                std::memcpy(&t, b.data.data(), sizeof t);
                if (maybeToday(t)) {
                    if (!getWhole(c.number, wideText_ ? SQL_C_WCHAR : SQL_C_CHAR)) {
                        w.null(i);
                        continue;
                    }
                    text = text_;
                } else {
                    timestampText(wide_, t);
                    text = wide_;
                }
            } else if (ind == SQL_NO_TOTAL || ind < 0 || ind > b.room) {
                // Longer than its buffer: this value alone is read again, whole.
                if (!getWhole(c.number, b.cType)) {
                    w.null(i);
                    continue;
                }
                text = text_;
            } else if (b.cType == SQL_C_WCHAR) {
                wide_.clear();
                appendUtf8(wide_, reinterpret_cast<const SQLWCHAR*>(b.data.data()),
                           static_cast<size_t>(ind) / sizeof(SQLWCHAR));
                text = wide_;
            } else {
                text = std::string_view(b.data.data(), static_cast<size_t>(ind));
            }
            putValueFromText(w, i, c.kind, forms_, text);
        }
        rows.appendEncoded(scratch_);
        ++rowsRead_;
        if (progress && rowsRead_ % kProgressRows == 0) {
            progress->setCount(static_cast<long>(rowsRead_));
            stopIfCancelled(*progress, messages::kReadingCancelled);
        }
    }
    return true;
}

void ResultReader::readAll(RowStore& rows, WorkProgress* progress) {
    // PostgreSQL reports the row count of a result (SQLite reports 0): room for every row at once.
    const SQLLEN expected = stmt_.rowCount();
    if (expected > 0) rows.reserve(static_cast<size_t>(expected));
    while (read(rows, kProgressRows, progress)) {
    }
}

} // namespace ax1
