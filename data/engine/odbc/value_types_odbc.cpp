/*
 * Answers, for each field kind, which ODBC column types it binds to and which C and SQL types
 * carry its values, from one constant table whose row index is the kind's enumerator. A second
 * table, searched from the front, gives a column type its name for messages. The timestamp
 * functions use neither table: they convert by way of CivilDateTime and scale between nanoseconds
 * and microseconds. Nothing here keeps state or calls the driver.
 */
#include "data/engine/odbc/value_types_odbc.h"

#include <algorithm>
#include <array>

namespace ax1 {

namespace {

// One row per field kind. `accepted` lists the column types a field of the kind binds to (the
// first `acceptedCount` entries); `cType` is the C type its values are read and bound as.
struct KindRow {
    FieldKind kind;
    std::array<SQLSMALLINT, 6> accepted;
    // Entries past this count are zero, which is SQL_UNKNOWN_TYPE; a search over the whole array
    // would accept that type.
    int acceptedCount;
    SQLSMALLINT cType;
    SQLSMALLINT parameterSqlType;
};

// clang-format off
constexpr std::array<KindRow, 5> kKinds = {{
    {FieldKind::Integer,  {SQL_SMALLINT, SQL_INTEGER, SQL_TINYINT},                   3,
     SQL_C_SLONG,          SQL_INTEGER},
    {FieldKind::String,   {SQL_CHAR, SQL_VARCHAR, SQL_WCHAR, SQL_WVARCHAR, SQL_GUID}, 5,
     SQL_C_CHAR,           SQL_VARCHAR},
    {FieldKind::DateTime, {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP,
                           SQL_DATE, SQL_TIME, SQL_TIMESTAMP},                        6,
     SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP},
    {FieldKind::Boolean,  {SQL_BIT},                                                  1,
     SQL_C_BIT,            SQL_BIT},
    {FieldKind::Memo,     {SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_LONGVARBINARY},     3,
     SQL_C_CHAR,           SQL_LONGVARCHAR},
}};

// The type names of the column types in the mismatch message.
struct ColumnName {
    SQLSMALLINT sqlType;
    const char* name;
};
// The array size must equal the number of entries: a spare one would be type 0 with a null name,
// from which columnTypeName(0) would build its string.
constexpr std::array<ColumnName, 26> kColumnNames = {{
    {SQL_SMALLINT, "Smallint"},        {SQL_TINYINT, "Smallint"},       {SQL_INTEGER, "Integer"},
    {SQL_CHAR, "String"},              {SQL_VARCHAR, "String"},         {SQL_WCHAR, "String"},
    {SQL_WVARCHAR, "String"},          {SQL_GUID, "Guid"},              {SQL_TYPE_DATE, "Date"},
    {SQL_DATE, "Date"},                {SQL_TYPE_TIME, "Time"},         {SQL_TIME, "Time"},
    {SQL_TYPE_TIMESTAMP, "DateTime"},  {SQL_TIMESTAMP, "DateTime"},     {SQL_BIT, "Boolean"},
    {SQL_LONGVARCHAR, "Memo"},         {SQL_WLONGVARCHAR, "Memo"},      {SQL_LONGVARBINARY, "Blob"},
    {SQL_BIGINT, "Largeint"},          {SQL_NUMERIC, "BCD"},            {SQL_DECIMAL, "BCD"},
    {SQL_REAL, "Float"},               {SQL_FLOAT, "Float"},            {SQL_DOUBLE, "Float"},
    {SQL_BINARY, "Bytes"},             {SQL_VARBINARY, "VarBytes"},
}};
// clang-format on

const KindRow& rowOf(FieldKind kind) {
    // The index is unchecked, so a new FieldKind needs its row in kKinds; the static_assert below
    // checks only the order of the rows present.
    return kKinds[static_cast<size_t>(kind)];
}

} // namespace

static_assert(
    [] {
        for (size_t i = 0; i < kKinds.size(); ++i)
            if (static_cast<size_t>(kKinds[i].kind) != i) return false;
        return true;
    }(),
    "the table of kinds is in the order of FieldKind");

bool accepts(FieldKind kind, SQLSMALLINT sqlType) {
    const KindRow& row = rowOf(kind);
    const auto end = row.accepted.begin() + row.acceptedCount;
    return std::find(row.accepted.begin(), end, sqlType) != end;
}

std::string columnTypeName(SQLSMALLINT sqlType) {
    for (const ColumnName& c : kColumnNames)
        if (c.sqlType == sqlType) return c.name;
    return "Unknown";
}

SQLSMALLINT readCType(FieldKind kind, SQLSMALLINT sqlType) {
    // The column type wins over the kind here: the Memo row says SQL_C_CHAR, and ODBC converts
    // binary data read that way to hexadecimal digits, two for each byte.
    if (sqlType == SQL_LONGVARBINARY) return SQL_C_BINARY;
    return rowOf(kind).cType;
}

SQLSMALLINT parameterSqlType(FieldKind parameterKind) {
    return rowOf(parameterKind).parameterSqlType;
}

SQLSMALLINT parameterCType(FieldKind parameterKind) {
    return rowOf(parameterKind).cType;
}

TDateTime fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
    // The integer division drops what is finer than a microsecond: a fraction of 123456789 becomes
    // 123456.
    const CivilDateTime c{ts.year,
                          ts.month,
                          ts.day,
                          ts.hour,
                          ts.minute,
                          ts.second,
                          static_cast<int>(ts.fraction / 1000)};
    return toDateTime(c);
}

SQL_TIMESTAMP_STRUCT toTimestamp(TDateTime t) {
    const CivilDateTime c = toCivil(t);
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(c.year);
    ts.month = static_cast<SQLUSMALLINT>(c.month);
    ts.day = static_cast<SQLUSMALLINT>(c.day);
    ts.hour = static_cast<SQLUSMALLINT>(c.hour);
    ts.minute = static_cast<SQLUSMALLINT>(c.minute);
    ts.second = static_cast<SQLUSMALLINT>(c.second);
    // Back to nanoseconds: 123456 becomes 123456000. The largest microsecond count, 999999, gives
    // 999999000, which fits the 32-bit field.
    ts.fraction = static_cast<SQLUINTEGER>(c.microsecond) * 1000u;
    return ts;
}

} // namespace ax1
