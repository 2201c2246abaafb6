// Reading the result of the row set's query into the row store, every value whole and in the
// form the database gave it (stored_forms.h), all at once or a block of rows at a time: one row a
// fetch into bound buffers, every value as text (narrow bytes from SQLite's driver, wide
// characters from every other, so that no driver converts it through the process locale) but
// psqlODBC's int4/int2 and timestamps, which come in their C types and are made into the very
// text the driver would give; a value longer than its buffer read whole with SQLGetData, that
// value alone. Private to the data layer.
#pragma once

#include "data/engine/odbc/odbc.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/row_store.h"
#include "data/values/stored_forms.h"
#include "data/values/value_types.h"

#include <string>
#include <vector>

namespace ax1 {

class ResultReader {
public:
    // A result column that a field reads, as the open found it described.
    struct ReadColumn {
        SQLUSMALLINT number = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        FieldKind kind = FieldKind::String;
    };

    // Reads the result of `stmt` (which must outlive the reader): binds a buffer to each column
    // read. `forms` tells whose text forms the driver gives; `wideText`: it exchanges texts as
    // SQL_C_WCHAR.
    ResultReader(odbc::Statement& stmt, std::vector<ReadColumn> columns, TextForms forms,
                 bool wideText);
    ~ResultReader();
    ResultReader(const ResultReader&) = delete;
    ResultReader& operator=(const ResultReader&) = delete;

    // Appends up to `maxRows` rows of the result to `rows` (reset to the kinds of the columns);
    // false once the result has ended. With `progress`, tells it the rows read so far and stops
    // when the operator cancels.
    bool read(RowStore& rows, size_t maxRows, WorkProgress* progress = nullptr);
    // Reads the whole result into `rows`; the caller closes the cursor.
    void readAll(RowStore& rows, WorkProgress* progress = nullptr);
    // Rows read so far.
    size_t rowsRead() const { return rowsRead_; }

private:
    struct Buffer;
    // Reads the value of column `col` whole with SQLGetData in pieces, as `cType`, into text_
    // (UTF-8). False for null.
    bool getWhole(SQLUSMALLINT col, SQLSMALLINT cType);

    odbc::Statement& stmt_;
    std::vector<ReadColumn> columns_;
    TextForms forms_;
    bool wideText_;
    std::vector<Buffer> buffers_;
    size_t rowsRead_ = 0;
    std::string scratch_;
    std::string text_;
    std::string wide_;
    std::vector<char> piece_ = std::vector<char>(8192);
};

} // namespace ax1
