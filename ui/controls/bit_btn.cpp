#include "ui/controls/bit_btn.h"

#include "ui/controls/keys.h"

#include <QKeyEvent>

namespace ax1 {

TBitBtn::TBitBtn(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    // Moves over a button are the button's own, not the window's.
    setAttribute(Qt::WA_NoMousePropagation);
}

void TBitBtn::keyPressEvent(QKeyEvent* event) {
    if (keyModifiers(event) == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A push button outside a dialog ignores Enter in Qt; here Enter presses it.
            click();
            event->accept();
            return;
        default:
            break;
        }
    }
    if (const int step = arrowFocusStep(event)) {
        step > 0 ? focusNextChild() : focusPreviousChild();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

} // namespace ax1
