#include "data/save/param_binding.h"

#include "data/core/utf16.h"
#include "data/engine/odbc/value_types_odbc.h"
#include "data/values/stored_forms.h"

#include <algorithm>

namespace ax1 {

namespace {

// A text's column size: its length rounded up to a power of two, so that a parameter stays bound
// as its texts vary.
SQLULEN textColumnSize(size_t length) {
    SQLULEN size = 1;
    while (size < length)
        size *= 2;
    return size;
}

// A text, whole however long (a memo is never cut): UTF-8 bytes, or wide characters for a driver
// that would otherwise convert it through the process locale.
void bindText(Binding& b, ParamBuffer& buffer, const std::string& text, bool wide) {
    if (wide) {
        buffer.wide = toUtf16(text);
        b.cType = SQL_C_WCHAR;
        b.data = buffer.wide.data();
        b.length = static_cast<SQLLEN>(buffer.wide.size() * sizeof(SQLWCHAR));
        b.columnSize = textColumnSize(buffer.wide.size());
    } else {
        buffer.text = text;
        b.cType = SQL_C_CHAR;
        b.data = buffer.text.data();
        b.length = static_cast<SQLLEN>(buffer.text.size());
        b.columnSize = textColumnSize(buffer.text.size());
    }
}

// A value as stored goes back as it came: a text as that text (the database makes it the
// column's type again, as it did when it gave it), a blob as bytes, a number as a number.
void bindStored(Binding& b, ParamBuffer& buffer, const TParam& param, const StoredValue& v,
                bool wide, bool textType) {
    using Storage = StoredValue::Storage;
    b.digits = 0;
    switch (v.storage) {
    case Storage::Text:
    case Storage::Zoned: {
        const SQLSMALLINT sqlType = textType ? b.sqlType : SQLSMALLINT{SQL_VARCHAR};
        bindText(b, buffer, v.bytes, wide);
        b.sqlType = sqlType;
        return;
    }
    case Storage::Blob:
        buffer.text = v.bytes;
        b.cType = SQL_C_BINARY;
        b.sqlType = SQL_LONGVARBINARY;
        b.data = buffer.text.data();
        b.length = static_cast<SQLLEN>(buffer.text.size());
        b.columnSize = textColumnSize(buffer.text.size());
        return;
    case Storage::Integer: {
        // Read in the one form a database writes a number in, never through the locale.
        const auto n = parseInteger(v.bytes);
        if (!n) break;
        buffer.bigint = *n;
        b.cType = SQL_C_SBIGINT;
        b.sqlType = SQL_BIGINT;
        b.data = &buffer.bigint;
        b.length = sizeof buffer.bigint;
        b.columnSize = 19;
        return;
    }
    case Storage::Real: {
        // The same double as read, bit for bit (realText gives it back exactly).
        const auto d = parseReal(v.bytes);
        if (!d) break;
        buffer.real = *d;
        b.cType = SQL_C_DOUBLE;
        b.sqlType = SQL_DOUBLE;
        b.data = &buffer.real;
        b.length = sizeof buffer.real;
        b.columnSize = 15;
        return;
    }
    case Storage::Unknown:
        break;
    }
    throw unreadableStoredValue(param.name, v.bytes);
}

} // namespace

EDatabaseError unreadableStoredValue(const std::string& column, const std::string& given) {
    return EDatabaseError(format("The database driver could not read the stored value of %s "
                                 "(it gave '%s'), so it cannot be written back unchanged",
                                 {column, given}));
}

void bindParameter(odbc::Statement& statement, SQLUSMALLINT number, const TParam& param,
                   ParamBuffer& buffer, bool wide) {
    if (!param.dataType) throw EDatabaseError(format("No value for parameter '%s'", {param.name}));
    Binding b;
    b.sqlType = parameterSqlType(*param.dataType);
    b.cType = parameterCType(*param.dataType);
    b.data = &buffer.integer;
    if (b.sqlType == SQL_TYPE_TIMESTAMP) {
        b.columnSize = kTimestampColumnSize;
        b.digits = kTimestampDigits;
    }
    const bool textType = b.sqlType == SQL_VARCHAR || b.sqlType == SQL_LONGVARCHAR;

    // The C type follows the value held: one of the parameter's kind, a string given to a
    // parameter of another kind, or a value as stored, which goes back in its own form.
    if (isNull(param.value)) {
        buffer.indicator = SQL_NULL_DATA;
    } else if (const auto* text = std::get_if<std::string>(&param.value)) {
        const SQLSMALLINT sqlType = b.sqlType;
        bindText(b, buffer, *text, wide);
        if (!textType) b.sqlType = sqlType, b.columnSize = std::max(b.columnSize, SQLULEN{1});
    } else if (const auto* t = std::get_if<TDateTime>(&param.value)) {
        buffer.timestamp = toTimestamp(*t);
        b.cType = SQL_C_TYPE_TIMESTAMP;
        b.data = &buffer.timestamp;
        b.length = sizeof buffer.timestamp;
        b.columnSize = kTimestampColumnSize;
        b.digits = kTimestampDigits;
    } else if (const auto* flag = std::get_if<bool>(&param.value)) {
        buffer.bit = *flag ? 1 : 0;
        b.cType = SQL_C_BIT;
        b.data = &buffer.bit;
        b.length = sizeof buffer.bit;
    } else if (const auto* n = std::get_if<int32_t>(&param.value)) {
        buffer.integer = *n;
        b.cType = SQL_C_SLONG;
        b.data = &buffer.integer;
        b.length = sizeof buffer.integer;
        if (b.sqlType == SQL_INTEGER) b.columnSize = 10;
    } else if (const auto* stored = std::get_if<StoredValue>(&param.value)) {
        bindStored(b, buffer, param, *stored, wide, textType);
    }
    buffer.indicator = isNull(param.value) ? SQL_NULL_DATA : b.length;
    // The driver reads the buffer when the statement runs: a binding that still describes the
    // value is kept.
    const Binding* was = buffer.bound ? &*buffer.bound : nullptr;
    if (was && was->cType == b.cType && was->sqlType == b.sqlType &&
        was->columnSize == b.columnSize && was->digits == b.digits && was->data == b.data)
        return;
    buffer.bound.reset();
    statement.check(SQLBindParameter(statement.handle(), number, SQL_PARAM_INPUT, b.cType,
                                     b.sqlType, b.columnSize, b.digits, b.data, b.length,
                                     &buffer.indicator));
    buffer.bound = b;
}

} // namespace ax1
