// Reading the result of the row set's query into the row store, every value whole and in the
// form the database gave it (stored_forms.h): one row a fetch into bound buffers, every value as
// text (narrow bytes from SQLite's driver, wide characters from every other, so that no driver
// converts it through the process locale), and a value longer than its buffer read whole with
// SQLGetData, that value alone. Private to the data layer.
#pragma once

#include "odbc.h"
#include "row_store.h"
#include "shell_hooks.h"
#include "stored_forms.h"
#include "value_types.h"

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

    // The rows go into `rows`, which must have been reset to the kinds of the columns. `forms`
    // tells whose text forms the driver gives; `wideText`: it exchanges texts as SQL_C_WCHAR.
    ResultReader(RowStore& rows, TextForms forms, bool wideText);

    // Reads the whole result of `stmt` into the store; the caller closes the cursor. With
    // `progress`, tells it the rows read so far and stops when the operator cancels.
    void readAll(odbc::Statement& stmt, const std::vector<ReadColumn>& columns,
                 WorkProgress* progress = nullptr);

private:
    struct Buffer;
    // Reads the value of column `col` whole with SQLGetData in pieces, as `cType`, into text_
    // (UTF-8). False for null.
    bool getWhole(odbc::Statement& stmt, SQLUSMALLINT col, SQLSMALLINT cType);

    RowStore& rows_;
    TextForms forms_;
    bool wideText_;
    std::string scratch_;
    std::string text_;
    std::vector<char> piece_ = std::vector<char>(8192);
};

} // namespace ax1
