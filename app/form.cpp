#include "app/form.h"

#include "app/application.h"

#include <QApplication>
#include <QEvent>

namespace ax1 {

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    if (TApplication* app = Application(); app && !app->mainForm()) app->setMainForm(this);
}

TForm::~TForm() {
    if (TApplication* app = Application()) {
        if (app->mainForm() == this) app->setMainForm(nullptr);
        if (app->focusedWindow() == this) app->setFocusedWindow(nullptr);
    }
}

bool TForm::event(QEvent* event) {
    const QEvent::Type type = event->type();
    const bool handled = QWidget::event(event);
    switch (type) {
    case QEvent::Close:
        // The close rule: the main window asked to close and was allowed to (closeEvent
        // accepted) queues the terminate request.
        if (event->isAccepted())
            if (TApplication* app = Application(); app && app->mainForm() == this) app->terminate();
        break;
    case QEvent::WindowActivate:
    case QEvent::WindowStateChange:
        checkActivation();
        break;
    default:
        break;
    }
    return handled;
}

void TForm::checkActivation() {
    TApplication* app = Application();
    // Qt may count a window that was shown minimised as active; the focus enters it only when it
    // is restored (the state change runs this check again then).
    if (!app || !isActiveWindow() || isMinimized() || app->focusedWindow() == this) return;
    // A window blocked by a modal box cannot take the input focus. The platform may still hand
    // it an activation that was due from before the box opened (one box right after another).
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) return;
    // Nor while a box of runModal() is the focused window: the activation due from a box that
    // has just closed can arrive while the next box opens, before Qt counts it as modal.
    if (QWidget* focused = app->focusedWindow(); focused && focused != this && focused->isModal())
        return;
    QWidget* previous = app->focusedWindow();
    app->setFocusedWindow(this);
    if (auto* form = qobject_cast<TForm*>(previous); form && form->OnDeactivate)
        form->OnDeactivate(*form);
    if (OnActivate) OnActivate(*this);
}

} // namespace ax1
