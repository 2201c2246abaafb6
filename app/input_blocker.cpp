#include "app/input_blocker.h"

#include "app/form.h"
#include "app/messages.h"
#include "app/msgbox.h"
#include "app/work_job.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace ax1 {

namespace {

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

} // namespace

InputBlocker::InputBlocker(std::shared_ptr<WorkJob> job, bool& quitRequested)
    : job_(std::move(job)), quitRequested_(quitRequested) {
    qApp->installEventFilter(this);
}

InputBlocker::~InputBlocker() {
    qApp->removeEventFilter(this);
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    if (event->type() == QEvent::Close && widget->isWindow() &&
        qobject_cast<TForm*>(widget) != nullptr) {
        event->ignore();
        if (quitRequested_)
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

void InputBlocker::askToQuit(QWidget* window) {
    if (asking_ || quitRequested_) return;
    asking_ = true;
    const bool yes = askYesNo(app_messages::kQuitWhileWorking, /*defaultNo=*/true);
    asking_ = false;
    if (!yes) return;
    quitRequested_ = true;
    job_->cancel();
    closeLater(window);
}

void InputBlocker::closeLater(QWidget* window) {
    QTimer::singleShot(50, window, [w = QPointer<QWidget>(window)] {
        if (w) w->close();
    });
}

} // namespace ax1
