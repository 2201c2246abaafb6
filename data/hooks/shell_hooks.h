// The ways the data layer reaches the program shell, each through a hook the shell installs at
// start-up (without one, nothing is shown and long work runs where it is called):
//   - the application error report, which the row set calls for the error of a cached change
//     while it applies the change cache;
//   - the busy pointer, shown while the engine initialises, connects or reads a result;
//   - long work (connecting, reading a result, the statements of a save): the shell runs it off
//     the window's thread, keeps the window answering meanwhile, shows its progress after a
//     moment and lets the operator cancel it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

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

// What long work tells the one who waits for it, and how it learns that it is to stop. Every
// member may be called from the thread that runs the work.
class WorkProgress {
public:
    virtual ~WorkProgress() = default;
    // What is being done, in the program's language ("正在讀取資料").
    virtual void setStep(const std::string& text) = 0;
    // How far it is: `done` of `total`, or `done` alone when the total is not known (0).
    virtual void setCount(long done, long total = 0) = 0;
    // True once the operator asked to cancel: the work stops at its next step.
    virtual bool cancelled() const = 0;
    // What stops the call the work is blocked in (SQLCancel of its statement), for as long as
    // it is set; an empty function when there is none. The waiting side calls it, once, when the
    // operator cancels; it is never called after it was replaced. It returns at once (the
    // talking to the server happens on a thread of its own: see CancelScope).
    virtual void setCanceller(std::function<void()> cancel) = 0;
};

// The progress of work nobody watches (work run where it is called): nothing is shown, and
// nothing can cancel it.
class NoProgress final : public WorkProgress {
public:
    void setStep(const std::string&) override {}
    void setCount(long, long) override {}
    bool cancelled() const override { return false; }
    void setCanceller(std::function<void()>) override {}
};

// How the shell runs long work: `work` on a thread of its own, returning when it is done (or,
// for `abandonable` work that the operator cancelled, at once with ECancelled: the work then
// finishes on its own, and must own, or share, all it touches). Rethrows what the work threw.
struct WorkRequest {
    std::string step; // what is done, for the progress box
    bool abandonable = false;
};
using WorkHook =
    std::function<void(const WorkRequest& request, const std::function<void(WorkProgress&)>& work)>;
void setWorkHook(WorkHook hook);

// Runs long work through the hook, or here and now without one (or when called from work that
// already runs). A work that the operator cancelled ends in ECancelled with `cancelledText`,
// whatever the engine answered the cancel with.
void runWork(const WorkRequest& request, const std::function<void(WorkProgress&)>& work,
             const std::string& cancelledText);

// The progress of the work running on this thread, or nullptr: what a blocking call deep inside
// the work registers its canceller with.
WorkProgress* currentWork();

// Inside work: throws ECancelled with `text` when the operator has asked to cancel.
void stopIfCancelled(const WorkProgress& progress, const std::string& text);

// How long a cancel may take to reach the engine before the connection the cancelled call waits
// on is dropped.
inline constexpr int kCancelBoundMs = 2000;

// The canceller of a blocking call for its duration (see WorkProgress::setCanceller). Asking it
// never waits: `cancel` (SQLCancel of the call's statement, which may wait for the server) runs
// on a thread of its own, so it must own or share all it touches: it may still run after the
// scope has ended, held by a server that does not answer. When the call has not returned
// kCancelBoundMs after the cancel, `drop` breaks the connection it waits on, which ends it
// (called only while the scope lasts, so it may refer to what lives as long; it must be quick;
// while it answers false it is asked again a tenth of a second later). Either may be empty.
class CancelScope {
public:
    CancelScope(WorkProgress& progress, std::function<void()> cancel,
                std::function<bool()> drop = {});
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    struct State;
    WorkProgress& progress_;
    std::shared_ptr<State> state_;
};

} // namespace ax1
