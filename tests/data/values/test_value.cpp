/*
 * Checks date-time conversion in both directions, the limits of a valid civil date, and the
 * building of error texts. The tests share no state.
 */
#include "data/core/errors.h"
#include "data/values/value.h"

#include <gtest/gtest.h>

using namespace ax1;

TEST(DateTime, CivilRoundTripsAcrossTheRange) {
    struct Case {
        CivilDateTime c;
        // Whole days from 1899-12-30, the zero day; earlier dates count negative.
        int64_t days;
    };
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0},       {{1900, 1, 1, 0, 0, 0, 0}, 2},
        {{2004, 2, 29, 0, 0, 0, 0}, 38046},    {{1, 1, 1, 0, 0, 0, 0}, -693593},
        {{9999, 12, 31, 0, 0, 0, 0}, 2958465},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.c.year);
        const TDateTime t = toDateTime(k.c);
        // At midnight the value is whole days in microseconds: 1900-01-01 is 2 days, so
        // 172'800'000'000.
        EXPECT_EQ(t.us, k.days * 86'400'000'000LL);
        const CivilDateTime back = toCivil(t);
        EXPECT_EQ(back.year, k.c.year);
        EXPECT_EQ(back.month, k.c.month);
        EXPECT_EQ(back.day, k.c.day);
    }
    // A date before the zero day with a time close to midnight: a wrong rounding of the negative
    // side would shift the day or the time.
    const CivilDateTime withTime{1850, 3, 4, 23, 59, 58, 123456};
    const CivilDateTime back = toCivil(toDateTime(withTime));
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.microsecond, 123456);
    EXPECT_EQ(back.day, 4);
}

TEST(DateTime, ValidityRules) {
    EXPECT_TRUE(isValidCivil({2004, 2, 29}));
    EXPECT_FALSE(isValidCivil({2003, 2, 29}));
    EXPECT_FALSE(isValidCivil({2004, 2, 30}));
    EXPECT_FALSE(isValidCivil({2004, 13, 1}));
    // Years 0 and 10000 lie just outside the range, whose ends 1 and 9999 are converted above.
    EXPECT_FALSE(isValidCivil({0, 1, 1}));
    EXPECT_FALSE(isValidCivil({10000, 1, 1}));
    EXPECT_FALSE(isValidCivil({2004, 1, 1, 25, 0, 0}));
}

TEST(Errors, FormatFillsPlaceholdersInOrder) {
    EXPECT_EQ(format("Type mismatch for field '%s', expecting: %s actual: %s",
                     {"記錄編號", "Integer", "String"}),
              "Type mismatch for field '記錄編號', expecting: Integer actual: String");
    EXPECT_EQ(componentMessage("Query1", "Cannot perform this operation on a closed dataset"),
              "Query1: Cannot perform this operation on a closed dataset");
}
