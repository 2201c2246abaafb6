// The forms in which values come from the database and what the fields make of them.
//
// Every value is read as the text the driver gives for it. A value whose field's own value gives
// it back exactly as the database would store it again is kept as that value (an int32, a date
// and time, a flag, a string); any other is kept as it was read (a StoredValue), so that a save
// that does not change it writes back exactly what was there:
//
//   form                       SQLite (its driver hands every value over as text)   others
//   -------------------------  ---------------------------------------------------  ---------------
//   date and time              only "YYYY-MM-DD HH:MM:SS.fff", what its driver      any ISO date
//                              writes; any other text, number or blob is kept       and time of
//                                                                                   years 1-9999
//   integer (REC_NO)           a decimal within 32 bits                             the same
//   flag (ISCHANGE)            "0" or "1"                                           the same
//   text, memo                 any text; a blob (which the driver gives as X'..')   any text
//                              is kept as a blob
//
// PostgreSQL's driver gives 'infinity' as 9999-12-31 23:59:59, '-infinity' as 9999-01-01
// 00:00:00 BC and a year past 9999 as 0000-00-00 00:00:00: those texts stand for a value the
// driver cannot give back, and are kept as Unknown (never written back).
//
// Of a stored form, a field converts what means one value of its own kind (a date text in
// another ISO form, a flag stored as 2 or 'true'); the rest (a Julian day, an impossible date, a
// date with an offset, a number past 32 bits, a blob) it cannot convert, and its control shows
// the stored text.
#pragma once

#include "data/rowset/row_store.h"
#include "data/values/value.h"
#include "data/values/value_types.h"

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

} // namespace ax1
