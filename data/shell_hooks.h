// The two ways the data layer reaches the program shell, each through a hook the shell installs
// at start-up (nothing is shown while none is installed):
//   - the application error report, which the row set calls for the error of a cached change
//     while it applies the change cache;
//   - the busy pointer, shown while the engine initialises, connects or reads a result.
#pragma once

#include <exception>
#include <functional>

namespace ax1 {

using ErrorReportHook = std::function<void(const std::exception&)>;
void setApplicationErrorReport(ErrorReportHook hook);
void reportApplicationError(const std::exception& e);

// Called with true when long work starts and with false when it ends, in pairs that nest.
using BusyHook = std::function<void(bool busy)>;
void setBusyHook(BusyHook hook);

// Shows the busy pointer for its lifetime, also when the work in it fails.
class BusyScope {
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

} // namespace ax1
