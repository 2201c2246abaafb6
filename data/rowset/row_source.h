// Where the rows of a result come from, a block at a time, whatever reads them: the ODBC driver's
// cursor (engine/odbc/odbc_row_source.h) or the database's own library
// (engine/native/native_row_source.h). Private to the data layer.
#pragma once

#include "data/rowset/row_store.h"

#include <cstddef>
#include <functional>

namespace ax1 {

// Gone, the source has let go of its cursor (and any lock it held).
class RowSource {
public:
    virtual ~RowSource() = default;
    // Appends up to `maxRows` rows to `rows`; false once the result has ended.
    virtual bool read(RowStore& rows, size_t maxRows) = 0;
    // How another thread stops a read() under way: functions that may outlive the source (they
    // then do nothing). `cancel` asks the engine to end the call and may wait for the server;
    // `drop` breaks the connection the read waits on, at once, and never waits. `dropAtOnce`:
    // the connection is the read's own, so a stop drops it rather than asks. Either function may
    // be empty.
    struct Stop {
        std::function<void()> cancel;
        std::function<bool()> drop; // see odbc::Connection::dropper
        bool dropAtOnce = false;
    };
    virtual Stop stopper() const = 0;
};

} // namespace ax1
