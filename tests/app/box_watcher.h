// Answers the modal boxes of a test: a polling timer finds the active modal message box, records
// what it shows and closes it.
#pragma once

#include "app/application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

namespace ax1::test {

// A copy of what the box showed, since the box itself may be gone when the test looks.
// focusedWindow is for comparing addresses, not for use afterwards.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
    Qt::WindowModality modality = Qt::NonModal;
    QRect geometry;
    QRect screen;
    QWidget* focusedWindow = nullptr;
    bool isFocusedWindow = false;
};

class BoxWatcher {
public:
    // By default a box is closed with its default button, else its first.
    using Answer = std::function<void(QMessageBox&)>;

    // The timer fires inside the event loop that a modal box runs, so the test can be blocked in
    // the call that opened the box. The watcher must therefore exist before that call.
    explicit BoxWatcher(Answer answer = {}) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }

    std::vector<SeenBox> boxes;

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == handled_) return;
        // Marked before the answer runs, because the answer may process events and let poll() in
        // again; the same box is then neither recorded nor answered twice.
        handled_ = box;
        SeenBox seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
        if (box->escapeButton()) seen.escapeButton = box->escapeButton()->text();
        seen.modality = box->windowModality();
        seen.geometry = box->geometry();
        if (box->screen()) seen.screen = box->screen()->geometry();
        seen.focusedWindow = Application() ? Application()->focusedWindow() : nullptr;
        seen.isFocusedWindow = seen.focusedWindow == box;
        // Recorded before answering, as the answer may close the box.
        boxes.push_back(seen);
        if (answer_) {
            answer_(*box);
        } else if (box->defaultButton()) {
            box->defaultButton()->click();
        } else {
            box->buttons().front()->click();
        }
    }

    Answer answer_;
    QTimer timer_;
    // A QPointer turns null when its box is destroyed, so a later box at the same address still
    // counts as new.
    QPointer<QMessageBox> handled_;
};

} // namespace ax1::test
