// Reading the result of the row set's query into the row store, every value whole: block fetch
// into bound buffers where the driver and the values allow it, SQLite's texts read and converted
// here, and a row-by-row re-read of the result on a fresh statement when a value does not fit
// the block reading. Private to the data layer.
#pragma once

#include "odbc.h"
#include "row_store.h"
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

    // The rows go into `rows`, which must have been reset to the kinds of the columns.
    explicit ResultReader(RowStore& rows);

    // Reads the whole result of `stmt` (just run with the query text `sql`) into the store; the
    // caller closes the cursor of `stmt`. `valuesAsText`: the driver keeps every value as text,
    // so the block fetch asks for texts and reads numbers, flags and timestamps itself (see
    // readBlocks).
    void readAll(odbc::Statement& stmt, const std::string& sql,
                 const std::vector<ReadColumn>& columns, bool valuesAsText);

private:
    // Block fetch into column-wise bound buffers. False, with nothing kept, when a value did not
    // fit its buffer, a text was not in the one form this reading takes, or the driver could not
    // deliver a row of a block.
    bool readBlocks(odbc::Statement& stmt, const std::vector<ReadColumn>& columns,
                    bool valuesAsText);
    // SQLFetch one row at a time, SQLGetData for every value, texts in pieces of any length.
    void readRows(odbc::Statement& stmt, const std::vector<ReadColumn>& columns);
    // Reads a text or binary column whole with SQLGetData in pieces; false for null.
    bool getText(odbc::Statement& stmt, SQLUSMALLINT col, SQLSMALLINT cType, std::string& out);

    RowStore& rows_;
    std::string scratch_;
    std::vector<char> buf_ = std::vector<char>(8192);
    // Written by the driver on every block fetch: members, so that they outlive any fetch made
    // on the statement.
    SQLULEN blockFetched_ = 0;
    std::vector<SQLUSMALLINT> blockStatus_;
};

} // namespace ax1
