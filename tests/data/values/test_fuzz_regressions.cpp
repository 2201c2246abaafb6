// Faults found by the fuzz targets (tests/fuzz) and by the sanitizer build
// (scripts/test-sanitize), kept as ordinary tests.
#include "data/rowset/query.h"
#include "data/values/format_settings.h"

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

class NoStatements : public TDataSetUpdateObject {
public:
    void apply(UpdateKind) override {}
};

// An update object destroyed before its row set: the row set held it destroyed and wrote into it
// when it was destroyed itself (the sanitizer build's vptr check caught it in a test fixture
// that declared the update object after the row set).
TEST(SanitizerRegressions, AnUpdateObjectLeavesItsRowSetWhenDestroyed) {
    TQuery query("Query1");
    {
        NoStatements updates;
        query.setUpdateObject(&updates);
        ASSERT_EQ(query.updateObject(), &updates);
    }
    EXPECT_EQ(query.updateObject(), nullptr);
}

} // namespace
