// What psqlODBC (13.02) makes of PostgreSQL's columns and values, for the native read: each value
// as the text the driver hands over for SQL_C_WCHAR (booleans as 0 and 1, dates, times and
// timestamps scanned and printed again the way the driver does, its stand-ins for infinity and
// years past 9999 included, UUIDs in upper case, bytea decoded for SQL_C_BINARY, line feeds made
// CR LF with LFConversion), each column as the driver describes it by its type rules and options.
// Private to native_postgres*.cpp.
#pragma once

#include "data/engine/native/native_settings.h"
#include "data/engine/odbc/statement.h"

#include <optional>
#include <string>
#include <string_view>

namespace ax1::native {

// The column as psqlODBC describes it (pgtype_attr_to_concise_type, pgtype_attr_column_size),
// or std::nullopt for a type or an option this path does not reproduce. `typmod` is libpq's,
// from which the driver takes the header length off for all but the time types.
std::optional<odbc::Statement::Column> describeColumn(const PostgresSettings& s, std::string name,
                                                      unsigned oid, int typmod);

// Whether a column of type `oid` is a date, a time or a timestamp (with or without time zone).
bool isDateOrTimeType(unsigned oid);

// The text the driver gives for the value `value` (of `len` bytes, not null) of a column of type
// `oid`: the value itself where the driver gives it unchanged, else a text made in `scratch`.
std::string_view valueText(const PostgresSettings& s, unsigned oid, const char* value, size_t len,
                           std::string& scratch);

} // namespace ax1::native
