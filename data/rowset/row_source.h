// Where the rows of a result come from, a block at a time, whatever reads them: the ODBC driver's
// cursor (engine/odbc/odbc_row_source.h) or the database's own library
// (engine/native/native_row_source.h). Private to the data layer.
#pragma once

#include "data/rowset/row_store.h"

#include <cstddef>

namespace ax1 {

// Gone, the source has let go of its cursor (and any lock it held).
class RowSource {
public:
    virtual ~RowSource() = default;
    // Appends up to `maxRows` rows to `rows`; false once the result has ended.
    virtual bool read(RowStore& rows, size_t maxRows) = 0;
    // From another thread, while a read() runs: stops it if it waits for the engine.
    virtual void cancel() noexcept = 0;
};

} // namespace ax1
