// The fault injection of the test builds: only they are compiled with AX1_TEST_SEAMS, the program
// is not, and there the engine's side of it below compiles to nothing. Private to the data layer.
#pragma once

#include <functional>

namespace ax1::odbc {

#if AX1_TEST_SEAMS
// When armed with n > 0, the n-th check() from now on throws a real-looking engine error
// (SQLSTATE HY000, "[ax1][fault injection] call N failed") whatever the call returned; armed
// `persistent`, every check from the n-th on fails until disarm() (the roll back of a failed save
// then fails too). calls() counts the checks since the last arm(); arm(0) only restarts the
// count.
// A fault due at a transaction end (SQLEndTran) stands for the engine refusing it: that call is
// not made, so a refused commit commits nothing, as a real refusal does. For every other call
// the fault is reported after the call ran, which the roll back of the failure path undoes.
//
// onCall: a test-only hook run at every check(), before the fault decision, with the number of
// that check since the last arm(). A test uses it to act at an exact moment of a save (stop the
// server between two statements, tell another process how far it got). Empty: nothing runs.
struct FaultInjection {
    static void arm(long n, bool persistent = false);
    static void disarm();
    static long calls();
    static bool fired();
    static void onCall(std::function<void(long call)> hook);
};

// The engine's side: true when the next check() will fail; counts a check (check() calls it
// first) and throws the injected fault when it is due there.
bool injectedFaultDue();
void countCheckForFaults();
#else
constexpr bool injectedFaultDue() {
    return false;
}
inline void countCheckForFaults() {}
#endif

} // namespace ax1::odbc
