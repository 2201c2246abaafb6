/*
 * Sets up the form's push button and label on top of Qt's widgets. A key press on the button is
 * tried as Enter, then as an arrow through arrowFocusStep, and otherwise goes to QPushButton,
 * which handles the space bar.
 */
#include "ui/plain_controls.h"

#include <QFontMetrics>
#include <QKeyEvent>

#include <algorithm>

namespace ax1 {

TBitBtn::TBitBtn(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    // Moves over a button are the button's own, not the window's.
    setAttribute(Qt::WA_NoMousePropagation);
}

void TBitBtn::keyPressEvent(QKeyEvent* event) {
    // Qt flags keypad keys with KeypadModifier, so without the mask the keypad's Enter would count
    // as modified.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier) {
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

int arrowFocusStep(const QKeyEvent* event) {
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return 0;
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        return 1;
    case Qt::Key_Left:
    case Qt::Key_Up:
        return -1;
    default:
        return 0;
    }
}

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    // QLabel's default format guesses, and could render a caption containing tags as rich text.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoMousePropagation);
}

void TLabel::setAutoSize(bool on) {
    // Takes effect at the next place(); the current geometry stays.
    autoSize_ = on;
}

void TLabel::place(int left, int top, int width, int height) {
    // Measured now, so a later text or font change needs another place(). A 55-pixel caption
    // widens 40 to 55 but leaves 80.
    if (autoSize_) width = std::max(width, fontMetrics().horizontalAdvance(text()));
    setGeometry(left, top, width, height);
}

} // namespace ax1
