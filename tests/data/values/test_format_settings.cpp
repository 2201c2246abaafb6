// The user's format settings: the defaults of the C locale, and the mapping of a locale's
// nl_langinfo strings to the patterns and markers.
#include "common/scoped_env.h"
#include "data/values/format_settings.h"

#include <gtest/gtest.h>

using namespace ax1;
using ax1::test::ScopedEnv;

TEST(LocaleMapping, TheCLocaleGivesTheDefaults) {
    const FormatSettings defaults;
    EXPECT_EQ(defaults.dateSeparator, "/");
    EXPECT_EQ(defaults.shortDateFormat, "m/d/yy");
    EXPECT_EQ(defaults.timeSeparator, ":");
    EXPECT_EQ(defaults.timeAMString, "am");
    EXPECT_EQ(defaults.timePMString, "pm");
    EXPECT_EQ(defaults.longTimeFormat, "h:mm:ss AMPM");
    // An empty name counts as no locale, just like the C and POSIX names, with or without a UTF-8
    // suffix.
    for (const char* name : {"", "C", "POSIX", "C.UTF-8", "C.utf8"})
        EXPECT_TRUE(isNoLocale(name));
    EXPECT_FALSE(isNoLocale("zh_TW.UTF-8"));
    {
        // LC_ALL overrides LC_TIME and LANG, so setting it alone decides the locale whatever the
        // machine's environment holds.
        ScopedEnv all("LC_ALL", "C");
        EXPECT_EQ(readLocaleFormatSettings(), defaults);
    }
    {
        ScopedEnv all("LC_ALL", "POSIX");
        EXPECT_EQ(readLocaleFormatSettings(), defaults);
    }
    {
        // A locale that is not installed gives no formats either.
        ScopedEnv all("LC_ALL", "xx_NOWHERE.UTF-8");
        EXPECT_EQ(readLocaleFormatSettings(), defaults);
    }
}

// Padded fields double their letter and unpadded ones do not: %m gives mm, while %-m gives m and
// %e gives d. The date pattern is written with "/" whatever the separator is, so German dates have
// "." beside dd/mm/yyyy. The time pattern gets seconds even where the locale's string has none, as
// with %R.
TEST(LocaleMapping, MapsTheLanginfoStrings) {
    struct Case {
        const char* what;
        FormatSettings got;
        // The braces below fill this by position: date separator, date pattern, time separator,
        // morning marker, afternoon marker, time pattern.
        FormatSettings want;
    };
    const Case cases[] = {
        // No single separator: the order year, month, day is kept with "/".
        {"zh_TW",
         formatSettingsFromLanginfo("%Y年%m月%d日", "%H時%M分%S秒", "上午", "下午",
                                    "%p %I時%M分%S秒"),
         {"/", "yyyy/mm/dd", ":", "上午", "下午", "hh:mm:ss"}},
        {"en_US",
         formatSettingsFromLanginfo("%m/%d/%Y", "%r", "AM", "PM", "%I:%M:%S %p"),
         {"/", "mm/dd/yyyy", ":", "AM", "PM", "hh:mm:ss AMPM"}},
        {"de_DE",
         formatSettingsFromLanginfo("%d.%m.%Y", "%T", "", ""),
         {".", "dd/mm/yyyy", ":", "am", "pm", "hh:mm:ss"}},
        {"marker first, unpadded",
         formatSettingsFromLanginfo("%Y-%-m-%e", "%p %l.%M.%S", "AM", "PM"),
         {"-", "yyyy/m/d", ".", "AM", "PM", "AMPM h:mm:ss"}},
        {"composites",
         formatSettingsFromLanginfo("%D", "%R", "", ""),
         {"/", "mm/dd/yy", ":", "am", "pm", "hh:mm:ss"}},
        {"two different gaps",
         formatSettingsFromLanginfo("%d-%m/%y", "%k:%M", "", ""),
         {"/", "dd/mm/yy", ":", "am", "pm", "h:mm:ss"}},
        {"nothing usable", formatSettingsFromLanginfo("", "", "", ""), FormatSettings{}},
    };
    // Comparing field by field lets a failure name the one that differs, but a new field of
    // FormatSettings would need its own line here.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.got.dateSeparator, k.want.dateSeparator);
        EXPECT_EQ(k.got.shortDateFormat, k.want.shortDateFormat);
        EXPECT_EQ(k.got.timeSeparator, k.want.timeSeparator);
        EXPECT_EQ(k.got.timeAMString, k.want.timeAMString);
        EXPECT_EQ(k.got.timePMString, k.want.timePMString);
        EXPECT_EQ(k.got.longTimeFormat, k.want.longTimeFormat);
    }
}
