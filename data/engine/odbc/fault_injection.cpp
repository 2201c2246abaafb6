#include "data/engine/odbc/fault_injection.h"

#if AX1_TEST_SEAMS

#include "data/engine/odbc/diagnostics.h"

#include <atomic>
#include <string>
#include <utility>

namespace ax1::odbc {

namespace {

// Engine calls are made on more than one thread: the window's, a long work's, a row set's
// background read, and a connect the operator gave up, which goes on to its end on its own
// thread while the window's makes calls of its own. So the count and the arming are atomic. The
// hook is set and cleared by a test while no engine call runs.
std::atomic<long> gArmedAt{0};
std::atomic<long> gCalls{0};
std::atomic<bool> gFired{false};
std::atomic<bool> gPersistent{false};
std::function<void(long)> gOnCall;

bool faultAt(long call) {
    const long armedAt = gArmedAt;
    return armedAt > 0 && (gPersistent ? call >= armedAt : call == armedAt);
}

} // namespace

bool injectedFaultDue() {
    return faultAt(gCalls + 1);
}

void countCheckForFaults() {
    ++gCalls;
    if (gOnCall) gOnCall(gCalls);
    if (const long call = gCalls; faultAt(call)) {
        gFired = true;
        if (!gPersistent) gArmedAt = 0;
        throw engineError(
            SQL_ERROR,
            {{"HY000", 0, "[ax1][fault injection] call " + std::to_string(call) + " failed"}});
    }
}

void FaultInjection::arm(long n, bool persistent) {
    gArmedAt = n;
    gPersistent = persistent;
    gCalls = 0;
    gFired = false;
}

void FaultInjection::disarm() {
    gArmedAt = 0;
    gPersistent = false;
}

long FaultInjection::calls() {
    return gCalls;
}

bool FaultInjection::fired() {
    return gFired;
}

void FaultInjection::onCall(std::function<void(long)> hook) {
    gOnCall = std::move(hook);
}

} // namespace ax1::odbc

#endif
