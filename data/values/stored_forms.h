// The forms in which values come from the database and what the fields make of them.
//
// A value whose field's own value gives it back exactly as the database would store it again is
// kept as that value (an int32, a date and time, a flag, a string); any other is kept as it is
// stored (a StoredValue), so that a save that does not change it writes back exactly what was
// there. The native read (native_read.h) has every value whole: SQLite's storage class and its
// bytes or double (sqliteValue), PostgreSQL's own text of a date and time
// (postgresDateTimeValue). The ODBC drivers hand every value over as text, and some texts do not
// hold the value whole:
//
//   driver            what its text does not give whole         kept as
//   ----------------  ----------------------------------------  ------------------------------
//   SQLite's          a REAL (15 digits); a blob and a text      Unknown: the text the driver
//                     that reads like its literal X'..' alike;   gave
//                     'Inf' as a text or a REAL alike
//                     a text with a NUL byte (cut there)         the text up to the NUL
//   psqlODBC          'infinity' and a real 9999-12-31           Unknown: the stand-in
//                     23:59:59 alike, '-infinity', years past
//                     9999 (stand-ins of its own)
//   psqlODBC          a timestamp with time zone (local time,    the local date and time
//                     no offset)
//
// The save's check (conflict_check.h) reads what the table holds of each row it writes, in both
// forms: a value read as the driver gives it is written back as it is stored. Unknown is never
// written back otherwise.
//
// Of a stored form, a field converts what means one value of its own kind (a date text in
// another ISO form, a flag stored as 2 or 'true'); the rest (a Julian day, an impossible date, a
// date with an offset, a number past 32 bits, a blob) it cannot convert, and its control shows
// the stored text.
#pragma once

#include "data/rowset/row_store.h"
#include "data/values/value.h"
#include "data/values/value_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ax1 {

// Whose text forms a driver gives.
enum class TextForms {
    SQLite,     // the SQLite driver: the stored text of every value, blobs as X'..'
    PostgreSQL, // psqlODBC: ODBC's text forms, with its stand-ins for values it cannot convert
    Standard,   // any other driver: ODBC's text forms
};

// The value kept for the text `text` (not null) that the driver gave for a column read by a
// field of kind `kind`.
Value valueFromText(FieldKind kind, TextForms forms, std::string_view text);

// The same into field `i` of a row being encoded, without making a Value for the common forms.
void putValueFromText(RowCodec::Writer& w, size_t i, FieldKind kind, TextForms forms,
                      std::string_view text);

// The field's own value of a stored form, or std::nullopt when the field cannot convert it.
std::optional<Value> convertStored(FieldKind kind, const StoredValue& stored);

// The text shown for a stored form: the text or number as stored, a blob as X'..' in hex,
// what the driver gave for an Unknown.
std::string storedText(const StoredValue& stored);

// An ISO date, optionally followed by a blank or "T" and the hour and minute, optionally the
// seconds and a fraction of 1 to 9 digits (kept to the microsecond), of a real date and time of
// years 1 to 9999. Nothing else: no offset, no era, no blanks around it.
std::optional<TDateTime> parseIsoDateTime(std::string_view text);

// "YYYY-MM-DD HH:MM:SS.fff": the text SQLite's driver writes for a bound date and time.
std::string sqliteDateTimeText(TDateTime t);

// Numbers in the one form every database writes, whatever the process locale: "-" and the
// digits, "." before a fraction. parseReal also takes "Inf", "-Inf" and an exponent.
std::optional<double> parseReal(std::string_view text);
std::optional<int64_t> parseInteger(std::string_view text);

// The bytes written in hex (either case), two digits a byte; std::nullopt for any other text.
std::optional<std::string> bytesOfHex(std::string_view hex);

// The text kept for a REAL: as SQLite writes it ("%!.15g": 15 significant digits, a point always,
// "Inf"), but with 16 or 17 digits where 15 would not give the same double back.
std::string realText(double d);

// SQLite's storage classes (sqlite3_column_type, typeof()).
enum class SqliteClass { Null, Integer, Real, Text, Blob };

// The value kept for a value SQLite holds in storage class `storage`, read by a field of kind
// `kind`, whole: `bytes` is an INTEGER's decimal text, a REAL's realText, a TEXT's bytes (NUL bytes
// and all), a BLOB's bytes. Written back, it is the same value in the same class. What the
// native read gives, and what the save's check compares with.
Value sqliteValue(FieldKind kind, SqliteClass storage, std::string_view bytes);
void putSqliteValue(RowCodec::Writer& w, size_t i, FieldKind kind, SqliteClass storage,
                    std::string_view bytes);

// The value kept for PostgreSQL's own text of a date, a time or a timestamp (with or without a
// time zone): a date and time of years 1 to 9999 as itself, any other text ('infinity',
// '-infinity', a year past 9999, an era, an offset, a time alone) as that text, which the server
// takes back as the same value. What psqlODBC cannot give (its stand-ins), this keeps whole.
Value postgresDateTimeValue(std::string_view serverText);

} // namespace ax1
