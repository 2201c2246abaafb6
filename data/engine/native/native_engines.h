// The two engines under NativeReader, and what they share. Private to native_read*.cpp.
#pragma once

#include "data/engine/native/native_read.h"

#include <string_view>

namespace ax1::native {

// `identity`: what the driver's connection answered to identityQuery (empty: not compared).
std::unique_ptr<NativeReader> sqliteReader(const SqliteSettings& settings, std::string identity);
std::unique_ptr<NativeReader> postgresReader(const PostgresSettings& settings,
                                             std::string identity);

// The engine error of a library failure, with one record built as the driver builds its own.
EDBEngineError libraryError(std::string sqlState, long native, std::string text);

// The encoded rows of a result read ahead of the caller, kept until it asks for them (SQLite
// outside WAL, where a statement left open between two blocks would hold its read lock).
class RowSpill {
public:
    void add(const std::string& encoded);
    bool empty() const { return next_ == ends_.size(); }
    // Moves up to maxRows rows into `rows`; the number moved.
    size_t moveInto(RowStore& rows, size_t maxRows);

private:
    std::string bytes_;
    std::vector<size_t> ends_;
    size_t next_ = 0;
    std::string scratch_;
};

} // namespace ax1::native
