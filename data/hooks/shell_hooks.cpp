#include "data/hooks/shell_hooks.h"

#include "data/core/errors.h"
#include "data/core/off_thread.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ax1 {

namespace {

ErrorReportHook& errorReportHook() {
    static ErrorReportHook hook;
    return hook;
}

BusyHook& busyHook() {
    static BusyHook hook;
    return hook;
}

WorkHook& workHook() {
    static WorkHook hook;
    return hook;
}

// Set while work runs on this thread: work it calls runs inline, on the same thread.
thread_local bool tInsideWork = false;
thread_local WorkProgress* tCurrentWork = nullptr;

// The progress of the work on this thread for the scope's lifetime.
struct CurrentWork {
    explicit CurrentWork(WorkProgress& p) : previous(std::exchange(tCurrentWork, &p)) {}
    ~CurrentWork() { tCurrentWork = previous; }
    WorkProgress* previous;
};

} // namespace

void setApplicationErrorReport(ErrorReportHook hook) {
    errorReportHook() = std::move(hook);
}

void reportApplicationError(const std::exception& e) {
    if (errorReportHook()) errorReportHook()(e);
}

void setBusyHook(BusyHook hook) {
    busyHook() = std::move(hook);
}

BusyScope::BusyScope() {
    if (busyHook()) busyHook()(true);
}

BusyScope::~BusyScope() {
    if (busyHook()) busyHook()(false);
}

void setWorkHook(WorkHook hook) {
    workHook() = std::move(hook);
}

void runWork(const WorkRequest& request, const std::function<void(WorkProgress&)>& work,
             const std::string& cancelledText) {
    if (!workHook() || tInsideWork) {
        NoProgress none;
        WorkProgress& progress = tCurrentWork ? *tCurrentWork : none;
        const CurrentWork current(progress);
        work(progress);
        return;
    }
    // Copies only: abandoned work runs on after this returns.
    const auto cancelled = std::make_shared<bool>(false);
    const std::function<void(WorkProgress&)> guarded = [cancelled, work](WorkProgress& progress) {
        tInsideWork = true;
        struct Leave {
            ~Leave() { tInsideWork = false; }
        } leave;
        const CurrentWork current(progress);
        try {
            work(progress);
        } catch (...) {
            *cancelled = progress.cancelled();
            throw;
        }
        *cancelled = progress.cancelled();
    };
    try {
        workHook()(request, guarded);
    } catch (const ECancelled&) {
        throw ECancelled(cancelledText);
    } catch (const EOutcomeUnknown&) {
        throw; // a cancel that came too late to stop what it ended
    } catch (...) {
        // The engine answers a cancel with an error of its own ("canceling statement due to
        // user request", "interrupted"): the operator asked for it, and is told so.
        if (*cancelled) throw ECancelled(cancelledText);
        throw;
    }
}

WorkProgress* currentWork() {
    return tCurrentWork;
}

void stopIfCancelled(const WorkProgress& progress, const std::string& text) {
    if (progress.cancelled()) throw ECancelled(text);
}

struct CancelScope::State {
    std::function<void()> cancel;
    std::function<bool()> drop;
    std::mutex mutex;
    bool started = false;
    bool ended = false;
    Alarm dropLater;

    // Asked once, from the thread that waits for the work: returns at once.
    void start() {
        const std::lock_guard lock(mutex);
        if (started || ended) return;
        started = true;
        if (cancel) std::thread(cancel).detach();
        if (drop) dropLater.arm(std::chrono::milliseconds(kCancelBoundMs), drop);
    }
};

CancelScope::CancelScope(WorkProgress& progress, std::function<void()> cancel,
                         std::function<bool()> drop)
    : progress_(progress), state_(std::make_shared<State>()) {
    state_->cancel = std::move(cancel);
    state_->drop = std::move(drop);
    progress_.setCanceller([state = state_] { state->start(); });
    // Cancelled just before: the call about to be made is stopped all the same.
    if (progress_.cancelled()) state_->start();
}

CancelScope::~CancelScope() {
    // No cancel starts once the canceller is cleared; a drop under way is waited for.
    progress_.setCanceller({});
    {
        const std::lock_guard lock(state_->mutex);
        state_->ended = true;
    }
    state_->dropLater.disarm();
}

} // namespace ax1
