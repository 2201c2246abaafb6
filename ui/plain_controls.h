// The plain controls of Form1: the command buttons (TBitBtn) and the labels (TLabel).
#pragma once

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace ax1 {

// A push button showing only its caption. It is never a default or cancel button, so Enter in
// another control never presses it; Enter and the space bar press it while it has the focus,
// and the arrow keys move the focus along the tab order.
class TBitBtn : public QPushButton {
    Q_OBJECT

public:
    explicit TBitBtn(const QString& caption, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The move of the focus that an arrow key asks of a button or the check box: Right and Down go
// on along the tab order (+1), Left and Up back (-1); 0 for any other key or with a modifier.
int arrowFocusStep(const QKeyEvent* event);

// A one-line, left-aligned label on the window colour. It never takes the focus; its
// FocusControl (the buddy) gets the label's caption as accessible name.
class TLabel : public QLabel {
    Q_OBJECT

public:
    explicit TLabel(const QString& caption, QWidget* parent = nullptr);

    void setFocusControl(QWidget* control) { setBuddy(control); }
    QWidget* focusControl() const { return buddy(); }

    // AutoSize: the label is at least as wide as its caption, so the caption is never cut.
    // Without it the label keeps its box and cuts longer text at the right edge.
    bool autoSize() const { return autoSize_; }
    void setAutoSize(bool on);
    // Places the label; with AutoSize the width grows to the caption's when that is wider.
    void place(int left, int top, int width, int height);

private:
    bool autoSize_ = true;
};

} // namespace ax1
