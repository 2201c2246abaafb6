// The rows of a result read through the database's own library (native_read.h). Private to the
// data layer.
#pragma once

#include "data/engine/native/native_read.h"
#include "data/rowset/row_source.h"

#include <memory>
#include <vector>

namespace ax1::native {

// The reader, opened on the result, and the columns the fields read.
class NativeRowSource final : public RowSource {
public:
    NativeRowSource(std::unique_ptr<NativeReader> reader, std::vector<ReadColumn> columns);
    bool read(RowStore& rows, size_t maxRows) override;
    // The connection is the read's own: a stop breaks it.
    Stop stopper() const override;

private:
    std::unique_ptr<NativeReader> reader_;
    std::vector<ReadColumn> columns_;
};

} // namespace ax1::native
