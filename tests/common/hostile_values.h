// The table of hostile values: values that no one here wrote, each with the SQL that stores it
// and the text its field shows. Read through the row set both ways (the native read and the
// ODBC driver) and under several locales by test_stored_values.cpp, and compared between the two
// reads by test_native_read.cpp.
#pragma once

#include <string_view>

namespace ax1::test {

using namespace std::string_view_literals;

struct Hostile {
    const char* column;
    const char* literal;    // SQL for the stored value
    std::string_view shown; // the field's display text (for SCRIP: its string)
    // What it shows when read through the ODBC driver, where that gives less than the value
    // whole; none: the same.
    std::string_view shownByDriver = {};
};

// clang-format off
inline constexpr Hostile kSqliteHostile[] = {
    {"DATE_1",   "2460311.5",                       "2460311.5"},  // a Julian day (REAL)
    {"DATE_1",   "1704067200",                      "1704067200"}, // Unix seconds (INTEGER)
    {"DATE_1",   "-1.5e-7",                         "-1.5e-07"},   // a REAL in its own text
    {"DATE_1",   "2459000.987654321",               "2459000.987654321", "2459000.98765432"},
    {"DATE_1",   "0.1 + 0.2",                       "0.30000000000000004", "0.3"},
    {"DATE_1",   "1234567890123456.5",              "1234567890123456.5", "1.23456789012346e+15"},
    {"DATE_1",   "1e300 * 1e300",                   "Inf"},        // a REAL: infinity
    {"DATE_1",   "-1e300 * 1e300",                  "-Inf"},
    {"DATE_1",   "'Inf'",                           "Inf"},        // a TEXT that reads alike
    {"DATE_1",   "'2024-02-30'",                    "2024-02-30"}, // no such day
    {"DATE_1",   "'garbage'",                       "garbage"},
    {"DATE_1",   "'10:30:00'",                      "10:30:00"},   // a time alone
    {"DATE_1",   "'2024-01-15 08:30:00+08:00'",     "2024-01-15 08:30:00+08:00"},
    {"DATE_1",   "'2024-01-15 08:30:00'",           "1/15/24 8:30:00 am"}, // another ISO form
    {"DATE_1",   "'2024-01-15T08:30:00.5'",         "1/15/24 8:30:00 am"},
    {"DATE_1",   "'2024-01-15 08:30:00.123456'",    "1/15/24 8:30:00 am"}, // microseconds
    {"DATE_1",   "X'0102'",                         "X'0102'"},    // a blob
    {"DATE_1",   "'X''0102'''",                     "X'0102'"},    // a text that reads alike
    {"ISCHANGE", "0.5",                             "True"},       // a REAL flag
    {"GRADE",    "X'616263'",                       "X'616263'"},
    {"GRADE",    "'X''616263'''",                   "X'616263'"},
    {"GRADE",    "CAST(X'FF41' AS TEXT)",           "\xFF" "A"},   // not UTF-8
    {"GRADE",    "'品名規格超過十四位元組'",        "品名規格超過十四位元組"}, // 22 bytes of 14
    {"GRADE",    "'a' || char(0) || 'b'",           "a\0b"sv, "a"},
    {"BATCH",    "'ABCDEFGHIJ'",                    "ABCDEFGHIJ"}, // 10 bytes of 7
    {"ORDER_NO", "X'4131'",                         "X'4131'"},    // a blob as the key
    {"ORDER_NO", "'X''4132'''",                     "X'4132'"},    // a text that reads alike
    {"SCRIP",    "X'00FF00'",                       "X'00FF00'"},
    {"SCRIP",    "'line 1' || char(10) || 'line 2' || char(13) || char(10)",
                 "line 1\nline 2\r\n"},
    {"SCRIP",    "'abc' || char(0) || 'def'",       "abc\0def"sv, "abc"},
    {"REC_NO",   "3000000000",                      "3000000000"}, // past 32 bits
    {"REC_NO",   "4294967297",                      "4294967297"},
};

// The PostgreSQL table is read with DATE_2 a TIMESTAMP(6) and DATE_3 a TIMESTAMPTZ, in a
// session whose time zone has daylight saving time (kPostgresTimeZone, set as PGTZ).
inline constexpr const char* kPostgresHostileColumns[] = {
    "ALTER TABLE G_DATA1 ALTER COLUMN DATE_2 TYPE TIMESTAMP(6)",
    "ALTER TABLE G_DATA1 ALTER COLUMN DATE_3 TYPE TIMESTAMPTZ",
};
inline constexpr const char* kPostgresTimeZone = "America/New_York";
inline constexpr Hostile kPostgresHostile[] = {
    {"DATE_2",   "'2024-01-01 10:00:00.123456'",    "1/1/24 10:00:00 am"}, // timestamp(6)
    {"DATE_1",   "'2024-01-01 10:00:00.123'",       "1/1/24 10:00:00 am"},
    {"DATE_1",   "'0044-03-15 12:00:00 BC'",        "0044-03-15 12:00:00 BC"},
    {"DATE_1",   "'infinity'",                      "infinity", "9999-12-31 23:59:59"},
    {"DATE_1",   "'-infinity'",                     "-infinity", "9999-01-01 00:00:00 BC"},
    {"DATE_1",   "'10000-01-01 00:00:00'",          "10000-01-01 00:00:00", "0000-00-00 00:00:00"},
    {"DATE_1",   "'9999-12-31 23:59:59'",           "12/31/99 11:59:59 pm", "9999-12-31 23:59:59"},
    // The hour that comes twice as the clocks go back: the same local time, an hour apart.
    {"DATE_3",   "'2024-11-03 01:30:00-04'",        "11/3/24 1:30:00 am"},
    {"DATE_3",   "'2024-11-03 01:30:00-05'",        "11/3/24 1:30:00 am"},
    {"BATCH",    "'中測中測中測中'",                "中測中測中測中"}, // 7 characters, 14 bytes
    {"SCRIP",    "E'line 1\\nline 2\\r\\n'",        "line 1\nline 2\r\n"},
};
// clang-format on

} // namespace ax1::test
