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

// Null, or a value of one of the field kinds. Strings are UTF-8; the memo is a string.
using Value = std::variant<std::monostate, int32_t, std::string, TDateTime, bool>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

} // namespace ax1
