// The read of the row set's query: the query run on the connection, the fields bound to the
// columns of its result, and its first rows read, through the database's own library where the
// data source's driver has a native read (native_read.h), else through the ODBC driver. Private
// to the data layer.
#pragma once

#include "data/fields/fields.h"
#include "data/rowset/row_source.h"
#include "data/rowset/row_store.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ax1 {

class TDatabase;
class WorkProgress;

// The first rows of a result, and what reads the rest when the result has more.
struct FirstRows {
    RowStore rows;
    std::unique_ptr<RowSource> rest; // null: the result was read whole
};

// Runs `text` on the connection of `database` and reads up to `maxRows` rows of its result.
// Each of `fields` takes the result column of its name, whose type its kind must accept; a memo
// takes the column's size. The native read serves only while the connection holds no
// transaction (its connection would miss the changes), and gives way to ODBC for a result it
// does not reproduce exactly. A step SQLite's lock holds up is tried again, from a new
// statement. Work that may run off the window's thread: it notifies nobody. Throws the binding's
// errors ("Field '%s' not found", a type mismatch; prefixed with `owner`), the engine's, and
// ECancelled when the operator cancels.
FirstRows readFirstRows(TDatabase& database, const std::string& text, const std::string& owner,
                        const std::vector<std::unique_ptr<TField>>& fields, size_t maxRows,
                        WorkProgress& progress);

} // namespace ax1
