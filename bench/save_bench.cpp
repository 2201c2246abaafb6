// The save as the operator gets it: the program's own window Form1 in the program's own shell
// (runProgram: the application object, the error report, the busy pointer, the work runner with
// its worker thread, timer and progress box), on the data source "AX1", timed from the click on
// 確定 to the moment the event loop has nothing left to do (the rows handed over, the controls
// repainted, the busy pointer gone). An entry point of the benchmarks only: it links the same
// libraries as Project1, and nothing of it is in the program.
//
// Once the window has opened its rows and the process has gone idle (the rest of the rows read
// in the background, as they are long before an operator has typed a change), the changes are
// made through Query1's fields, as typing them would make them; the process goes idle again;
// then the mouse press and release on 確定 go through the window system's input path (routed to
// the button as a real click is), and the save runs as shipped.
//
//   save_bench modify COUNT STRIDE TAG   COUNT rows modified, one every STRIDE rows from the first
//   save_bench insert COUNT TAG          COUNT rows appended
//
// prints one line: save_ms N changes N. A message box (a failed open or save) prints its text and
// ends the process with exit code 1.
#include "app/program.h"
#include "ui/form1.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using namespace ax1;

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
    bool insert = false;
    long count = 0;
    long stride = 1;
    std::string tag;
};

// Processor time of the whole process (every thread), in microseconds.
long long cpuMicros() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec +
           u.ru_stime.tv_usec;
}

// Ends the process at once when a message box shows: the open or the save failed.
void failOnMessageBox() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        std::fprintf(stderr, "save_bench: a message box: %s\n", qPrintable(box->text()));
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// Calls `then` on the window's thread once the process has used under 2 ms of processor time in
// 250 ms, outside any nested event loop (no work of the data layer running).
void whenIdle(std::function<void()> then) {
    auto* timer = new QTimer(qApp);
    auto last = std::make_shared<long long>(cpuMicros());
    auto quiet = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [=] {
        const long long now = cpuMicros();
        const bool idle = now - *last < 2000 && QThread::currentThread()->loopLevel() == 1 &&
                          QApplication::overrideCursor() == nullptr;
        *last = now;
        *quiet = idle ? *quiet + 1 : 0;
        if (*quiet < 5) return;
        timer->stop();
        timer->deleteLater();
        then();
    });
    timer->start(50);
}

void makeChanges(TForm1& form, const Job& job) {
    TQuery& q = form.Query1;
    if (!q.active()) throw std::runtime_error("Query1 is not open");
    if (job.insert) {
        for (long i = 0; i < job.count; ++i) {
            q.append();
            form.Query1ORDER_NO->setValue("N" + std::to_string(100000000 + i));
            form.Query1GRADE->setValue(std::string("熱軋鋼板 SS400"));
            form.Query1BATCH->setValue(job.tag + std::to_string(100000 + i % 1000).substr(1));
            form.Query1VOLUME->setValue(std::to_string(100000 + i));
            for (TDateTimeField* date :
                 {form.Query1DATE_1, form.Query1DATE_2, form.Query1DATE_3, form.Query1DATE_4})
                date->setValue(TDateTime{(45000LL * 86400 + i) * 1000000});
            form.Query1ISCHANGE->setValue(false);
            form.Query1SCRIP->setValue("New order " + std::to_string(i) + " entered by the bench");
            q.post();
        }
    } else {
        q.first();
        for (long i = 0; i < job.count; ++i) {
            if (i > 0)
                for (long k = 0; k < job.stride; ++k)
                    q.next();
            q.edit();
            form.Query1GRADE->setValue(std::string(i % 2 ? "冷軋鋼板鍍鋅品" : "不銹鋼圓管304L"));
            form.Query1BATCH->setValue(job.tag + std::to_string(i % 1000));
            form.Query1VOLUME->setValue(std::to_string(100000 + i % 900000));
            form.Query1SCRIP->setValue("Order " + std::to_string(i) + " saved by the save " +
                                       job.tag);
            q.post();
        }
    }
    if (q.cachedChangeCount() != job.count)
        throw std::runtime_error(std::to_string(q.cachedChangeCount()) + " changes cached, not " +
                                 std::to_string(job.count));
}

// The click on 確定 and the wait until the event loop is idle; the milliseconds between.
double clickSave(TForm1& form) {
    QWindow* window = form.windowHandle();
    const QPoint at = form.BitBtnYes->mapTo(&form, form.BitBtnYes->rect().center());
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const auto t0 = Clock::now();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
    // The handler has returned (the save done); what it left queued (the controls' repaint, the
    // pointer's change, the row set's notifications) runs until an iteration finds nothing.
    while (true) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int result = EXIT_FAILURE;

void run(QPointer<TForm1> form, const Job& job) {
    whenIdle([form, job] {
        try {
            if (!form) throw std::runtime_error("the window is gone");
            makeChanges(*form, job);
            whenIdle([form, job] {
                try {
                    if (!form) throw std::runtime_error("the window is gone");
                    const double ms = clickSave(*form);
                    if (form->Query1.updatesPending() || form->Query1.cachedChangeCount() != 0)
                        throw std::runtime_error("the save left changes in the cache");
                    std::printf("save_ms %.3f changes %ld\n", ms, job.count);
                    std::fflush(stdout);
                    result = EXIT_SUCCESS;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "save_bench: %s\n", e.what());
                }
                form->close();
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "save_bench: %s\n", e.what());
            std::_Exit(1);
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    Job job;
    if (argc == 5 && std::strcmp(argv[1], "modify") == 0) {
        job.count = std::atol(argv[2]);
        job.stride = std::atol(argv[3]);
        job.tag = argv[4];
    } else if (argc == 4 && std::strcmp(argv[1], "insert") == 0) {
        job.insert = true;
        job.count = std::atol(argv[2]);
        job.tag = argv[3];
    } else {
        std::fprintf(stderr, "usage: save_bench modify COUNT STRIDE TAG | insert COUNT TAG\n");
        return 2;
    }
    if (job.count <= 0 || job.stride <= 0) {
        std::fprintf(stderr, "save_bench: COUNT and STRIDE must be above 0\n");
        return 2;
    }
    const int code = runProgram(argv[0], [&job] {
        auto form = std::make_unique<TForm1>();
        auto* watch = new QTimer(qApp);
        QObject::connect(watch, &QTimer::timeout, qApp, &failOnMessageBox);
        watch->start(20);
        run(QPointer<TForm1>(form.get()), job);
        return form;
    });
    return code != EXIT_SUCCESS ? code : result;
}
