// The local clock: the date and time of day now, by the user's time zone.
#pragma once

#include "data/values/value.h"

#if AX1_TEST_SEAMS
#include <functional>
#endif

namespace ax1 {

CivilDateTime localNow();
TDateTime todayAtMidnight(); // today's date at 00:00 by the local clock

#if AX1_TEST_SEAMS
// The seam of the test builds: a clock of the test's own (an empty function restores the
// system's local time).
using LocalClock = std::function<CivilDateTime()>;
void setLocalClock(LocalClock clock);
#endif

} // namespace ax1
