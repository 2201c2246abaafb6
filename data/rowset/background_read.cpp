#include "data/rowset/background_read.h"

#include "data/core/errors.h"
#include "data/core/off_thread.h"
#include "data/hooks/shell_hooks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace ax1 {

namespace {

// Rows a block: each hand-over takes the lock once.
constexpr size_t kBlockRows = 2048;

// How long a stop waits for the thread before letting it go: a read that is not waiting for a
// server ends at its next block, well within it.
constexpr auto kStopWait = std::chrono::milliseconds(20);

} // namespace

// What the thread and the row set share; the thread holds it too, so a thread let go keeps it.
struct BackgroundRead::Shared {
    std::unique_ptr<RowSource> source;
    RowSource::Stop stopper; // taken before the thread starts
    RowStore staging;        // the thread's own

    std::mutex mutex;
    std::condition_variable changed;
    RowStore handed; // rows handed over, not yet taken
    size_t read = 0; // rows read, the first ones included
    bool ended = false;
    std::exception_ptr error;

    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false}; // the thread is done with everything
    Alarm cancelLater;                 // a fetch that waits for the server
    Alarm dropLater;                   // a fetch the cancel did not end

    void run();
};

BackgroundRead::BackgroundRead(std::unique_ptr<RowSource> source, size_t alreadyRead,
                               const RowCodec& codec)
    : shared_(std::make_shared<Shared>()) {
    Shared& s = *shared_;
    s.stopper = source->stopper();
    s.source = std::move(source);
    s.staging.reset(codec.kinds());
    s.handed.reset(codec.kinds());
    s.read = alreadyRead;
    thread_ = std::thread([shared = shared_] { shared->run(); });
}

BackgroundRead::~BackgroundRead() {
    stop();
}

void BackgroundRead::Shared::run() {
    std::exception_ptr failure;
    try {
        for (bool more = true; more && !stopping;) {
            more = source->read(staging, kBlockRows);
            {
                const std::lock_guard lock(mutex);
                read += staging.size();
                handed.takeRows(staging, /*all=*/false);
            }
            changed.notify_all();
        }
    } catch (...) {
        // A read stopped on purpose may end in the driver's error for the cancel: no error.
        if (!stopping) failure = std::current_exception();
    }
    // The source goes at once: the server's resources, and SQLite's read lock.
    source.reset();
    {
        const std::lock_guard lock(mutex);
        cancelLater.disarm(); // a cancel or a drop now would reach a connection in use again
        dropLater.disarm();
        handed.takeRows(staging, /*all=*/true);
        error = std::move(failure); // the row set holds the only reference
        ended = true;
    }
    changed.notify_all();
    finished = true;
}

bool BackgroundRead::takeRows(RowStore& rows) {
    const std::lock_guard lock(shared_->mutex);
    rows.takeRows(shared_->handed, /*all=*/true);
    return shared_->ended;
}

std::exception_ptr BackgroundRead::takeError() {
    const std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->error, nullptr);
}

void BackgroundRead::waitBeyond(size_t count, WorkProgress& progress,
                                const std::string& cancelledText) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    while (!s.ended && s.read <= count) {
        progress.setCount(static_cast<long>(s.read));
        if (progress.cancelled()) {
            lock.unlock();
            stopIfCancelled(progress, cancelledText);
        }
        s.changed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void BackgroundRead::stop() noexcept {
    if (!thread_.joinable()) return;
    Shared& s = *shared_;
    if (!s.stopping.exchange(true)) {
        const RowSource::Stop& stop = s.stopper;
        {
            const std::lock_guard lock(s.mutex);
            if (!s.ended) {
                if (stop.dropAtOnce) {
                    if (stop.drop) (void)stop.drop();
                } else {
                    // A read that gets its rows ends at its next block. One that waits for
                    // the server is cancelled (on a thread of its own: the cancel may wait for
                    // the server too; not before, as the driver manager's cancel is not safe
                    // beside a fetch that is just failing), and its connection dropped when
                    // the cancel has not ended it within the cancel's bound.
                    if (stop.cancel)
                        s.cancelLater.arm(kStopWait * 10, [cancel = stop.cancel] {
                            try {
                                std::thread(cancel).detach();
                            } catch (...) {
                            }
                            return true;
                        });
                    if (stop.drop)
                        s.dropLater.arm(std::chrono::milliseconds(kCancelBoundMs), stop.drop);
                }
            }
        }
    }
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait_for(lock, kStopWait, [&] { return s.ended; });
    }
    if (s.finished) {
        thread_.join();
        return;
    }
    try {
        letGo(std::move(thread_), [shared = shared_] { return shared->finished.load(); });
    } catch (...) {
        thread_.detach();
    }
}

} // namespace ax1
