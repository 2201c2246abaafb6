#include "data/rowset/background_read.h"

#include "data/core/errors.h"
#include "data/hooks/shell_hooks.h"

#include <chrono>
#include <utility>

namespace ax1 {

namespace {

// Rows a block: each hand-over takes the lock once.
constexpr size_t kBlockRows = 2048;

} // namespace

BackgroundRead::BackgroundRead(std::unique_ptr<RowSource> source, size_t alreadyRead,
                               const RowCodec& codec)
    : source_(std::move(source)) {
    staging_.reset(codec.kinds());
    handed_.reset(codec.kinds());
    read_ = alreadyRead;
    thread_ = std::thread([this] { run(); });
}

BackgroundRead::~BackgroundRead() {
    stop();
}

void BackgroundRead::run() {
    std::exception_ptr error;
    try {
        for (bool more = true; more && !stopping_;) {
            {
                const std::lock_guard lock(cancelMutex_);
                fetching_ = true;
            }
            try {
                more = source_->read(staging_, kBlockRows);
            } catch (...) {
                const std::lock_guard lock(cancelMutex_);
                fetching_ = false;
                throw;
            }
            {
                const std::lock_guard lock(cancelMutex_);
                fetching_ = false;
            }
            {
                const std::lock_guard lock(mutex_);
                read_ += staging_.size();
                handed_.takeRows(staging_, /*all=*/false);
            }
            changed_.notify_all();
        }
    } catch (...) {
        // A read stopped on purpose may end in the driver's error for the cancel: no error.
        if (!stopping_) error = std::current_exception();
    }
    // The source goes at once: the server's resources, and SQLite's read lock.
    {
        const std::lock_guard lock(cancelMutex_);
        source_.reset();
    }
    {
        const std::lock_guard lock(mutex_);
        handed_.takeRows(staging_, /*all=*/true);
        error_ = error;
        ended_ = true;
    }
    changed_.notify_all();
}

bool BackgroundRead::takeRows(RowStore& rows) {
    const std::lock_guard lock(mutex_);
    rows.takeRows(handed_, /*all=*/true);
    return ended_;
}

std::exception_ptr BackgroundRead::takeError() {
    const std::lock_guard lock(mutex_);
    return std::exchange(error_, nullptr);
}

void BackgroundRead::waitBeyond(size_t count, WorkProgress& progress,
                                const std::string& cancelledText) {
    std::unique_lock lock(mutex_);
    while (!ended_ && read_ <= count) {
        progress.setCount(static_cast<long>(read_));
        if (progress.cancelled()) {
            lock.unlock();
            stopIfCancelled(progress, cancelledText);
        }
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void BackgroundRead::stop() noexcept {
    if (!thread_.joinable()) return;
    stopping_ = true;
    {
        const std::lock_guard lock(cancelMutex_);
        if (fetching_ && source_) source_->cancel();
    }
    thread_.join();
}

} // namespace ax1
