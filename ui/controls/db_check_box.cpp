#include "ui/controls/db_check_box.h"

#include "app/error_report.h"
#include "ui/controls/keys.h"
#include "ui/controls/leave_rule.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include <exception>

namespace ax1 {

TDBCheckBox::TDBCheckBox(QWidget* parent) : QCheckBox(parent) {
    setTristate(true);
    setAttribute(Qt::WA_NoMousePropagation);
    dataChange();
}

TDBCheckBox::~TDBCheckBox() = default;

void TDBCheckBox::dataChange() {
    const TField* f = link_.field();
    Qt::CheckState state = Qt::Unchecked;
    // A stored value that is no flag (say 'yes') shows grey, as null does; its text is the tip.
    const bool convertible = !f || f->convertible();
    if (f && (f->isNull() || !convertible))
        state = Qt::PartiallyChecked;
    else if (f && f->asBoolean())
        state = Qt::Checked;
    setToolTip(convertible ? QString() : QString::fromStdString(f->displayText()));
    loaded_ = state;
    setCheckState(state);
}

void TDBCheckBox::updateData() {
    const Qt::CheckState state = checkState();
    if (state == loaded_) return;
    if (state == Qt::PartiallyChecked)
        link_.field()->clear();
    else
        link_.field()->setValue(state == Qt::Checked);
    loaded_ = state;
}

void TDBCheckBox::nextCheckState() {
    // Runs inside QAbstractButton's click handling: report here rather than unwind through it.
    try {
        if (!link_.edit()) return;
    } catch (const std::exception& error) {
        showErrorReport(error);
        return;
    }
    // Greyed becomes checked: the user can never make the box grey.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    link_.setModified();
}

void TDBCheckBox::keyPressEvent(QKeyEvent* event) {
    const auto mods = keyModifiers(event);
    if (isEscapeKey(event)) {
        link_.reset();
        event->accept();
        return;
    }
    if (mods == Qt::NoModifier && event->key() == Qt::Key_Backspace) {
        link_.edit();
        event->accept();
        return;
    }
    if (const int step = arrowFocusStep(event)) {
        step > 0 ? focusNextChild() : focusPreviousChild();
        event->accept();
        return;
    }
    QCheckBox::keyPressEvent(event);
}

void TDBCheckBox::focusOutEvent(QFocusEvent* event) {
    if (writeBackOnLeave(*this, link_, event)) QCheckBox::focusOutEvent(event);
}

} // namespace ax1
