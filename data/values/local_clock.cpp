/*
 * Splits the system clock's time into local date and time fields down to the microsecond; today's
 * midnight is derived through the same call, so a test's clock steers both.
 */
#include "data/values/local_clock.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace ax1 {
namespace {

#if AX1_TEST_SEAMS
LocalClock& currentClock() {
    static LocalClock c;
    return c;
}
#endif

CivilDateTime systemLocalNow() {
    const auto now = std::chrono::system_clock::now();
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    // tm counts years from 1900 and months from 0: 124 and 4 become 2024 and 5.
    return {tm.tm_year + 1900,
            tm.tm_mon + 1,
            tm.tm_mday,
            tm.tm_hour,
            tm.tm_min,
            tm.tm_sec,
            static_cast<int>(us % 1'000'000)};
}

} // namespace

CivilDateTime localNow() {
#if AX1_TEST_SEAMS
    if (const LocalClock& clock = currentClock()) return clock();
#endif
    return systemLocalNow();
}

#if AX1_TEST_SEAMS
void setLocalClock(LocalClock clock) {
    currentClock() = std::move(clock);
}
#endif

TDateTime todayAtMidnight() {
    // A single reading supplies year, month and day, so they agree even if midnight passes
    // meanwhile.
    const CivilDateTime now = localNow();
    return toDateTime({now.year, now.month, now.day, 0, 0, 0, 0});
}

} // namespace ax1
