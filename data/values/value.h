// The values a field of G_DATA1 can hold.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ax1 {

// A date and time of day without a time zone, as microseconds since 30 December 1899 00:00
// (the day the time-only texts are placed on). Microseconds so that a PostgreSQL timestamp is
// held exactly as read; a value written through a field is kept to the millisecond.
struct TDateTime {
    int64_t us = 0;
    friend auto operator<=>(const TDateTime&, const TDateTime&) = default;
};

struct CivilDateTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
    int microsecond = 0;
};

// Converts between the calendar form and TDateTime (proleptic Gregorian calendar).
TDateTime toDateTime(const CivilDateTime& c);
CivilDateTime toCivil(TDateTime t);
bool isValidCivil(const CivilDateTime& c); // year 1..9999, real month/day, hour 0..23 etc.

// A value as the database handed it back, kept whole where the field's own value would not give
// it back exactly: a form the field cannot convert (an impossible date, a date with an offset, a
// number past 32 bits, a blob in a text column), or one that the converted value would write back
// in another form (SQLite's other date texts, a finer fraction than SQLite's driver writes). A
// value the operator does not change is written back from this form, byte for byte.
struct StoredValue {
    enum class Storage : uint8_t {
        Text,    // characters: `bytes` as the database holds them
        Blob,    // bytes
        Integer, // a whole number, `bytes` its decimal text
        Real,    // a floating-point number, `bytes` its decimal text (realText: the same double)
        Unknown, // the driver did not give the value whole (or gave other values alike); `bytes`
                 // is what it gave. Written back only as the save's check finds it stored.
        Zoned,   // an instant: `bytes` a date and time with the offset of its time zone, as
                 // PostgreSQL writes a timestamp with time zone; written back as that text.
    };
    Storage storage = Storage::Text;
    std::string bytes;
    friend bool operator==(const StoredValue&, const StoredValue&) = default;
};

// Null, or a value of one of the field kinds, or a value as stored (StoredValue). Strings are
// UTF-8; the memo is a string.
using Value = std::variant<std::monostate, int32_t, std::string, TDateTime, bool, StoredValue>;

inline bool isNull(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

} // namespace ax1
