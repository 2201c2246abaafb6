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
// operator gave up, the attempt goes on with a connection of its own and is ended at exit.
#pragma once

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

// Waits for connects that were given up and still run (at the end of the program).
void joinAbandonedWork();

// Half a second: how long work runs before its progress box shows.
inline constexpr int kProgressDelayMs = 500;

} // namespace ax1
