#include "app/application.h"

#include "app/error_report.h"
#include "app/form.h"
#include "app/main_icon.h"
#include "app/title.h"
#include "data/core/errors.h"

#include <QMetaObject>
#include <QWidget>

namespace ax1 {

namespace {

TApplication* theApplication = nullptr;

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    theApplication = this;
    title_ = applicationTitle(QCoreApplication::applicationFilePath());
    setWindowIcon(mainIcon());
    // Only the close rule of the main window ends the run, not the last window that hides.
    setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
    if (theApplication == this) theApplication = nullptr;
}

TForm* TApplication::mainForm() const {
    return mainForm_;
}

void TApplication::setMainForm(TForm* form) {
    mainForm_ = form;
}

int TApplication::run(TForm& form, ShowRequest request) {
    terminated_ = false;
    if (request == ShowRequest::Maximized)
        form.setWindowState(form.windowState() | Qt::WindowMaximized);
    if (request == ShowRequest::MinimizedNoActivate) {
        form.setWindowState(form.windowState() | Qt::WindowMinimized);
        form.setAttribute(Qt::WA_ShowWithoutActivating, true);
        form.show();
        form.setAttribute(Qt::WA_ShowWithoutActivating, false);
    } else {
        form.show();
        // X11 without a window manager does not give a newly mapped window the focus by itself.
        form.activateWindow();
    }
    if (terminated_) return 0;
    running_ = true;
    const int exitCode = exec();
    running_ = false;
    return exitCode;
}

void TApplication::terminate() {
    terminated_ = true;
    // Queued, so that the event that closed the window finishes first; the loop ends when it
    // takes this request. Outside run() there is no loop of ours to end.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (running_) exit(0);
        },
        Qt::QueuedConnection);
}

void TApplication::handleException(const std::exception& error) {
    reportError(error);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        handleException(error);
    } catch (...) {
        handleException(Exception("Unknown error"));
    }
    return false;
}

TApplication* Application() {
    return theApplication;
}

QString boxTitle() {
    return theApplication ? theApplication->title() : QString();
}

} // namespace ax1
