// The command button TBitBtn of Form1.
#pragma once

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

} // namespace ax1
