// Long work of the data layer (connecting, reading a result, the statements of a save) run off the
// window's thread, while the window's thread runs the event loop: the windows keep painting and
// answering the desktop and screen readers. Meanwhile the busy pointer shows and no input reaches
// the program's windows (a handler never runs while the data layer works); after half a second a
// modal progress box says what is being done, how far it is, and offers Cancel.
//
// Why it is safe for the ODBC handles: while work runs, the worker thread is the only one that
// uses the connection and its statements. The window's thread runs nothing that reaches the data
// layer meanwhile (input is held back, the row set notifies the controls only before and after
// the work), and touches the work's statement only through SQLCancel, which ODBC allows from
// another thread, under the lock that the work holds while it sets or clears its canceller.
// Work ends before the next begins: the window's thread waits for it, or, for a connect the
// operator gave up, the attempt goes on with a connection of its own and is let go. A cancel
// never waits for the server on the window's thread (see CancelScope, data/hooks/shell_hooks.h).
#pragma once

#include <chrono>

namespace ax1 {

// Installs the runner as the data layer's work hook (see data/shell_hooks.h).
void installWorkRunner();
void removeWorkRunner();

// The operator asked to quit while work ran, and said yes: the window closes when the handler
// that started the work has ended (see InputBlocker, app/input_blocker.h).
bool quitRequested();
#if AX1_TEST_SEAMS
// The tests run many runs of the program in one process: each starts with no quit asked for.
void forgetQuitRequest();
#endif

// Waits, until `deadline`, for the work the program let go that still runs: connects given up,
// reads stopped, connections closing (data/core/off_thread.h). False when some still wait for
// their server then.
bool joinAbandonedWork(std::chrono::steady_clock::time_point deadline);
// The same without a deadline (the tests and benchmarks, whose servers answer).
void joinAbandonedWork();

// How long the end of the program waits for them: the bound of a cancel that cannot reach its
// server (kCancelBoundMs, after which a connection is dropped), and a second to spare.
inline constexpr int kExitWaitMs = 3000;

// Half a second: how long work runs before its progress box shows.
inline constexpr int kProgressDelayMs = 500;

} // namespace ax1
