// The rows of a result read through the ODBC driver's cursor. Private to the data layer.
#pragma once

#include "data/engine/odbc/odbc.h"
#include "data/engine/odbc/result_reader.h"
#include "data/rowset/row_source.h"

#include <memory>

namespace ax1 {

// The statement and its reader.
class OdbcRowSource final : public RowSource {
public:
    // `cancelInDriver`: a blocked fetch is stopped with SQLCancel (a server's answer can take
    // long; a local file's cannot, and SQLite's driver only resets its state). The connection
    // counts as borrowed while the source lives (see odbc::Connection::borrow).
    OdbcRowSource(std::unique_ptr<odbc::Statement> stmt, std::unique_ptr<ResultReader> reader,
                  bool cancelInDriver);
    // Closes the cursor.
    ~OdbcRowSource() override;
    bool read(RowStore& rows, size_t maxRows) override;
    // SQLCancel, and the drop of the driver's connection (the editor's own: only once a cancel
    // has not ended the fetch within its bound).
    Stop stopper() const override;

private:
    odbc::Connection::Borrow borrow_; // given back last
    std::unique_ptr<odbc::Statement> stmt_;
    std::unique_ptr<ResultReader> reader_;
    bool cancelInDriver_;
};

} // namespace ax1
