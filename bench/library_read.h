// The library loops, the floor of the native read: "SELECT * FROM G_DATA1" read to its end through
// the database's own library, every column of every row taken as the library's text, nothing
// kept. Each returns the rows read and adds to `sum` over the values (so that no read is cut
// short); each throws std::runtime_error on a failure.
#pragma once

#include <cstdint>
#include <string>

namespace ax1::bench {

// sqlite3_step, and sqlite3_column_text of every column.
long sqliteReadAll(const std::string& file, uint64_t& sum);

// libpq on a connection of its own: the whole result at once (singleRow false, PQexec's way) or
// a result a row (single-row mode).
long libpqReadAll(const std::string& conninfo, bool singleRow, uint64_t& sum);

} // namespace ax1::bench
