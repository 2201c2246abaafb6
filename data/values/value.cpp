/*
 * Stores a date and time as one microsecond count and converts it to and from calendar fields.
 * Both directions go through a day number counted from 1970, which kEpochDays shifts to the
 * count's own zero day. The conversions check no ranges, so fields from outside belong in
 * isValidCivil before toDateTime.
 */
#include "data/values/value.h"

namespace ax1 {
namespace {

constexpr int64_t kUsPerDay = 86'400'000'000LL;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day last. For 1970-01-01, y becomes
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

const int64_t kEpochDays = daysFromCivil(1899, 12, 30);

} // namespace

TDateTime toDateTime(const CivilDateTime& c) {
    const int64_t days =
        daysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) -
        kEpochDays;
    const int64_t us =
        ((static_cast<int64_t>(c.hour) * 60 + c.minute) * 60 + c.second) * 1'000'000LL +
        c.microsecond;
    return TDateTime{days * kUsPerDay + us};
}

CivilDateTime toCivil(TDateTime t) {
    int64_t days = t.us / kUsPerDay;
    int64_t rest = t.us % kUsPerDay;
    // Division truncates toward zero, so a moment before the epoch needs a borrow. For us = -1,
    // rest becomes 86399999999 and days -1, giving 1899-12-29 23:59:59.999999.
    if (rest < 0) {
        rest += kUsPerDay;
        --days;
    }
    CivilDateTime c;
    civilFromDays(days + kEpochDays, c.year, c.month, c.day);
    c.microsecond = static_cast<int>(rest % 1'000'000);
    rest /= 1'000'000;
    c.second = static_cast<int>(rest % 60);
    rest /= 60;
    c.minute = static_cast<int>(rest % 60);
    c.hour = static_cast<int>(rest / 60);
    return c;
}

bool isValidCivil(const CivilDateTime& c) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes kDays.
    if (c.year < 1 || c.year > 9999 || c.month < 1 || c.month > 12) return false;
    // 1900 is not a leap year, 2000 is.
    const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
    const int last = kDays[c.month - 1] + (c.month == 2 && leap ? 1 : 0);
    return c.day >= 1 && c.day <= last && c.hour >= 0 && c.hour < 24 && c.minute >= 0 &&
           c.minute < 60 && c.second >= 0 && c.second < 60 && c.microsecond >= 0 &&
           c.microsecond < 1'000'000;
}

} // namespace ax1
