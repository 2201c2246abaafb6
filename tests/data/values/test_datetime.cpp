/*
 * Checks the conversion between date-time values and the texts a user sees and types, in both
 * directions and for several locale patterns. The table tests pass the format settings, and for
 * reading also the current year, so their results depend neither on the machine's locale nor on
 * its date. The last test instead installs settings and a clock for the whole process, calls the
 * forms that look them up there, and replaces both again before it ends.
 */
#include "data/core/errors.h"
#include "data/values/datetime.h"
#include "data/values/format_settings.h"
#include "data/values/local_clock.h"

#include <gtest/gtest.h>

using namespace ax1;

namespace {

// The last argument counts microseconds, so 500'000 is half a second; without a time the result is
// midnight.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return toDateTime({y, mo, d, h, mi, s, us});
}

// These strings map to yyyy/mm/dd and a 24-hour hh:mm:ss. The markers play no part in output, but
// typed texts may still use them.
FormatSettings zhTW() {
    return formatSettingsFromLanginfo("%Y年%m月%d日", "%H時%M分%S秒", "上午", "下午",
                                      "%p %I時%M分%S秒");
}

// With empty marker strings the defaults am and pm stay in force. The day comes first, so 17.5 is
// the 17th of May.
FormatSettings deDE() {
    return formatSettingsFromLanginfo("%d.%m.%Y", "%T", "", "");
}

} // namespace

TEST(DateTimeText, DateAloneUnlessTheTimeOfDayHasSeconds) {
    const FormatSettings c;
    const FormatSettings markerFirst =
        formatSettingsFromLanginfo("%Y-%m-%d", "%p %l:%M:%S", "上午", "下午");
    struct Case {
        // A temporary such as zhTW() bound to this reference in the braced list lives as long as
        // the array. Giving Case a constructor would end that and leave the reference dangling.
        const FormatSettings& fs;
        TDateTime t;
        const char* text;
    };
    // Whole seconds decide whether a time is shown: half a second past midnight gives the date
    // alone, one second adds 12:00:01 am. Fractions are cut, not rounded, so 13:05:09.999 shows as
    // 1:05:09 pm. A time alone lies on 1899-12-30 and is shown with that date.
    const Case cases[] = {
        {c, at(2004, 5, 17), "5/17/04"},
        {c, at(2004, 5, 17, 0, 0, 0, 500'000), "5/17/04"}, // milliseconds never show
        {c, at(2004, 5, 17, 0, 0, 1), "5/17/04 12:00:01 am"},
        {c, at(2004, 5, 17, 13, 5, 9, 999'000), "5/17/04 1:05:09 pm"},
        {c, at(2004, 12, 1, 12, 0), "12/1/04 12:00:00 pm"},
        {c, at(1899, 12, 30, 10, 30), "12/30/99 10:30:00 am"},
        {zhTW(), at(2004, 5, 17, 13, 5, 9), "2004/05/17 13:05:09"},
        {zhTW(), at(987, 1, 2), "0987/01/02"},
        {deDE(), at(2004, 5, 7, 9, 5), "07.05.2004 09:05:00"},
        {markerFirst, at(2004, 5, 7, 9, 5), "2004-05-07 上午 9:05:00"},
        {markerFirst, at(2004, 5, 7, 21, 5), "2004-05-07 下午 9:05:00"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(dateTimeToText(k.t, k.fs), k.text);
    }
}

TEST(DateTimeText, ReadsTypedTexts) {
    const FormatSettings c;
    struct Case {
        const FormatSettings& fs;
        const char* text;
        TDateTime want;
    };
    // One- and two-digit years fall in a window of a hundred years that starts 50 years before the
    // current one. With 2004 that is 1954 to 2053, so 54 gives 1954 and 53 gives 2053.
    const Case cases[] = {
        {c, "1/2/03", at(2003, 1, 2)},
        {c, "1/2/54", at(1954, 1, 2)},
        {c, "1/2/53", at(2053, 1, 2)},
        {c, "1/2/3", at(2003, 1, 2)},
        {c, "1/2/003", at(3, 1, 2)}, // three digits stand as written
        {c, "1/2/2003", at(2003, 1, 2)},
        {c, "5/17", at(2004, 5, 17)}, // two numbers: the current year
        {c, "2/29/04", at(2004, 2, 29)},
        {c, "  5/17/04  ", at(2004, 5, 17)},
        {c, "5/17/04 10:30", at(2004, 5, 17, 10, 30)},
        {c, "5/17/04 1:05:09 pm", at(2004, 5, 17, 13, 5, 9)},
        {c, "5/17/04 1:05:09PM", at(2004, 5, 17, 13, 5, 9)},
        {c, "5/17/04 12:00 am", at(2004, 5, 17, 0, 0)},
        {c, "5/17/04 12 pm", at(2004, 5, 17, 12, 0)},
        {c, "5/17/04 0:00:00.5", at(2004, 5, 17, 0, 0, 0, 500'000)},
        {c, "5/17/04 23:59:59.123", at(2004, 5, 17, 23, 59, 59, 123'000)},
        {c, "12/31/9999 23:59:59", at(9999, 12, 31, 23, 59, 59)},
        {c, "10:30", at(1899, 12, 30, 10, 30)}, // a time alone
        {c, "11 pm", at(1899, 12, 30, 23, 0)},
        {c, "pm 1:15", at(1899, 12, 30, 13, 15)},
        {zhTW(), "2004/5/17", at(2004, 5, 17)},
        {zhTW(), "04/05/17", at(2004, 5, 17)},
        {zhTW(), "5/17", at(2004, 5, 17)},
        {zhTW(), "2004/5/17 下午 1:05", at(2004, 5, 17, 13, 5)},
        {zhTW(), "2004/5/17 13:05:09", at(2004, 5, 17, 13, 5, 9)},
        {deDE(), "17.5.04", at(2004, 5, 17)},
        {deDE(), "17.5", at(2004, 5, 17)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        // The fixed year 2004 sets both the two-digit window and the year of texts such as 5/17.
        const auto got = tryTextToDateTime(k.text, k.fs, 2004);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->us, k.want.us);
    }
}

TEST(DateTimeText, RefusesTextsThatAreNoDate) {
    const FormatSettings c;
    // The refusals mark the edges of what is read: 2/29 needs a leap year, years run from 1 to
    // 9999, and a fraction has at most three digits. With am or pm the hour must be 1 to 12, and a
    // marker without an hour is no time. A date and its time need a blank between them, and
    // nothing may follow them.
    for (const char* text : {"2/30/04",         "2/29/03",       "13/1/04",
                             "0/1/04",          "1/0/04",        "25:00",
                             "5/17/04 25:00",   "5/17/04 10:60", "5/17/04 10:30:60",
                             "0:30 am",         "13:00 pm",      "5/17/04 10:30:00.1234",
                             "1/2/0000",        "1/2/10000",     "5/17/04x",
                             "5/17/04 10:30 x", "5/17/",         "5//04",
                             "5/17/04/1",       "abc",           "5-17-04",
                             "5/17/0410:30",    ":30",           "10:",
                             "-1/2/04",         "1/2/04 am"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tryTextToDateTime(text, c, 2004), std::nullopt);
    }
    EXPECT_EQ(tryTextToDateTime("17.5.04", c, 2004), std::nullopt); // not this locale's separator
    EXPECT_EQ(tryTextToDateTime("5/17/04", deDE(), 2004), std::nullopt);
}

TEST(DateTimeText, UsesTheInjectedSettingsAndClock) {
    setFormatSettings(FormatSettings{});
    // The clock stands still in 2010, which moves the two-digit window and supplies the year for
    // 5/17 below.
    setLocalClock([] { return CivilDateTime{2010, 8, 9, 15, 16, 17, 0}; });
    EXPECT_EQ(localNow().hour, 15);
    EXPECT_EQ(todayAtMidnight(), at(2010, 8, 9));
    EXPECT_EQ(textToDateTime("5/17"), at(2010, 5, 17));
    EXPECT_EQ(textToDateTime("1/2/60"), at(1960, 1, 2)); // window 1960..2059 in 2010
    EXPECT_EQ(textToDateTime("1/2/59"), at(2059, 1, 2));
    try {
        textToDateTime("2/30/04");
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'2/30/04' is not a valid date and time");
    }
    // The calls without a settings argument follow the new settings at once, for output and input
    // alike.
    setFormatSettings(zhTW());
    EXPECT_EQ(dateTimeToText(at(2010, 8, 9)), "2010/08/09");
    EXPECT_EQ(textToDateTime("8/9"), at(2010, 8, 9));
    // Settings and clock outlast this test, so both are replaced here; otherwise later tests in
    // the same process would run with the Chinese patterns in 2010.
    setFormatSettings(FormatSettings{});
    setLocalClock({});
}
