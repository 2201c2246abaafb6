// One order of the row set's rows: a query that reads one table plainly ("SELECT * FROM G_DATA1")
// is run with an ORDER BY on the table's primary key, found from the catalog, so the rows come
// in key order on every open and every read again, whichever engine serves them (PostgreSQL's
// heap order changes with every update, and a scan of a large table may start in its middle).
// The primary key's index gives the rows in that order without a sort, so the first rows come
// as soon as they did unordered. Any other query, or a table without a primary key, keeps the
// engine's order. Private to the data layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ax1 {

class TDatabase;

// The table of a plain single-table query: "SELECT", a column list that is "*" or names
// separated by commas, "FROM", one table name (plain, or schema.table), and nothing after it but
// blanks, line breaks and one ";". Names are unquoted letters, digits, "_" and "$", not starting
// with a digit; keywords in either case. Anything else (a WHERE, a join, an ORDER BY of its own, a
// comment, a quoted name) is no plain query.
struct PlainSelect {
    std::string schema; // empty when the name is not qualified
    std::string table;
    size_t end = 0; // where the table name ends in the text
};
std::optional<PlainSelect> plainSelect(std::string_view text);

// The query text up to its table name, then " ORDER BY " and the key columns, each quoted with
// `quote` (empty: as they are). What stood after the table name (blanks, a ";") goes.
std::string orderedByKey(std::string_view text, const PlainSelect& select,
                         const std::vector<std::string>& keyColumns, std::string_view quote);

// The text to run for the query `text`: ordered by the primary key of its table when it is a
// plain query and the catalog names the key (the driver profile's query of the catalog, else
// SQLPrimaryKeys), else `text` itself. Runs on the database's ODBC connection; throws the
// engine's errors (SQLite's lock among them).
std::string keyOrderedText(TDatabase& database, const std::string& text);

} // namespace ax1
