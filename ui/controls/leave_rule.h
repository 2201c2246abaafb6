// Entering and leaving a bound control: which moves of the focus count, and the write-back on
// leaving with its failure rule.
#pragma once

class QFocusEvent;
class QWidget;

namespace ax1 {

class TFieldDataLink;

// Focus that moves because another window (a box, a context menu) comes up or the program is
// switched away from is no entering or leaving of the control. Nor is anything while the
// window itself is not shown (it is closing).
bool passingFocus(const QFocusEvent* event, const QWidget& control);

// Leaving a bound control writes back. False when the write failed: the focus stays on (goes
// back to) the control, the error goes to the application error report, and the click that was
// taking the focus away does not reach its widget; the leave must go no further.
bool writeBackOnLeave(QWidget& control, TFieldDataLink& link, const QFocusEvent* event);

} // namespace ax1
