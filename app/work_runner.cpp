#include "app/work_runner.h"

#include "app/busy_pointer.h"
#include "app/input_blocker.h"
#include "app/progress_box.h"
#include "app/run_modal.h"
#include "app/work_job.h"
#include "data/core/errors.h"
#include "data/core/off_thread.h"
#include "data/hooks/shell_hooks.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ax1 {

namespace {

std::shared_ptr<WorkJob> gCurrentJob; // the window's thread only
bool gQuitRequested = false;

void runOnWorker(const WorkRequest& request, const std::function<void(WorkProgress&)>& work) {
    auto job = std::make_shared<WorkJob>(request.step);
    gCurrentJob = job;
    struct Current {
        ~Current() { gCurrentJob.reset(); }
    } current;

    std::thread worker([job, work] {
        try {
            work(*job);
        } catch (...) {
            job->error = std::current_exception();
        }
        job->finished = true;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [job] {
                    if (job->onFinished) job->onFinished();
                },
                Qt::QueuedConnection);
    });

    // Whatever happens here, the worker is not left running with nobody to wait for it.
    struct JoinOnUnwind {
        std::thread& thread;
        WorkJob& job;
        ~JoinOnUnwind() {
            if (!thread.joinable()) return;
            job.cancel();
            thread.join();
        }
    } joinOnUnwind{worker, *job};

    const BusyPointer busy;
    const InputBlocker blocker(job, gQuitRequested);
    bool givenUp = false;
    {
        // Most work ends well within the delay: no box at all.
        QEventLoop loop;
        job->onFinished = [&loop] { loop.quit(); };
        QTimer::singleShot(kProgressDelayMs, &loop, &QEventLoop::quit);
        if (!job->finished) loop.exec();
        job->onFinished = {};
    }
    if (!job->finished) {
        TProgressBox box(job, request.abandonable);
        job->onFinished = [&box] { box.accept(); };
        if (!job->finished) runModal(box);
        job->onFinished = {};
        givenUp = !job->finished && job->cancelled() && request.abandonable;
    }
    if (givenUp) {
        // It goes on with a connection of its own, and ends on its own (off_thread.h).
        letGo(std::move(worker), [job] { return job->finished.load(); });
        throw ECancelled(std::string());
    }
    // Finished, or cancelled and about to be: wait for it, with the events going on.
    while (!job->finished) {
        QEventLoop loop;
        job->onFinished = [&loop] { loop.quit(); };
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        if (!job->finished) loop.exec();
        job->onFinished = {};
    }
    worker.join();
    if (job->error) std::rethrow_exception(job->error);
}

} // namespace

void installWorkRunner() {
    setWorkHook([](const WorkRequest& request, const std::function<void(WorkProgress&)>& work) {
        const bool onWindowThread = qApp && QThread::currentThread() == qApp->thread();
        // The connection is the worker's while it works: nothing else may start meanwhile.
        if (gCurrentJob && onWindowThread)
            throw EDatabaseError("Another database task is still running");
        // Only the window's thread hands work over; anything else runs where it is.
        if (!onWindowThread) {
            NoProgress progress;
            work(progress);
            return;
        }
        runOnWorker(request, work);
    });
}

void removeWorkRunner() {
    setWorkHook(nullptr);
}

bool quitRequested() {
    return gQuitRequested;
}

#if AX1_TEST_SEAMS
void forgetQuitRequest() {
    gQuitRequested = false;
}
#endif

bool joinAbandonedWork(std::chrono::steady_clock::time_point deadline) {
    return joinLetGo(deadline);
}

void joinAbandonedWork() {
    (void)joinLetGo(std::chrono::steady_clock::time_point::max());
}

} // namespace ax1
