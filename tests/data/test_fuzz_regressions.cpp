// Inputs the fuzz targets (tests/fuzz) found faults with, kept as ordinary tests.
#include "data/datetime.h"

#include <gtest/gtest.h>

using namespace ax1;

namespace {

// A D_FMT with three fields that are not one day, one month and one year ("%m/%e/%d" gave the
// pattern "mm/d/dd", which shows no year and reads a date back wrong): the defaults apply, as for
// any other pattern that is not a day-month-year one.
TEST(FuzzRegressions, DatePatternWithoutOneOfEachFieldKeepsTheDefaults) {
    const FormatSettings defaults;
    for (const char* dFmt : {"%m/%e/%d", "%Y-%y-%m", "%d.%m.%m", "%y %Y %y"}) {
        SCOPED_TRACE(dFmt);
        const FormatSettings fs = formatSettingsFromLanginfo(dFmt, "%T", "", "");
        EXPECT_EQ(fs.shortDateFormat, defaults.shortDateFormat);
        EXPECT_EQ(fs.dateSeparator, defaults.dateSeparator);
    }
    // One of each still maps, in the pattern's order.
    EXPECT_EQ(formatSettingsFromLanginfo("%e-%m-%Y", "%T", "", "").shortDateFormat, "d/mm/yyyy");
}

} // namespace
