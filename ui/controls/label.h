// The label TLabel of Form1.
#pragma once

#include <QLabel>

namespace ax1 {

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
