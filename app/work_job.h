// One piece of long work as the shell runs it: what the worker reports (the step, the count, its
// canceller) and what the window's thread asks of it (a snapshot, the cancel, the end).
#pragma once

#include "data/hooks/shell_hooks.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace ax1 {

class WorkJob final : public WorkProgress {
public:
    explicit WorkJob(std::string step) : step_(std::move(step)) {}

    // The worker.
    void setStep(const std::string& text) override {
        const std::lock_guard lock(mutex_);
        step_ = text;
    }
    void setCount(long done, long total) override {
        const std::lock_guard lock(mutex_);
        done_ = done;
        total_ = total;
    }
    bool cancelled() const override { return cancelled_; }
    void setCanceller(std::function<void()> cancel) override {
        const std::lock_guard lock(mutex_);
        canceller_ = std::move(cancel);
    }

    // The window's thread.
    void cancel() {
        if (cancelled_.exchange(true)) return;
        const std::lock_guard lock(mutex_);
        if (canceller_) canceller_();
    }
    struct Snapshot {
        std::string step;
        long done = 0, total = 0;
    };
    Snapshot snapshot() const {
        const std::lock_guard lock(mutex_);
        return {step_, done_, total_};
    }

    std::atomic<bool> finished{false};
    std::exception_ptr error;         // written by the worker before `finished`
    std::function<void()> onFinished; // the window's thread only

private:
    mutable std::mutex mutex_;
    std::string step_;
    long done_ = 0, total_ = 0;
    std::function<void()> canceller_;
    std::atomic<bool> cancelled_{false};
};

} // namespace ax1
