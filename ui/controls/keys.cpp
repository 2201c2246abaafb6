/*
 * Sorts key events by key, modifiers and text; nothing is stored between calls, and tests for
 * exact modifiers go through keyModifiers, so the keypad flag cannot spoil a match.
 */
#include "ui/controls/keys.h"

namespace ax1 {

Qt::KeyboardModifiers keyModifiers(const QKeyEvent* event) {
    return event->modifiers() & ~Qt::KeypadModifier;
}

bool isCharacterKey(const QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    const QString text = event->text();
    if (text.isEmpty()) return false;
    const QChar c = text.front();
    // Keys such as Esc, Tab and Backspace carry text too, as codes below 0x20, and Delete carries
    // 0x7F.
    return c.unicode() >= 0x20 && c.unicode() != 0x7F;
}

bool isPasteKey(const QKeyEvent* event) {
    const auto mods = keyModifiers(event);
    return (event->key() == Qt::Key_V && mods == Qt::ControlModifier) ||
           (event->key() == Qt::Key_Insert && mods == Qt::ShiftModifier);
}

bool isCutKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_X && keyModifiers(event) == Qt::ControlModifier;
}

bool isEscapeKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Escape && keyModifiers(event) == Qt::NoModifier;
}

bool isEnterKey(const QKeyEvent* event) {
    // Modifiers are not looked at, so Shift+Enter counts as well.
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

int arrowFocusStep(const QKeyEvent* event) {
    // Keypad arrows still pass, their flag being masked off, while Shift+Right gives 0.
    if (keyModifiers(event) != Qt::NoModifier) return 0;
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

} // namespace ax1
