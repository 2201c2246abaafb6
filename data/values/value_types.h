// What the program knows of the kinds of value a field holds, whatever the engine: each kind's
// type name in messages, the kind a field gives a statement parameter, and the precision of
// date-times. What ODBC makes of each kind (the column types it accepts, the C type it is read
// and bound as, the type of the parameter it fills) is one table of the ODBC engine
// (engine/odbc/value_types_odbc.h), for the data layer's own sources.
#pragma once

#include "data/values/value.h"

namespace ax1 {

enum class FieldKind { Integer, String, DateTime, Boolean, Memo };

// The kind's type name in messages: "Integer", "String", "DateTime", "Boolean", "Memo".
const char* typeName(FieldKind kind);

// The data type a field of `kind` and `size` gives a statement parameter: its own kind, except
// that a memo whose size exceeds 255 goes as a string (still whole: the bound length is always
// the value's own).
FieldKind parameterKind(FieldKind kind, int size);

// Date-times, one precision rule: a value read from the database keeps the precision the database
// gave it (to the microsecond) and is bound at it; a value written through a field (typed, or made
// by the program) is kept to the millisecond, rounded to the nearest.
TDateTime toFieldPrecision(TDateTime t);

} // namespace ax1
