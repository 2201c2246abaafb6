// What a key event means to the controls of Form1.
#pragma once

#include <QKeyEvent>

namespace ax1 {

// The modifiers of a key event, without the keypad's (a key of the keypad is the same key).
Qt::KeyboardModifiers keyModifiers(const QKeyEvent* event);

// A character typed into a text: a key event with text that does not start with a control
// character, without Ctrl or Alt (those are commands, not characters).
bool isCharacterKey(const QKeyEvent* event);
// Ctrl+V or Shift+Insert.
bool isPasteKey(const QKeyEvent* event);
// Ctrl+X.
bool isCutKey(const QKeyEvent* event);
// Esc alone.
bool isEscapeKey(const QKeyEvent* event);
// Return or the keypad's Enter.
bool isEnterKey(const QKeyEvent* event);

// The move of the focus that an arrow key asks of a button or the check box: Right and Down go
// on along the tab order (+1), Left and Up back (-1); 0 for any other key or with a modifier.
int arrowFocusStep(const QKeyEvent* event);

} // namespace ax1
