/*
 * Serves a reader's rows as a RowSource, passing readBlock the same columns on every call and
 * building the stop from the reader's own canceller and dropper.
 */
#include "data/engine/native/native_row_source.h"

#include <utility>

namespace ax1::native {

NativeRowSource::NativeRowSource(std::unique_ptr<NativeReader> reader,
                                 std::vector<ReadColumn> columns)
    : reader_(std::move(reader)), columns_(std::move(columns)) {}

bool NativeRowSource::read(RowStore& rows, size_t maxRows) {
    return reader_->readBlock(columns_, rows, maxRows);
}

RowSource::Stop NativeRowSource::stopper() const {
    return {reader_->canceller(), reader_->dropper(), true};
}

} // namespace ax1::native
