/*
 * Keeps the threads let go in one mutex-guarded list, joining the ended ones whenever another is
 * added or joinLetGo polls. An alarm is instead a detached thread that shares its State with the
 * Alarm object, so the state outlives whichever goes first.
 */
#include "data/core/off_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace ax1 {

namespace {

struct LetGo {
    struct Entry {
        std::thread thread;
        std::function<bool()> finished;
    };
    std::mutex mutex;
    std::vector<Entry> threads;

    // Joins those that have ended (they return at once). Under the lock.
    void reap() {
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->finished()) {
                if (it->thread.joinable()) it->thread.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Should the process end another way (exit() while a thread still runs), the threads are
    // left to it rather than ending it through std::terminate.
    ~LetGo() {
        for (Entry& e : threads)
            if (e.thread.joinable()) e.thread.detach();
    }
};

LetGo& letGoList() {
    static LetGo list;
    return list;
}

} // namespace

// `finished` is called under the list's lock, so it must not let go another thread itself.
void letGo(std::thread thread, std::function<bool()> finished) {
    LetGo& list = letGoList();
    const std::lock_guard lock(list.mutex);
    list.reap();
    list.threads.push_back({std::move(thread), std::move(finished)});
}

void letGo(std::function<void()> task) {
    // Shared by the thread and the `finished` callback, so the flag lives as long as either needs
    // it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([task = std::move(task), done] {
        try {
            task();
        } catch (...) {
            // A task let go has nobody to tell.
        }
        *done = true;
    });
    letGo(std::move(thread), [done] { return done->load(); });
}

bool joinLetGo(std::chrono::steady_clock::time_point deadline) {
    LetGo& list = letGoList();
    for (;;) {
        {
            // Held only for the look at the list, so other threads can let go of theirs during the
            // sleep.
            const std::lock_guard lock(list.mutex);
            list.reap();
            if (list.threads.empty()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct Alarm::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool disarmed = false;
    std::function<bool()> action;
};

void Alarm::arm(std::chrono::milliseconds bound, std::function<bool()> action) {
    // One alarm holds one action: arming again first cancels the earlier one.
    disarm();
    auto state = std::make_shared<State>();
    state->action = std::move(action);
    state_ = state;
    std::thread([state, bound] {
        std::unique_lock lock(state->mutex);
        std::chrono::milliseconds wait = bound;
        // False means the time ran out while still armed; a disarm ends the loop, even one made
        // before the wait began.
        while (!state->changed.wait_for(lock, wait, [&] { return state->disarmed; })) {
            // Runs with the mutex held, which is what makes disarm() wait for it; the action must
            // therefore not disarm its own alarm.
            if (state->action()) return;
            wait = std::chrono::milliseconds(100);
        }
    }).detach();
}

void Alarm::disarm() noexcept {
    if (!state_) return;
    {
        const std::lock_guard lock(state_->mutex);
        state_->disarmed = true;
        // Frees what the action captured before disarm() returns.
        state_->action = nullptr;
    }
    state_->changed.notify_all();
    state_.reset();
}

} // namespace ax1
