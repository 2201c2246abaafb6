// The table of hostile values: values that no one here wrote, each with the SQL that stores it
// and the text its field shows. Read through the row set by test_stored_values.cpp, and both
// ways (ODBC and native) by test_native_read.cpp.
#pragma once

namespace ax1::test {

struct Hostile {
    const char* column;
    const char* literal; // SQL for the stored value
    const char* shown;   // the field's display text (for SCRIP: its string)
};

// clang-format off
inline constexpr Hostile kSqliteHostile[] = {
    {"DATE_1",   "2460311.5",                       "2460311.5"},  // a Julian day (REAL)
    {"DATE_1",   "1704067200",                      "1704067200"}, // Unix seconds (INTEGER)
    {"DATE_1",   "-1.5e-7",                         "-1.5e-07"},   // a REAL in its own text
    {"DATE_1",   "'2024-02-30'",                    "2024-02-30"}, // no such day
    {"DATE_1",   "'garbage'",                       "garbage"},
    {"DATE_1",   "'10:30:00'",                      "10:30:00"},   // a time alone
    {"DATE_1",   "'2024-01-15 08:30:00+08:00'",     "2024-01-15 08:30:00+08:00"},
    {"DATE_1",   "'2024-01-15 08:30:00'",           "1/15/24 8:30:00 am"}, // another ISO form
    {"DATE_1",   "'2024-01-15T08:30:00.5'",         "1/15/24 8:30:00 am"},
    {"DATE_1",   "'2024-01-15 08:30:00.123456'",    "1/15/24 8:30:00 am"}, // microseconds
    {"DATE_1",   "X'0102'",                         "X'0102'"},    // a blob
    {"GRADE",    "X'616263'",                       "X'616263'"},
    {"GRADE",    "CAST(X'FF41' AS TEXT)",           "\xFF" "A"},   // not UTF-8
    {"GRADE",    "'品名規格超過十四位元組'",        "品名規格超過十四位元組"}, // 22 bytes of 14
    {"BATCH",    "'ABCDEFGHIJ'",                    "ABCDEFGHIJ"}, // 10 bytes of 7
    {"ORDER_NO", "X'4131'",                         "X'4131'"},
    {"SCRIP",    "X'00FF00'",                       "X'00FF00'"},
    {"SCRIP",    "'line 1' || char(10) || 'line 2' || char(13) || char(10)",
                 "line 1\nline 2\r\n"},
    {"REC_NO",   "3000000000",                      "3000000000"}, // past 32 bits
    {"REC_NO",   "4294967297",                      "4294967297"},
};
inline constexpr Hostile kPostgresHostile[] = {
    {"DATE_2",   "'2024-01-01 10:00:00.123456'",    "1/1/24 10:00:00 am"}, // timestamp(6)
    {"DATE_1",   "'2024-01-01 10:00:00.123'",       "1/1/24 10:00:00 am"},
    {"DATE_1",   "'0044-03-15 12:00:00 BC'",        "0044-03-15 12:00:00 BC"},
    {"BATCH",    "'中測中測中測中'",                "中測中測中測中"}, // 7 characters, 14 bytes
    {"SCRIP",    "E'line 1\\nline 2\\r\\n'",        "line 1\nline 2\r\n"},
};
// clang-format on

} // namespace ax1::test
