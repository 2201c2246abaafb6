// The bound three-state check box TDBCheckBox.
#pragma once

#include "ui/controls/bound_control.h"

#include <QCheckBox>

namespace ax1 {

// A bound three-state check box: checked for true, unchecked for false, greyed for null. The
// user only ever toggles between checked and unchecked; a greyed box becomes checked.
class TDBCheckBox : public QCheckBox, public TBoundControl {
    Q_OBJECT

public:
    explicit TDBCheckBox(QWidget* parent = nullptr);
    ~TDBCheckBox() override;

    // Stored with the control; a boolean field does not use them.
    QString valueChecked = QStringLiteral("True");
    QString valueUnchecked = QStringLiteral("False");

protected:
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void dataChange() override;
    void editingChange() override {}
    void updateData() override;

    // The state shown from the field at its last re-read, or last written back: toggled back to
    // it, the box writes nothing (a flag stored as 2 or 'true' stays as stored).
    Qt::CheckState loaded_ = Qt::Unchecked;
};

} // namespace ax1
