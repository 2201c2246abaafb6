// Binding a statement parameter to its value: the C and SQL types by the value held, a text
// whole (UTF-8 bytes or wide characters as the driver exchanges them), a value as stored in its
// own form. Private to the data layer.
#pragma once

#include "data/core/errors.h"
#include "data/engine/odbc/odbc.h"
#include "data/save/statement_param.h"

#include <optional>
#include <string>

namespace ax1 {

// What one parameter is bound as.
struct Binding {
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 1;
    SQLSMALLINT digits = 0;
    SQLPOINTER data = nullptr;
    SQLLEN length = 0;
};

// The storage a bound parameter points at; it must stay put while the binding lasts (it is
// never moved once bound).
struct ParamBuffer {
    std::string text;
    std::basic_string<SQLWCHAR> wide;
    SQL_TIMESTAMP_STRUCT timestamp{};
    SQLINTEGER integer = 0;
    SQLBIGINT bigint = 0;
    double real = 0;
    unsigned char bit = 0;
    SQLLEN indicator = 0;
    // The binding made last, while bound.
    std::optional<Binding> bound;
};

// Binds `param` as parameter `number` of `statement`, into `buffer`: only the buffer is filled
// when it is bound already in a way that takes the value. Throws EDatabaseError "No value for
// parameter '%s'" for a parameter that never got a value, and for a value as stored that the
// driver could not read (it cannot be written back unchanged).
void bindParameter(odbc::Statement& statement, SQLUSMALLINT number, const TParam& param,
                   ParamBuffer& buffer, bool wide);

// The refusal to write back a stored value of `column` that the driver did not give whole
// (`given` is what it gave): the save fails and the table keeps the value.
EDatabaseError unreadableStoredValue(const std::string& column, const std::string& given);

} // namespace ax1
