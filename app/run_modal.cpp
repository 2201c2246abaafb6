#include "app/run_modal.h"

#include "app/application.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace ax1 {

namespace {

// Puts back, on every way out of runModal(), what a modal box takes while it is open.
class ModalScope {
public:
    explicit ModalScope(QDialog& box)
        : focusedWindow_(Application() ? Application()->focusedWindow() : nullptr),
          activeWindow_(QApplication::activeWindow()), focusWidget_(QApplication::focusWidget()) {
        // Right after another box the platform may not have handed the activation back yet (it
        // comes a moment later): the focused window is then the one that was active.
        if (!activeWindow_ && focusedWindow_ && focusedWindow_->isVisible())
            activeWindow_ = focusedWindow_->window();
        if (!focusWidget_ && activeWindow_) focusWidget_ = activeWindow_->focusWidget();
        if (Application()) Application()->setFocusedWindow(&box);
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

    ~ModalScope() {
        // First the focused window, so that the activation the window below receives next (at
        // once here, or a moment later from a window manager) finds it focused already.
        if (Application()) Application()->setFocusedWindow(focusedWindow_);
        if (activeWindow_ && activeWindow_->isVisible() && !activeWindow_->isMinimized()) {
            activeWindow_->activateWindow();
            if (focusWidget_ && focusWidget_->window() == activeWindow_)
                focusWidget_->setFocus(Qt::ActiveWindowFocusReason);
        }
    }

private:
    QPointer<QWidget> focusedWindow_;
    QPointer<QWidget> activeWindow_;
    QPointer<QWidget> focusWidget_;
};

// A box that opens during long work (a statement's error while the save runs) must show the
// normal pointer: the busy pointers are taken off while it shows and put back after.
class NormalPointerScope {
public:
    NormalPointerScope() {
        while (const QCursor* busy = QApplication::overrideCursor()) {
            saved_.push_back(*busy);
            QApplication::restoreOverrideCursor();
        }
    }
    ~NormalPointerScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            QApplication::setOverrideCursor(*it);
    }
    NormalPointerScope(const NormalPointerScope&) = delete;
    NormalPointerScope& operator=(const NormalPointerScope&) = delete;

private:
    std::vector<QCursor> saved_;
};

} // namespace

int runModal(QDialog& box) {
    box.setWindowModality(Qt::ApplicationModal);
    ModalScope scope(box);
    const NormalPointerScope pointer;
    return box.exec();
}

} // namespace ax1
