#include "result_reader.h"

#include "utf16.h"
#include "value_types_odbc.h"

#include <algorithm>
#include <cstring>

namespace ax1 {

namespace {

// Characters bound for a value whose column size says nothing useful (a memo, a number, a date
// and time): enough for every plain value; a longer one is read whole on its own.
constexpr SQLULEN kDefaultChars = 1024;
// Column sizes above this are not trusted to size a buffer.
constexpr SQLULEN kLargestBoundChars = 4096;
// Rows between two reports of the count read.
constexpr size_t kProgressRows = 4096;

} // namespace

// One column's bound buffer for one row.
struct ResultReader::Buffer {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLLEN room = 0; // bytes of data that fit (the terminator excluded)
    std::vector<char> data;
    SQLLEN indicator = 0;
};

ResultReader::ResultReader(RowStore& rows, TextForms forms, bool wideText)
    : rows_(rows), forms_(forms), wideText_(wideText) {}

bool ResultReader::getWhole(odbc::Statement& stmt, SQLUSMALLINT col, SQLSMALLINT cType) {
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

void ResultReader::readAll(odbc::Statement& stmt, const std::vector<ReadColumn>& columns,
                           WorkProgress* progress) {
    // PostgreSQL reports the row count of a result (SQLite reports 0): room for every row at once.
    const SQLLEN expected = stmt.rowCount();
    if (expected > 0) rows_.reserve(static_cast<size_t>(expected));

    // One row a fetch: with the columns bound it costs what a block fetch does on both drivers,
    // and a value that did not fit can then be read whole with SQLGetData, which the SQLite
    // driver does not offer inside a block.
    const SQLSMALLINT textType = wideText_ ? SQL_C_WCHAR : SQL_C_CHAR;
    const SQLLEN unit = wideText_ ? static_cast<SQLLEN>(sizeof(SQLWCHAR)) : 1;
    std::vector<Buffer> buffers(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        Buffer& b = buffers[i];
        const ReadColumn& c = columns[i];
        const bool binary = readCType(c.kind, c.type) == SQL_C_BINARY;
        b.cType = binary ? SQL_C_BINARY : textType;
        // Column sizes count characters: a character takes up to 4 bytes of UTF-8, or two
        // UTF-16 units.
        SQLULEN chars = kDefaultChars;
        if (c.kind == FieldKind::String && c.size > 0 && c.size <= kLargestBoundChars)
            chars = c.size;
        b.room = static_cast<SQLLEN>(chars) * (binary ? 1 : wideText_ ? 2 * unit : 4);
        b.data.resize(static_cast<size_t>(b.room + unit));
        stmt.check(SQLBindCol(stmt.handle(), c.number, b.cType, b.data.data(),
                              static_cast<SQLLEN>(b.data.size()), &b.indicator));
    }
    // The buffers go with this call: no fetch after it may write into them.
    struct Unbind {
        odbc::Statement& s;
        ~Unbind() { s.unbind(); }
    } unbind{stmt};

    std::string wideText;
    for (;;) {
        const SQLRETURN rc = stmt.check(SQLFetch(stmt.handle()), true);
        if (rc == SQL_NO_DATA) return;
        RowCodec::Writer w(rows_.codec(), scratch_);
        for (size_t i = 0; i < buffers.size(); ++i) {
            Buffer& b = buffers[i];
            const ReadColumn& c = columns[i];
            const SQLLEN ind = b.indicator;
            if (ind == SQL_NULL_DATA) {
                w.null(i);
                continue;
            }
            std::string_view text;
            if (ind == SQL_NO_TOTAL || ind < 0 || ind > b.room) {
                // Longer than its buffer: this value alone is read again, whole.
                if (!getWhole(stmt, c.number, b.cType)) {
                    w.null(i);
                    continue;
                }
                text = text_;
            } else if (b.cType == SQL_C_WCHAR) {
                wideText.clear();
                appendUtf8(wideText, reinterpret_cast<const SQLWCHAR*>(b.data.data()),
                           static_cast<size_t>(ind) / sizeof(SQLWCHAR));
                text = wideText;
            } else {
                text = std::string_view(b.data.data(), static_cast<size_t>(ind));
            }
            putValueFromText(w, i, c.kind, forms_, text);
        }
        rows_.appendEncoded(scratch_);
        if (progress && rows_.size() % kProgressRows == 0) {
            progress->setCount(static_cast<long>(rows_.size()));
            stopIfCancelled(*progress, "讀取資料已取消");
        }
    }
}

} // namespace ax1
