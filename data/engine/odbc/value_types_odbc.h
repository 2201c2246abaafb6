// The ODBC side of the value types (value_types.h), in one table by kind: which column types a
// kind accepts, the C types values are read and bound as; and the type names of columns in the
// binding's mismatch message, and the conversion of date-times to and from the driver's
// timestamp structure. Private to the data layer.
#pragma once

#include "data/values/value_types.h"

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace ax1 {

// True when a field of `kind` takes a result column of ODBC type `sqlType`.
bool accepts(FieldKind kind, SQLSMALLINT sqlType);

// The type name of an ODBC column type in the binding's mismatch message ("Integer", "String",
// "Memo", "Blob", "Largeint" ...; "Unknown" for a type the table does not name).
std::string columnTypeName(SQLSMALLINT sqlType);

// The C type a value of `kind` is read as from a column of ODBC type `sqlType` (a binary large
// object is read as bytes, every other text as characters).
SQLSMALLINT readCType(FieldKind kind, SQLSMALLINT sqlType);

// The ODBC types a parameter of kind `parameterKind` is bound as.
SQLSMALLINT parameterSqlType(FieldKind parameterKind);
SQLSMALLINT parameterCType(FieldKind parameterKind);

// Timestamps go to the microsecond: 6 decimal digits in a column of 26, so that a value read keeps
// the precision the database gave it (with 0 digits SQLite's driver drops the fraction; it writes
// milliseconds at most, and a SQLite value with a finer fraction is written back as its stored
// text instead).
inline constexpr SQLULEN kTimestampColumnSize = 26;
inline constexpr SQLSMALLINT kTimestampDigits = 6;

// The value of a timestamp read from the driver, to the microsecond (the driver counts
// nanoseconds).
TDateTime fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts);
// The timestamp a date-time is bound as, to the microsecond.
SQL_TIMESTAMP_STRUCT toTimestamp(TDateTime t);

} // namespace ax1
