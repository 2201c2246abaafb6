/*
 * Passes blocks of rows from an open statement's cursor to the caller's row store through a
 * ResultReader.
 */
#include "data/engine/odbc/odbc_row_source.h"

#include <utility>

namespace ax1 {

OdbcRowSource::OdbcRowSource(std::unique_ptr<odbc::Statement> stmt,
                             std::unique_ptr<ResultReader> reader, bool cancelInDriver)
    : borrow_(stmt->connection().borrow()), stmt_(std::move(stmt)), reader_(std::move(reader)),
      cancelInDriver_(cancelInDriver) {}

OdbcRowSource::~OdbcRowSource() {
    // The reader's destructor unbinds its buffers through the statement, so it must go while stmt_
    // still exists.
    reader_.reset();
    try {
        stmt_->closeCursor();
    } catch (...) {
        // The statement goes anyway, and its cursor with it.
    }
}

bool OdbcRowSource::read(RowStore& rows, size_t maxRows) {
    return reader_->read(rows, maxRows);
}

RowSource::Stop OdbcRowSource::stopper() const {
    Stop stop;
    if (cancelInDriver_) stop.cancel = stmt_->canceller();
    stop.drop = stmt_->connection().dropper();
    return stop;
}

} // namespace ax1
