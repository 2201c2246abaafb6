#include "app/work_runner.h"

#include "app/application.h"
#include "app/busy_pointer.h"
#include "app/form.h"
#include "app/msgbox.h"
#include "data/core/errors.h"
#include "data/hooks/shell_hooks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ax1 {

namespace {

// One piece of work: what the worker reports, and what the window's thread asks of it.
class Job final : public WorkProgress {
public:
    explicit Job(std::string step) : step_(std::move(step)) {}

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

std::shared_ptr<Job> gCurrentJob; // the window's thread only
bool gQuitRequested = false;

// Connects given up that may still run. Joined at the end of the program; should the process
// end another way (exit() when the X server goes away), they are let go rather than ending it
// through std::terminate.
struct Abandoned {
    std::mutex mutex;
    std::vector<std::thread> threads;
    ~Abandoned() {
        for (std::thread& t : threads)
            if (t.joinable()) t.detach();
    }
};
Abandoned gAbandoned;

// The progress box: what is done, a bar where the total is known and a count where it is not,
// and Cancel (also its close box and Esc). It closes itself when the work ends; work that may be
// given up (a connect) closes it at once on Cancel.
class TProgressBox : public QDialog {
public:
    TProgressBox(std::shared_ptr<Job> job, bool abandonable)
        : job_(std::move(job)), abandonable_(abandonable) {
        setWindowTitle(Application() ? Application()->title() : QString());
        setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
        auto* layout = new QVBoxLayout(this);
        step_ = new QLabel(this);
        bar_ = new QProgressBar(this);
        bar_->setMinimumWidth(320);
        cancel_ = new QPushButton(QStringLiteral("取消"), this);
        cancel_->setAutoDefault(false);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancel_);
        layout->addWidget(step_);
        layout->addWidget(bar_);
        layout->addLayout(buttons);
        connect(cancel_, &QPushButton::clicked, this, [this] { requestCancel(); });
        connect(&poll_, &QTimer::timeout, this, [this] { refresh(); });
        poll_.start(100);
        refresh();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (job_->finished || given_up_) {
            QDialog::closeEvent(event);
            return;
        }
        event->ignore();
        requestCancel();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            requestCancel();
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    void requestCancel() {
        job_->cancel();
        cancel_->setEnabled(false);
        if (abandonable_) {
            given_up_ = true;
            reject();
            return;
        }
        refresh();
    }
    void refresh() {
        if (job_->finished) {
            accept();
            return;
        }
        const Job::Snapshot s = job_->snapshot();
        QString text = QString::fromStdString(s.step);
        if (job_->cancelled())
            text = QStringLiteral("正在取消…");
        else if (s.total > 0)
            text += QStringLiteral("：第 %1 筆，共 %2 筆").arg(s.done).arg(s.total);
        else if (s.done > 0)
            text += QStringLiteral("：已讀取 %1 筆").arg(s.done);
        else
            text += QStringLiteral("…");
        step_->setText(text);
        if (s.total > 0) {
            bar_->setRange(0, static_cast<int>(std::min<long>(s.total, 1 << 30)));
            bar_->setValue(static_cast<int>(std::min<long>(s.done, 1 << 30)));
        } else {
            bar_->setRange(0, 0); // busy: no total to measure against
        }
    }

    std::shared_ptr<Job> job_;
    bool abandonable_;
    bool given_up_ = false;
    QLabel* step_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QTimer poll_;
};

bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// While work runs, no input reaches a window of the program but the boxes run through
// runModal: a handler never starts while the data layer works. A request to close the main
// window asks first; yes cancels the work, and the window closes once the work and the handler
// that started it are done.
class InputBlocker : public QObject {
public:
    explicit InputBlocker(std::shared_ptr<Job> job) : job_(std::move(job)) {
        qApp->installEventFilter(this);
    }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        if (event->type() == QEvent::Close && widget->isWindow() &&
            qobject_cast<TForm*>(widget) != nullptr) {
            event->ignore();
            if (gQuitRequested)
                closeLater(widget); // once this work, and the handler's next, are done
            else
                askToQuit(widget);
            return true;
        }
        if (!isInput(event->type())) return false;
        // A box opened meanwhile (the progress box, the question) takes its input.
        QWidget* modal = QApplication::activeModalWidget();
        return !(modal && (widget == modal || modal->isAncestorOf(widget)));
    }

private:
    void askToQuit(QWidget* window) {
        if (asking_ || gQuitRequested) return;
        asking_ = true;
        const bool yes =
            askYesNo(QStringLiteral("資料處理中，確定要取消並結束程式嗎？"), /*defaultNo=*/true);
        asking_ = false;
        if (!yes) return;
        gQuitRequested = true;
        job_->cancel();
        closeLater(window);
    }

    // The close comes again when no work runs any more (the handler that started the work goes
    // on to its end meanwhile); the close rule then ends the run.
    static void closeLater(QWidget* window) {
        QTimer::singleShot(50, window, [w = QPointer<QWidget>(window)] {
            if (w) w->close();
        });
    }

    std::shared_ptr<Job> job_;
    bool asking_ = false;
};

void runOnWorker(const WorkRequest& request, const std::function<void(WorkProgress&)>& work) {
    auto job = std::make_shared<Job>(request.step);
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
        Job& job;
        ~JoinOnUnwind() {
            if (!thread.joinable()) return;
            job.cancel();
            thread.join();
        }
    } joinOnUnwind{worker, *job};

    const BusyPointer busy;
    const InputBlocker blocker(job);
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
        const std::lock_guard lock(gAbandoned.mutex);
        gAbandoned.threads.push_back(std::move(worker));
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
        // The connection is the worker's while it works: nothing else may start meanwhile.
        if (gCurrentJob && qApp && QThread::currentThread() == qApp->thread())
            throw EDatabaseError("Another database task is still running");
        // Only the window's thread hands work over; anything else runs where it is.
        if (!qApp || QThread::currentThread() != qApp->thread()) {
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

void joinAbandonedWork() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(gAbandoned.mutex);
        threads.swap(gAbandoned.threads);
    }
    for (std::thread& t : threads)
        t.join();
}

} // namespace ax1
