#include "ui/controls/leave_rule.h"

#include "app/error_report.h"
#include "ui/controls/field_data_link.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <exception>

namespace ax1 {

namespace {

// Eats the mouse press (and its release) that is moving the focus to `target` while a leave
// failed, so that a button is not pressed and a check box does not change. It lives until the
// press has come and gone, or until the event loop turns (a real mouse's release comes later and
// finds the button not down).
class PendingClickEater : public QObject {
public:
    explicit PendingClickEater(QWidget* target) : target_(target) {
        qApp->installEventFilter(this);
        QTimer::singleShot(0, this, [this] { deleteLater(); });
    }
    ~PendingClickEater() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::MouseButtonRelease)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !target_ || (widget != target_ && !target_->isAncestorOf(widget)))
            return false;
        if (type == QEvent::MouseButtonRelease) {
            if (!pressEaten_) return false;
            deleteLater();
        }
        pressEaten_ = true;
        return true;
    }

private:
    QPointer<QWidget> target_;
    bool pressEaten_ = false;
};

// The failure rule of leaving a control: the focus stays on (goes back to) the control, the
// error goes to the application error report, and the click that was taking the focus away does
// not reach its widget.
void leaveFailed(QWidget& control, Qt::FocusReason reason, const std::exception& error) {
    QWidget* taker = QApplication::focusWidget();
    control.setFocus(Qt::OtherFocusReason);
    showErrorReport(error);
    if (reason == Qt::MouseFocusReason && taker && taker != &control) new PendingClickEater(taker);
}

} // namespace

bool passingFocus(const QFocusEvent* event, const QWidget& control) {
    return event->reason() == Qt::ActiveWindowFocusReason ||
           event->reason() == Qt::PopupFocusReason || !control.window()->isVisible();
}

bool writeBackOnLeave(QWidget& control, TFieldDataLink& link, const QFocusEvent* event) {
    if (passingFocus(event, control)) return true;
    try {
        link.updateRecord();
    } catch (const std::exception& error) {
        leaveFailed(control, event->reason(), error);
        return false;
    }
    return true;
}

} // namespace ax1
